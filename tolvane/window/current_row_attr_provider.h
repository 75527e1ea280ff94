// Paints the grid's current row, so a keyboard user sees where Space acts
// (the grid keeps no selection of its own, and its cell highlight frames one
// cell only), the text of rows whose update failed in the theme's error
// colour and of rows that may still be flashing (timed out, stalled,
// abandoned) in its warning colour, whatever their state when the colours
// were last set.
#pragma once

#include <wx/grid.h>

class CurrentRowAttrProvider : public wxGridCellAttrProvider {
 public:
  explicit CurrentRowAttrProvider(wxGrid& grid);

  wxGridCellAttr* GetAttr(int row, int col, wxGridCellAttr::wxAttrKind kind) const override;

  // The background of the current row: stronger while the grid has focus.
  static wxColour markColour(bool focused);

 private:
  wxGrid& m_grid;
  wxColour m_errorText;
  wxColour m_warningText;
};
