// Names a control for assistive technology. wxWidgets keeps a window's name
// for its own lookups only; on GTK a screen reader takes it from the
// widget's accessible object, which this sets as well.
#pragma once

#include <wx/string.h>
#include <wx/window.h>

void setAccessibleName(wxWindow& window, const wxString& name);

// The name a screen reader announces for `window`.
wxString accessibleName(wxWindow& window);
