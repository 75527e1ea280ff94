#include "tick_cell_renderer.h"

#include <wx/dcmemory.h>

#include <cstddef>

namespace {

// Enough for both values in a few sizes; resizing the column by hand would
// otherwise add entries without end.
constexpr std::size_t kMaxCells = 16;

bool cellValue(wxGrid& grid, int row, int col) {
  wxGridTableBase* table = grid.GetTable();
  if (table->CanGetValueAs(row, col, wxGRID_VALUE_BOOL)) return table->GetValueAsBool(row, col);
  return wxGridCellBoolEditor::IsTrueValue(table->GetValue(row, col));
}

}  // namespace

void TickCellRenderer::Draw(wxGrid& grid, wxGridCellAttr& attr, wxDC& dc, const wxRect& rect,
                            int row, int col, bool isSelected) {
  // The background of a selected cell, or of a disabled grid, depends on
  // more than the attribute: drawn the stock way.
  if (isSelected || !grid.IsThisEnabled() || rect.IsEmpty()) {
    wxGridCellBoolRenderer::Draw(grid, attr, dc, rect, row, col, isSelected);
    return;
  }
  int hAlign = wxALIGN_LEFT;
  int vAlign = wxALIGN_CENTRE_VERTICAL;
  attr.GetNonDefaultAlignment(&hAlign, &vAlign);
  const Key key{cellValue(grid, row, col), rect.width, rect.height, hAlign, vAlign,
                attr.GetBackgroundColour().GetRGBA()};
  auto cell = m_cells.find(key);
  if (cell == m_cells.end()) {
    if (m_cells.size() >= kMaxCells) m_cells.clear();
    wxBitmap bitmap;
    bitmap.CreateWithDIPSize(rect.GetSize(), grid.GetContentScaleFactor());
    {
      wxMemoryDC memory(bitmap);
      wxGridCellBoolRenderer::Draw(grid, attr, memory, wxRect(rect.GetSize()), row, col, false);
    }
    cell = m_cells.emplace(key, bitmap).first;
  }
  dc.DrawBitmap(cell->second, rect.GetTopLeft());
}
