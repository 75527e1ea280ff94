// Sizes that follow the font, so that large fonts neither clip a header nor
// hide the rows: the grid's row and header heights, its column widths, the
// minimum sizes and the window's first size. The column widths are the
// column fitter's (column_fitter.h).
#include <wx/display.h>
#include <wx/settings.h>

#include <algorithm>

#include "main_frame.h"

namespace {

constexpr int kRowsAlwaysShown = 8;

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
  m_columnFitter->fitAll();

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
