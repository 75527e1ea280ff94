// Draws the status cell of a row that is being updated with a progress bar
// behind its text, so a run reads at a glance; other rows draw as plain text.
#pragma once

#include <wx/grid.h>

#include <optional>

class StatusCellRenderer : public wxGridCellStringRenderer {
 public:
  void Draw(wxGrid& grid, wxGridCellAttr& attr, wxDC& dc, const wxRect& rect, int row, int col,
            bool isSelected) override;
  wxGridCellRenderer* Clone() const override { return new StatusCellRenderer; }

  // The bar's share of the cell, 0 to 100, for the row's record; no value
  // when the row is not updating (or not a record of our table).
  static std::optional<int> barPercent(wxGrid& grid, int row);
};
