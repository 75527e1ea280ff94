// Paints the grid's current row, so a keyboard user sees where Space acts.
// The grid keeps no selection of its own (a click or a move clears it), and
// its cell highlight frames one cell only.
#pragma once

#include <wx/grid.h>

class CurrentRowAttrProvider : public wxGridCellAttrProvider {
 public:
  explicit CurrentRowAttrProvider(wxGrid& grid) : m_grid(grid) {}

  wxGridCellAttr* GetAttr(int row, int col, wxGridCellAttr::wxAttrKind kind) const override;

  // The background of the current row: stronger while the grid has focus.
  static wxColour markColour(bool focused);

 private:
  wxGrid& m_grid;
};
