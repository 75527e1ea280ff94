/*
 * Decides for each status cell whether to draw a progress bar. barPercent reads the row's record
 * as one status snapshot, and Draw falls back to the plain string renderer unless the row is
 * UPDATING.
 */
#include "status_cell_renderer.h"

#include <wx/dc.h>

#include <algorithm>

#include "highlight_tint.h"
#include "sensor_fwu_grid_table.h"

std::optional<int> StatusCellRenderer::barPercent(wxGrid& grid, int row) {
  const auto* table = dynamic_cast<SensorFwuGridTable*>(grid.GetTable());
  if (table == nullptr) return std::nullopt;
  const auto record = table->GetSensor(row);
  if (!record) return std::nullopt;
  const SensorData::StatusSnapshot snapshot = record->statusSnapshot();
  if (snapshot.status != SensorData::UPDATING) return std::nullopt;
  // Clamped so a progress outside 0 to 100 cannot draw past the cell or with a negative width.
  return std::clamp(snapshot.updateProgress, 0, 100);
}

void StatusCellRenderer::Draw(wxGrid& grid, wxGridCellAttr& attr, wxDC& dc, const wxRect& rect,
                              int row, int col, bool isSelected) {
  const std::optional<int> percent = barPercent(grid, row);
  if (!percent) {
    wxGridCellStringRenderer::Draw(grid, attr, dc, rect, row, col, isSelected);
    return;
  }
  // The plain background first, then the bar, then the text on top of both.
  wxGridCellRenderer::Draw(grid, attr, dc, rect, row, col, isSelected);
  wxRect bar = rect;
  bar.Deflate(1, 2);
  // Integer scaling after deflating 1 px on each side and 2 px top and bottom. A 100 px cell at
  // 37% gives 98 * 37 / 100 = 36 px.
  bar.width = bar.width * *percent / 100;
  if (bar.width > 0) {
    constexpr double kStrength = 0.35;  // light enough that the text stays readable
    dc.SetPen(*wxTRANSPARENT_PEN);
    dc.SetBrush(wxBrush(highlightTint(attr.GetBackgroundColour(), kStrength)));
    dc.DrawRectangle(bar);
  }
  SetTextColoursAndFont(grid, attr, dc, isSelected);
  // A transparent background keeps the text from painting over the bar.
  dc.SetBackgroundMode(wxBRUSHSTYLE_TRANSPARENT);
  int hAlign = wxALIGN_LEFT;
  int vAlign = wxALIGN_CENTRE;
  attr.GetAlignment(&hAlign, &vAlign);
  wxRect textRect = rect;
  textRect.Deflate(2, 0);
  grid.DrawTextRectangle(dc, grid.GetCellValue(row, col), textRect, hAlign, vAlign);
}
