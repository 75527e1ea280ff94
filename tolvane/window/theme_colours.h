// Colours of the desktop theme that wxSystemSettings does not name.
#pragma once

#include <wx/colour.h>
#include <wx/window.h>

// The theme's colour for errors ("error_color" of GTK themes), as `window`'s
// style sees it; a dark red when the theme names none.
wxColour themeErrorColour(wxWindow& window);
// The theme's colour for warnings ("warning_color"); a dark orange when the
// theme names none.
wxColour themeWarningColour(wxWindow& window);
