// The toolkit's native about box. On GTK wxAboutBox shows a GtkAboutDialog
// that wxWidgets does not track as a window, so the tests look for it among
// GTK's top-level windows.
#pragma once

#include <string>
#include <vector>

struct NativeAboutBox {
  std::string programName;
  std::string version;
};

// The about boxes shown right now.
std::vector<NativeAboutBox> shownAboutBoxes();

// Closes every about box as its Close button would.
void closeAboutBoxes();
