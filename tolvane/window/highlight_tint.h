// The system's highlight colour laid over a background: a mark that is
// plain to see while the text on it stays readable.
#pragma once

#include <wx/colour.h>
#include <wx/settings.h>

// `strength` from 0 (the background) to 1 (the highlight colour).
inline wxColour highlightTint(const wxColour& background, double strength) {
  const wxColour mark = wxSystemSettings::GetColour(wxSYS_COLOUR_HIGHLIGHT);
  return {wxColour::AlphaBlend(mark.Red(), background.Red(), strength),
          wxColour::AlphaBlend(mark.Green(), background.Green(), strength),
          wxColour::AlphaBlend(mark.Blue(), background.Blue(), strength)};
}
