// The window at a large font on a small screen: its tests run with
// GDK_DPI_SCALE set (1.0, 1.6 and 2.0) in a 1280x800 virtual screen, the
// size of a plant PC's panel.
#include <wx/display.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "window_fixture.h"

namespace {

using Col = SensorFwuGridTable::ColumnId;

int textWidth(const wxWindow& window, const wxString& text, const wxFont& font) {
  int width = 0;
  int height = 0;
  window.GetTextExtent(text, &width, &height, nullptr, nullptr, &font);
  return width;
}

int textHeight(const wxWindow& window, const wxFont& font) {
  int width = 0;
  int height = 0;
  window.GetTextExtent("Ag", &width, &height, nullptr, nullptr, &font);
  return height;
}

class LargeFontTest : public WindowTest {};

TEST_F(LargeFontTest, NoHeaderIsClippedEveryColumnFitsAndEightRowsShow) {
  const char* scale = std::getenv("GDK_DPI_SCALE");
  ASSERT_NE(scale, nullptr) << "run by ctest, with the font scale set";
  SCOPED_TRACE(std::string("GDK_DPI_SCALE=") + scale);
  const wxRect screen = wxDisplay(0u).GetGeometry();
  ASSERT_EQ(screen.GetSize(), wxSize(1280, 800));

  discover();
  ASSERT_TRUE(frame->setFirmwareFile(firmwareFile("large.bin")));
  flushEvents();
  wxGrid& grid = *frame->sensorGrid;
  ASSERT_GT(grid.GetNumberRows(), 0);

  const wxFont labelFont = grid.GetLabelFont();
  const wxFont cellFont = grid.GetDefaultCellFont();
  EXPECT_GE(grid.GetColLabelSize(), textHeight(grid, labelFont) + 4) << "header height";
  EXPECT_GE(grid.GetDefaultRowSize(), textHeight(grid, cellFont) + 4) << "row height";

  // The first columns, up to the status, lie in the view; Reason and ID
  // follow them and may need the scroll bar at a large font.
  int firstColumnsWidth = 0;
  for (int col = 0; col < grid.GetNumberCols(); ++col) {
    if (!grid.IsColShown(col)) continue;
    const int width = grid.GetColSize(col);
    if (col <= Col::COL_STATUS_STR) firstColumnsWidth += width;
    const wxString label = grid.GetColLabelValue(col);
    EXPECT_GE(width, textWidth(grid, label, labelFont) + 8) << "header \"" << label << "\" clipped";
    if (col == Col::COL_UPDATE) continue;
    // A long reason is cut short at forty characters' width in its cell;
    // the row's tooltip has it whole.
    const int most = col == Col::COL_REASON ? textWidth(grid, wxString('n', 40), cellFont) : width;
    for (int row = 0; row < grid.GetNumberRows(); ++row) {
      const wxString text = grid.GetCellValue(row, col);
      EXPECT_GE(width, std::min(most, textWidth(grid, text, cellFont) + 4))
          << "\"" << text << "\" does not fit column \"" << label << "\"";
    }
  }
  const wxSize cells = grid.GetGridWindow()->GetClientSize();
  EXPECT_LE(firstColumnsWidth, cells.x) << "a column up to the status lies outside the grid's view";
  EXPECT_GE(cells.y / grid.GetDefaultRowSize(), 8) << "fewer than 8 rows show";

  EXPECT_TRUE(screen.Contains(frame->GetScreenRect())) << "the window does not fit the screen";
  const wxSize least = frame->GetMinSize();
  EXPECT_LE(least.x, screen.width);
  EXPECT_LE(least.y, screen.height);
  // The firmware panel's controls show their text whole.
  EXPECT_GE(frame->firmwareFileNameTextCtrl->GetSize().y,
            frame->firmwareFileNameTextCtrl->GetBestSize().y);
  EXPECT_GE(frame->openFirmwareButton->GetSize().y, frame->openFirmwareButton->GetBestSize().y);
}

}  // namespace
