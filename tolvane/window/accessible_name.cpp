/*
 * Sets and reads a control's accessible name through the GTK widget's ATK object, alongside the
 * name wxWidgets keeps.
 */
#include "accessible_name.h"

#include <gtk/gtk.h>
#include <wx/grid.h>

namespace {

void nameWidget(wxWindow& window, const wxString& name) {
  auto* widget = static_cast<GtkWidget*>(window.GetHandle());
  // With no native widget, the name is left to wxWidgets alone.
  if (widget == nullptr) return;
  if (AtkObject* accessible = gtk_widget_get_accessible(widget)) {
    atk_object_set_name(accessible, name.utf8_str());
  }
}

}  // namespace

void setAccessibleName(wxWindow& window, const wxString& name) {
  window.SetName(name);
  nameWidget(window, name);
  // A grid takes the keyboard focus in its cell area, which is what a
  // screen reader announces.
  if (auto* grid = dynamic_cast<wxGrid*>(&window)) nameWidget(*grid->GetGridWindow(), name);
}

wxString accessibleName(wxWindow& window) {
  auto* widget = static_cast<GtkWidget*>(window.GetHandle());
  // An empty string stands alike for no widget, no accessible object and no name.
  if (widget == nullptr) return {};
  AtkObject* accessible = gtk_widget_get_accessible(widget);
  const char* name = accessible != nullptr ? atk_object_get_name(accessible) : nullptr;
  return name != nullptr ? wxString::FromUTF8(name) : wxString();
}
