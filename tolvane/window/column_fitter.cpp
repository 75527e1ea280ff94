#include "column_fitter.h"

#include <wx/dcclient.h>
#include <wx/hashmap.h>
#include <wx/renderer.h>

#include <algorithm>
#include <unordered_set>

namespace {

using Col = SensorFwuGridTable::ColumnId;

// The widths of the shown columns at the standard font; a larger font or a
// longer text only ever widens a column.
int standardWidth(int col) {
  switch (col) {
    case Col::COL_SERIAL: return 200;
    case Col::COL_MODEL: return 150;
    case Col::COL_CURRENT_FW: return 200;
    case Col::COL_STATUS_STR: return 300;
    case Col::COL_REASON: return 250;
    case Col::COL_ID: return 150;
    default: return 0;
  }
}

int textWidth(const wxWindow& window, const wxString& text, const wxFont& font) {
  int width = 0;
  int height = 0;
  window.GetTextExtent(text, &width, &height, nullptr, nullptr, &font);
  return width;
}

int lineHeight(const wxWindow& window, const wxFont& font) {
  int width = 0;
  int height = 0;
  window.GetTextExtent("Ag", &width, &height, nullptr, nullptr, &font);
  return height;
}

}  // namespace

void ColumnFitter::widenForRow(int row) {
  if (row >= 0 && row < m_table.GetNumberRows()) fit(row, row + 1, true);
}

void ColumnFitter::widenReason() { fit(0, m_table.GetNumberRows(), true, Col::COL_REASON); }

void ColumnFitter::fit(int firstRow, int endRow, bool growOnly, std::optional<int> onlyCol) {
  const wxFont labelFont = m_grid.GetLabelFont();
  const wxFont cellFont = m_grid.GetDefaultCellFont();
  // Room beside the text: a line's height for a header, half that for a cell.
  const int labelPadding = lineHeight(m_grid, labelFont);
  const int cellPadding = lineHeight(m_grid, cellFont) / 2;
  // One device context for every cell: a window's own GetTextExtent makes
  // one per call, which costs more than the measuring itself on a large fleet.
  wxClientDC cellDc(&m_grid);
  cellDc.SetFont(cellFont);
  auto cellWidth = [&cellDc](const wxString& value) {
    wxCoord width = 0;
    wxCoord height = 0;
    cellDc.GetTextExtent(value, &width, &height);
    return static_cast<int>(width);
  };

  wxGridUpdateLocker noRepaint(&m_grid);
  for (int col = 0; col < m_grid.GetNumberCols(); ++col) {
    if (!m_grid.IsColShown(col) || (onlyCol && col != *onlyCol)) continue;
    int width = std::max(standardWidth(col),
                         textWidth(m_grid, m_grid.GetColLabelValue(col), labelFont) +
                             labelPadding);
    if (col == Col::COL_UPDATE) {
      width = std::max(width, wxRendererNative::Get().GetCheckBoxSize(&m_grid).x + cellPadding);
    } else {
      // Models, versions and statuses repeat down a large fleet: each text
      // is measured once.
      std::unordered_set<wxString, wxStringHash, wxStringEqual> measured;
      int text = 0;
      for (int row = firstRow; row < endRow; ++row) {
        wxString value = m_table.GetValue(row, col);
        if (!measured.insert(value).second) continue;
        text = std::max(text, cellWidth(value));
      }
      width = std::max(width, text + cellPadding);
      // A long reason is cut short in its cell; the row's tooltip has it whole.
      if (col == Col::COL_REASON) {
        width = std::min(width, std::max(standardWidth(col), cellWidth(wxString('n', 40))));
      }
    }
    if (growOnly) width = std::max(width, m_grid.GetColSize(col));
    if (width != m_grid.GetColSize(col)) m_grid.SetColSize(col, width);
  }
}
