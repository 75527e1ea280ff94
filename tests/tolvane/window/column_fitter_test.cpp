// The grid's column fitter on a grid of its own: widths follow the header
// and the texts, never drop below the standard, a long reason is capped,
// and the row and Reason passes only ever widen.
#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/grid.h>

#include <algorithm>
#include <memory>
#include <string>

#include "column_fitter.h"
#include "gui_test_support.h"
#include "sensor_data.h"
#include "sensor_fwu_grid_table.h"

namespace {

using Col = SensorFwuGridTable::ColumnId;

// Each test gets its own frame, grid and table, and a fitter that holds references to the grid and
// the table.
class ColumnFitterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    frame = new wxFrame(nullptr, wxID_ANY, "columns");
    grid = new wxGrid(frame, wxID_ANY);
    table = new SensorFwuGridTable();
    // With true, the grid takes ownership of the table, so the fixture never deletes it.
    grid->SetTable(table, true);
    // The fitter is made after the table is set, and in TearDown it is reset before the frame
    // goes.
    fitter = std::make_unique<ColumnFitter>(*grid, *table);
    frame->Show();
    // The pending events are processed so the shown frame has laid out its grid before a test
    // measures it.
    flushEvents();
  }

  void TearDown() override {
    fitter.reset();
    frame->Destroy();
    flushEvents();
  }

  // The row is connected, enabled and G2; the returned record lets a test change its reason after
  // the row is in the table.
  std::shared_ptr<SensorData> addRow(const wxString& serial, const wxString& reason = {}) {
    auto record = std::make_shared<SensorData>();
    record->setId("id-" + serial);
    record->setSerial(serial);
    record->setModel("QVR305");
    record->setCurrentFw("2.4.0");
    record->setStatus(SensorData::CONNECTED);
    record->setFamily(SensorData::G2);
    record->setEnabled(true);
    record->setRunReason(reason);
    table->AddSensor(record);
    return record;
  }

  int width(int col) const { return grid->GetColSize(col); }
  // Text is measured in the grid's default cell font.
  int textWidth(const wxString& text) const {
    int w = 0;
    int h = 0;
    const wxFont font = grid->GetDefaultCellFont();
    grid->GetTextExtent(text, &w, &h, nullptr, nullptr, &font);
    return w;
  }

  wxFrame* frame = nullptr;
  wxGrid* grid = nullptr;
  SensorFwuGridTable* table = nullptr;  // owned by the grid
  std::unique_ptr<ColumnFitter> fitter;
};

TEST_F(ColumnFitterTest, ShortTextsGiveTheStandardWidthsAndALongSerialWidensItsColumn) {
  addRow("s1");
  fitter->fitAll();
  const struct {
    int col;
    int standard;
  } standards[] = {{Col::COL_SERIAL, 200}, {Col::COL_MODEL, 150}, {Col::COL_CURRENT_FW, 200},
                   {Col::COL_STATUS_STR, 300}, {Col::COL_REASON, 250}, {Col::COL_ID, 150}};
  for (const auto& c : standards) EXPECT_EQ(width(c.col), c.standard) << "column " << c.col;

  const wxString longSerial(wxString('W', 60));
  addRow(longSerial);
  fitter->fitAll();
  // GT, not EQ: the fitted width leaves a margin beyond the text.
  EXPECT_GT(width(Col::COL_SERIAL), textWidth(longSerial)) << "the whole serial fits, with room";
  EXPECT_EQ(width(Col::COL_MODEL), 150) << "other columns keep their widths";
}

TEST_F(ColumnFitterTest, ALongReasonIsCappedAtFortyCharactersWidth) {
  addRow("s1", wxString('n', 200));
  ASSERT_EQ(table->GetValue(0, Col::COL_REASON), wxString('n', 200));
  fitter->fitAll();
  // The cap is the larger of the Reason standard, 250, and the width of 40 characters; if 40 'n'
  // measure 280 px, the column is 280.
  const int cap = std::max(250, textWidth(wxString('n', 40)));
  EXPECT_EQ(width(Col::COL_REASON), cap);
  EXPECT_LT(width(Col::COL_REASON), textWidth(wxString('n', 200)));
}

TEST_F(ColumnFitterTest, RowAndReasonPassesOnlyWidenAndTouchTheirColumns) {
  addRow("s1");
  fitter->fitAll();
  // The widths are set wider than needed, so any narrowing by the passes would show.
  grid->SetColSize(Col::COL_MODEL, 400);  // wider than its texts need
  grid->SetColSize(Col::COL_REASON, 500);

  const auto record = addRow(wxString('W', 60));
  // Row 1 is the row just added, with the 60-character serial.
  fitter->widenForRow(1);
  EXPECT_GT(width(Col::COL_SERIAL), textWidth(wxString('W', 60)));
  EXPECT_EQ(width(Col::COL_MODEL), 400) << "a row's pass never narrows";
  fitter->widenForRow(7);  // no such row: nothing happens
  fitter->widenReason();
  EXPECT_EQ(width(Col::COL_REASON), 500) << "the Reason pass never narrows";

  // Serial is narrowed too, to show that widenReason leaves every column but Reason alone.
  grid->SetColSize(Col::COL_REASON, 30);  // narrower than any text
  const int serial = width(Col::COL_SERIAL);
  grid->SetColSize(Col::COL_SERIAL, 30);
  // The table reads the reason from the shared record, as the assertion below confirms.
  record->setRunReason("the firmware is for G2 sensors, this is a G3 sensor");
  ASSERT_EQ(table->GetValue(1, Col::COL_REASON), "the firmware is for G2 sensors, this is a G3 sensor");
  fitter->widenReason();
  EXPECT_GT(width(Col::COL_REASON), textWidth("the firmware is for G2 sensors")) << "widened for the reason";
  EXPECT_EQ(width(Col::COL_SERIAL), 30) << "only the Reason column";
  // The serial width is put back before the whole fit.
  grid->SetColSize(Col::COL_SERIAL, serial);

  // A whole fit measures again from the texts, so unlike the passes it may narrow, and Model
  // returns to 150.
  fitter->fitAll();
  EXPECT_EQ(width(Col::COL_MODEL), 150) << "a whole fit goes back to what the texts need";
}

}  // namespace
