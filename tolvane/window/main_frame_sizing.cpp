// Sizes that follow the font, so that large fonts neither clip a header nor
// hide the rows: the grid's row and header heights, its column widths, the
// minimum sizes and the window's first size.
#include <wx/dcclient.h>
#include <wx/display.h>
#include <wx/hashmap.h>
#include <wx/renderer.h>
#include <wx/settings.h>

#include <algorithm>
#include <optional>
#include <unordered_set>

#include "main_frame.h"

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

constexpr int kRowsAlwaysShown = 8;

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

void MainFrame::fitToFont() {
  const int cellText = lineHeight(*sensorGrid, sensorGrid->GetDefaultCellFont());
  const int labelText = lineHeight(*sensorGrid, sensorGrid->GetLabelFont());
  sensorGrid->SetDefaultRowSize(std::max(sensorGrid->GetDefaultRowSize(), cellText + 6), true);
  sensorGrid->SetColLabelSize(std::max(sensorGrid->GetColLabelSize(), labelText + 10));
  fitColumnsToContents();

  const int shownRows = sensorGrid->GetColLabelSize() +
                        kRowsAlwaysShown * sensorGrid->GetDefaultRowSize() +
                        wxSystemSettings::GetMetric(wxSYS_HSCROLL_Y, sensorGrid);
  // The sizers took each window's size when it was added as its minimum;
  // the standard minimum sizes, grown for the font, replace them.
  sensorGrid->SetMinSize(wxSize(979, std::max(285, shownRows)));
  // The background panel's minimum is what its sizer needs, always more
  // than the standard 700 x 70.
  backgroundPanel->SetMinSize(wxDefaultSize);
  // The sizers now know what the font needs: the window may not get smaller.
  backgroundPanel->Layout();
  GetSizer()->SetSizeHints(this);

  // The first size shows every column when the screen allows, and never
  // less than the window's standard size.
  int columns = 0;
  for (int col = 0; col < sensorGrid->GetNumberCols(); ++col) {
    if (sensorGrid->IsColShown(col)) columns += sensorGrid->GetColSize(col);
  }
  const int gridWidth = columns + wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, sensorGrid) + 4;
  wxSize size = GetSize();
  size.IncTo(GetMinSize());
  size.IncBy(std::max(0, gridWidth - sensorGrid->GetSize().x), 0);
  const int display = wxDisplay::GetFromWindow(this);
  const wxRect area =
      wxDisplay(display == wxNOT_FOUND ? 0u : static_cast<unsigned>(display)).GetClientArea();
  size.DecToIfSpecified(area.GetSize());
  SetSize(size);
  Centre(wxBOTH);
}

void MainFrame::fitColumnsToContents() { fitColumns(0, sensorTable->GetNumberRows(), false); }

void MainFrame::widenColumnsForRow(int row) {
  if (row >= 0 && row < sensorTable->GetNumberRows()) fitColumns(row, row + 1, true);
}

void MainFrame::fitReasonColumn() {
  fitColumns(0, sensorTable->GetNumberRows(), true, Col::COL_REASON);
}

void MainFrame::fitColumns(int firstRow, int endRow, bool growOnly, std::optional<int> onlyCol) {
  const wxFont labelFont = sensorGrid->GetLabelFont();
  const wxFont cellFont = sensorGrid->GetDefaultCellFont();
  // Room beside the text: a line's height for a header, half that for a cell.
  const int labelPadding = lineHeight(*sensorGrid, labelFont);
  const int cellPadding = lineHeight(*sensorGrid, cellFont) / 2;
  // One device context for every cell: a window's own GetTextExtent makes
  // one per call, which costs more than the measuring itself on a large fleet.
  wxClientDC cellDc(sensorGrid);
  cellDc.SetFont(cellFont);
  auto cellWidth = [&cellDc](const wxString& value) {
    wxCoord width = 0;
    wxCoord height = 0;
    cellDc.GetTextExtent(value, &width, &height);
    return static_cast<int>(width);
  };

  wxGridUpdateLocker noRepaint(sensorGrid);
  for (int col = 0; col < sensorGrid->GetNumberCols(); ++col) {
    if (!sensorGrid->IsColShown(col) || (onlyCol && col != *onlyCol)) continue;
    int width = std::max(standardWidth(col),
                         textWidth(*sensorGrid, sensorGrid->GetColLabelValue(col), labelFont) +
                             labelPadding);
    if (col == Col::COL_UPDATE) {
      width = std::max(width, wxRendererNative::Get().GetCheckBoxSize(sensorGrid).x + cellPadding);
    } else {
      // Models, versions and statuses repeat down a large fleet: each text
      // is measured once.
      std::unordered_set<wxString, wxStringHash, wxStringEqual> measured;
      int text = 0;
      for (int row = firstRow; row < endRow; ++row) {
        wxString value = sensorTable->GetValue(row, col);
        if (!measured.insert(value).second) continue;
        text = std::max(text, cellWidth(value));
      }
      width = std::max(width, text + cellPadding);
      // A long reason is cut short in its cell; the row's tooltip has it whole.
      if (col == Col::COL_REASON) {
        width = std::min(width, std::max(standardWidth(col), cellWidth(wxString('n', 40))));
      }
    }
    if (growOnly) width = std::max(width, sensorGrid->GetColSize(col));
    if (width != sensorGrid->GetColSize(col)) sensorGrid->SetColSize(col, width);
  }
}
