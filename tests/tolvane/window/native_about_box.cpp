/*
 * Finds the GtkAboutDialog windows that GTK is showing, then reads or closes them. Each GTK and
 * GLib function is looked up by name at run time through dlsym in the libraries already loaded.
 * aboutDialogs walks GTK's list of top-level windows, keeps the visible about dialogs and frees
 * the list. shownAboutBoxes reads each dialog's program name and version, and closeAboutBoxes
 * sends each dialog the delete-event response.
 */
#include "native_about_box.h"

#include <dlfcn.h>

#include <cstdint>

namespace {

// GTK's development headers are not installed, so the few functions needed
// are looked up in the toolkit that wxWidgets already loaded. GList is part
// of GLib's stable ABI.
struct GListNode {
  void* data;
  GListNode* next;
  GListNode* prev;
};

using GType = std::size_t;

template <class Function>
Function gtkFunction(const char* name) {
  // Going through uintptr_t turns the object pointer that dlsym returns into a function pointer. A
  // name that is not found gives a null pointer.
  return reinterpret_cast<Function>(reinterpret_cast<std::uintptr_t>(dlsym(RTLD_DEFAULT, name)));
}

constexpr int kResponseDeleteEvent = -4;  // GTK_RESPONSE_DELETE_EVENT

// Visible GtkAboutDialog windows.
std::vector<void*> aboutDialogs() {
  const auto listToplevels = gtkFunction<GListNode* (*)()>("gtk_window_list_toplevels");
  const auto freeList = gtkFunction<void (*)(GListNode*)>("g_list_free");
  const auto aboutType = gtkFunction<GType (*)()>("gtk_about_dialog_get_type");
  const auto isA = gtkFunction<int (*)(void*, GType)>("g_type_check_instance_is_a");
  const auto isVisible = gtkFunction<int (*)(void*)>("gtk_widget_get_visible");
  std::vector<void*> found;
  // If any lookup failed, no GTK call is made and the list stays empty.
  if (!listToplevels || !freeList || !aboutType || !isA || !isVisible) return found;
  GListNode* windows = listToplevels();
  for (GListNode* node = windows; node != nullptr; node = node->next) {
    if (isA(node->data, aboutType()) && isVisible(node->data)) found.push_back(node->data);
  }
  // g_list_free releases only the list nodes, not the windows they point to.
  freeList(windows);
  return found;
}

std::string text(const char* value) { return value != nullptr ? value : ""; }

}  // namespace

std::vector<NativeAboutBox> shownAboutBoxes() {
  const auto programName = gtkFunction<const char* (*)(void*)>("gtk_about_dialog_get_program_name");
  const auto version = gtkFunction<const char* (*)(void*)>("gtk_about_dialog_get_version");
  std::vector<NativeAboutBox> boxes;
  for (void* dialog : aboutDialogs()) {
    boxes.push_back({text(programName(dialog)), text(version(dialog))});
  }
  return boxes;
}

void closeAboutBoxes() {
  const auto respond = gtkFunction<void (*)(void*, int)>("gtk_dialog_response");
  for (void* dialog : aboutDialogs()) respond(dialog, kResponseDeleteEvent);
}
