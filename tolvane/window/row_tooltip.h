// A tooltip per grid row: the text for the row under the mouse, or none.
#pragma once

#include <wx/grid.h>

#include <functional>

// `textOf(row)` gives the row's tooltip; an empty text shows none. Asked
// again whenever the mouse moves, so a row's text follows its state.
void bindRowTooltips(wxGrid& grid, std::function<wxString(int row)> textOf);
