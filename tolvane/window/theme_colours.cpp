#include "theme_colours.h"

#include <gtk/gtk.h>

wxColour themeErrorColour(wxWindow& window) {
  if (auto* widget = static_cast<GtkWidget*>(window.GetHandle())) {
    GdkRGBA rgba;
    if (gtk_style_context_lookup_color(gtk_widget_get_style_context(widget), "error_color", &rgba)) {
      const auto channel = [](double value) { return static_cast<unsigned char>(value * 255.0 + 0.5); };
      return {channel(rgba.red), channel(rgba.green), channel(rgba.blue)};
    }
  }
  return {0xC0, 0x1C, 0x28};
}
