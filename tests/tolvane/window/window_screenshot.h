// Saves what the X server shows of a window as a PNG, with ImageMagick's
// `import` (the toolkit cannot read a window's pixels back under GTK 3).
#pragma once

#include <wx/window.h>

#include <string>

// Repaints `window` first; false when `import` failed.
bool saveWindowScreenshot(wxWindow& window, const std::string& path);
