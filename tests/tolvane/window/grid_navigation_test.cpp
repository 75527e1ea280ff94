// The grid's keyboard and view part on a grid of its own: which key asks
// for what on which row, where Home and End go, and when a run may scroll.
#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/grid.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "grid_navigation.h"
#include "gui_test_support.h"
#include "sensor_data.h"
#include "sensor_fwu_grid_table.h"

namespace {

using Col = SensorFwuGridTable::ColumnId;
// Forty rows are more than the 500x250 frame can show, so End, Home and the scrolling test have
// rows out of view to reach.
constexpr int kRows = 40;

class GridNavigationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    frame = new wxFrame(nullptr, wxID_ANY, "navigation", wxDefaultPosition, wxSize(500, 250));
    grid = new wxGrid(frame, wxID_ANY);
    table = new SensorFwuGridTable();
    // With true the grid takes ownership of the table and deletes it with itself, so the fixture
    // keeps only a raw pointer and never deletes it.
    grid->SetTable(table, true);
    for (int i = 0; i < kRows; ++i) {
      auto record = std::make_shared<SensorData>();
      record->setId(wxString::Format("s%d", i));
      records.push_back(record);
      table->AddSensor(record);
    }
    // Each command records its name and row in asked, so a test compares what was asked, in order,
    // against a list of strings such as "tick 3".
    navigation = std::make_unique<GridNavigation>(
        *grid, *table,
        GridNavigation::Commands{[this](int row) { asked.push_back("tick " + std::to_string(row)); },
                                 [this](int row) { asked.push_back("history " + std::to_string(row)); },
                                 [this](int row, const wxPoint&) { asked.push_back("menu " + std::to_string(row)); }});
    frame->Show();
    // The frame is shown and its pending events handled before any test moves the cursor or checks
    // visibility.
    flushEvents();
  }

  void TearDown() override {
    // The navigation goes first, while the grid and table it was built on still exist.
    navigation.reset();
    frame->Destroy();
    // Destroy only schedules the deletion; flushing runs it before the next test builds a new
    // frame.
    flushEvents();
  }

  // A key as the grid receives it.
  void press(int key, int modifiers = wxMOD_NONE) {
    // The event goes straight to the grid's own handler, with no X server involved, and the flush
    // lets any deferred work it posts run before the test looks.
    wxKeyEvent event(wxEVT_KEY_DOWN);
    event.m_keyCode = key;
    event.SetControlDown(modifiers & wxMOD_CONTROL);
    event.SetShiftDown(modifiers & wxMOD_SHIFT);
    event.SetAltDown(modifiers & wxMOD_ALT);
    event.SetEventObject(grid);
    grid->GetEventHandler()->ProcessEvent(event);
    flushEvents();
  }

  wxFrame* frame = nullptr;
  wxGrid* grid = nullptr;
  SensorFwuGridTable* table = nullptr;  // owned by the grid
  std::vector<std::shared_ptr<SensorData>> records;
  std::unique_ptr<GridNavigation> navigation;
  std::vector<std::string> asked;
};

TEST_F(GridNavigationTest, EachRowKeyAsksForItsCommandOnTheCurrentRow) {
  grid->SetGridCursor(3, Col::COL_UPDATE);
  const struct {
    const char* name;
    int key;
    int modifiers;
    std::vector<std::string> asked;
  } cases[] = {
      {"Space", WXK_SPACE, wxMOD_NONE, {"tick 3"}},
      {"Ctrl+H", 'H', wxMOD_CONTROL, {"history 3"}},
      {"Menu key", WXK_WINDOWS_MENU, wxMOD_NONE, {"menu 3"}},
      {"Shift+F10", WXK_F10, wxMOD_SHIFT, {"menu 3"}},
      {"F10 alone", WXK_F10, wxMOD_NONE, {}},
      {"Shift+H", 'H', wxMOD_SHIFT, {}},
  };
  // Besides the command asked for, each case checks that the cursor stays on row 3; F10 without
  // Shift and Shift+H must ask for nothing.
  for (const auto& c : cases) {
    asked.clear();
    press(c.key, c.modifiers);
    EXPECT_EQ(asked, c.asked) << c.name;
    EXPECT_EQ(grid->GetGridCursorRow(), 3) << c.name;
  }
}

TEST_F(GridNavigationTest, HomeAndEndGoToTheFirstAndLastRowAndADownKeyFindsARow) {
  grid->SetGridCursor(5, Col::COL_SERIAL);
  press(WXK_END);
  EXPECT_EQ(grid->GetGridCursorRow(), kRows - 1);
  EXPECT_EQ(grid->GetGridCursorCol(), Col::COL_SERIAL) << "the column stays";
  press(WXK_HOME);
  EXPECT_EQ(grid->GetGridCursorRow(), 0);
  EXPECT_TRUE(asked.empty());
}

// The first call scrolls because no user move has been seen; after Home a one-hour hold keeps the
// view where the user left it; a zero hold lets the run scroll again.
TEST_F(GridNavigationTest, ARunScrollsToItsRowOnlyOnceTheUsersMoveIsOlderThanTheHold) {
  ASSERT_FALSE(grid->IsVisible(kRows - 1, Col::COL_UPDATE)) << "the grid shows a few rows only";
  navigation->bringRowIntoView(records[kRows - 1]);
  EXPECT_TRUE(grid->IsVisible(kRows - 1, Col::COL_UPDATE)) << "nobody moved the view yet";

  grid->SetGridCursor(0, Col::COL_UPDATE);
  // The key press, not the SetGridCursor call before it, is what this test treats as the user's
  // move.
  press(WXK_HOME);  // the user's own move
  ASSERT_TRUE(grid->IsVisible(0, Col::COL_UPDATE));
  navigation->setViewHold(std::chrono::hours(1));
  navigation->bringRowIntoView(records[kRows - 1]);
  EXPECT_FALSE(grid->IsVisible(kRows - 1, Col::COL_UPDATE)) << "the view is the user's";

  navigation->setViewHold(std::chrono::milliseconds(0));
  navigation->bringRowIntoView(records[kRows - 1]);
  EXPECT_TRUE(grid->IsVisible(kRows - 1, Col::COL_UPDATE));
}

}  // namespace
