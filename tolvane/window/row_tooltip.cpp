#include "row_tooltip.h"

void bindRowTooltips(wxGrid& grid, std::function<wxString(int row)> textOf) {
  wxWindow* cells = grid.GetGridWindow();
  cells->Bind(wxEVT_MOTION, [&grid, cells, textOf = std::move(textOf)](wxMouseEvent& event) {
    event.Skip();
    const wxPoint position = grid.CalcUnscrolledPosition(event.GetPosition());
    const int row = grid.YToRow(position.y);
    const wxString text = row >= 0 ? textOf(row) : wxString();
    // Set only on a change: setting it again restarts the tooltip's delay.
    if (text == cells->GetToolTipText()) return;
    if (text.empty()) {
      cells->UnsetToolTip();
    } else {
      cells->SetToolTip(text);
    }
  });
}
