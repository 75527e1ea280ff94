/*
 * Reads named colours from the GTK style context of a window's native widget; with no widget, or
 * when the theme names no such colour, the given fallback is returned.
 */
#include "theme_colours.h"

#include <gtk/gtk.h>

namespace {

wxColour namedColour(wxWindow& window, const char* name, const wxColour& fallback) {
  if (auto* widget = static_cast<GtkWidget*>(window.GetHandle())) {
    GdkRGBA rgba;
    if (gtk_style_context_lookup_color(gtk_widget_get_style_context(widget), name, &rgba)) {
      // Rounds each 0–1 channel to a byte, so 0.5 becomes 128.
      const auto channel = [](double value) { return static_cast<unsigned char>(value * 255.0 + 0.5); };
      return {channel(rgba.red), channel(rgba.green), channel(rgba.blue)};
    }
  }
  return fallback;
}

}  // namespace

wxColour themeErrorColour(wxWindow& window) { return namedColour(window, "error_color", {0xC0, 0x1C, 0x28}); }

wxColour themeWarningColour(wxWindow& window) {
  return namedColour(window, "warning_color", {0xB3, 0x5C, 0x00});
}
