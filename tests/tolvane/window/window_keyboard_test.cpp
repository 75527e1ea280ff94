// The window without a mouse: real key presses through the X server reach
// the focused control, as a keyboard user's would. Also the names that
// assistive technology reads, and the row a long run keeps in view.
#include <wx/eventfilter.h>
#include <wx/uiaction.h>

#include <string>

#include "accessible_name.h"
#include "key_presses.h"
#include "update_test_support.h"

namespace {

// Drives the window with real key presses through the X server, and adds the focus, grid cursor
// and tick helpers the keyboard tests share.
class KeyboardTest : public UpdateTest {
 protected:
  // Each press goes through pressKey with the fixture's one KeyReleases member.
  void press(int key, int modifiers = wxMOD_NONE) { pressKey(m_releases, key, modifiers); }

  // GTK gives the focus to the grid itself or to its cell area.
  bool gridHasFocus() const {
    wxWindow* focus = wxWindow::FindFocus();
    return focus != nullptr &&
           (focus == frame->sensorGrid || frame->sensorGrid->IsDescendant(focus));
  }

  // Tab until the grid has the focus, as a user would from wherever the
  // focus stands.
  void tabToGrid() {
    // Raising and focusing the frame first makes the Tab presses start from this window.
    frame->Raise();
    frame->SetFocus();
    flushEvents();
    // Eight presses at most, so a tab order that never reaches the grid fails the assertion below
    // instead of looping.
    for (int presses = 0; presses < 8 && !gridHasFocus(); ++presses) press(WXK_TAB);
    ASSERT_TRUE(gridHasFocus()) << "Tab never reached the sensor grid";
  }

  int currentRow() const { return frame->sensorGrid->GetGridCursorRow(); }

  // `count` sensors that update in a few quick steps.
  void fleetOf(int count) {
    std::string sensors;
    for (int i = 0; i < count; ++i) {
      // A comma goes before every entry but the first; a count of 2 gives the row0 and row1
      // objects joined by one comma.
      sensors += std::string(i ? "," : "") + R"({ "id": "row)" + std::to_string(i) +
                 R"(", "sensorType": 305, "update": { "progressSequence": [50, 100] } })";
    }
    scenario(R"({ "sensors": [)" + sensors + "] }");
  }

  // The tick states of every row, for "nothing changed" checks.
  std::vector<bool> ticks() const {
    std::vector<bool> result;
    for (int r = 0; r < frame->sensorGrid->GetNumberRows(); ++r) result.push_back(row(r)->update());
    return result;
  }

  KeyReleases m_releases;
};

// Discovery, ticking the first and third rows and the run itself, all from key presses; the trace
// shows that only the ticked sensors reach the library.
TEST_F(KeyboardTest, KeysAloneDiscoverTickTwoRowsAndRunTheUpdate) {
  scenario(R"({ "sensors": [
    { "id": "first",  "sensorType": 305, "update": { "progressSequence": [50, 100] } },
    { "id": "second", "sensorType": 305, "update": { "progressSequence": [50, 100] } },
    { "id": "third",  "sensorType": 305, "update": { "progressSequence": [50, 100] } }
  ] })");
  TraceWatcher& trace = traceCalls();
  // What the program does with its first argument, before the main loop.
  ASSERT_TRUE(frame->setFirmwareFile(firmwareFile("keys.bin")));

  frame->Raise();
  press('D', wxMOD_CONTROL);
  // Waiting on m_mustRunDiscovery as well as discoveryUnderWay keeps the wait from passing while
  // the discovery is only requested.
  ASSERT_TRUE(waitUntil([&] { return !frame->discoveryUnderWay() && !frame->m_mustRunDiscovery; },
                        std::chrono::seconds(20)))
      << "Ctrl+D did not run a discovery";
  ASSERT_EQ(frame->sensorGrid->GetNumberRows(), 3);

  ASSERT_NO_FATAL_FAILURE(tabToGrid());
  // Home puts the cursor on row 0 wherever tabbing left it.
  press(WXK_HOME);
  EXPECT_EQ(currentRow(), 0);
  press(WXK_SPACE);  // first
  press(WXK_DOWN);
  press(WXK_DOWN);
  EXPECT_EQ(currentRow(), 2);
  press(WXK_SPACE);  // third
  // Moving up from row 2 lands on the unticked second row without ticking it.
  press(WXK_UP);
  EXPECT_EQ(currentRow(), 1) << "second stays unticked";
  EXPECT_EQ(ticks(), (std::vector<bool>{true, false, true}));
  EXPECT_TRUE(frame->applyUpdatesMenuItem->IsEnabled());

  press('U', wxMOD_CONTROL);
  // Ctrl+U starts the run within the key handling, so the flag is checked right after the press.
  ASSERT_TRUE(frame->windowRun().isUpdating()) << "Ctrl+U did not start the run";
  // Polling on each turn reads the trace while the run writes it.
  ASSERT_NO_FATAL_FAILURE(runToEnd([&] { trace.poll(); }));

  EXPECT_EQ(row(0)->status(), SensorData::UPDATE_COMPLETED_AND_REBOOTED);
  EXPECT_EQ(row(1)->status(), SensorData::CONNECTED);
  EXPECT_EQ(row(2)->status(), SensorData::UPDATE_COMPLETED_AND_REBOOTED);
  EXPECT_EQ(trace.calls("_UpdateFirmware", "first").size(), 1u);
  EXPECT_TRUE(trace.calls("_UpdateFirmware", "second").empty());
  EXPECT_EQ(trace.calls("_UpdateFirmware", "third").size(), 1u);
}

// Forty rows are more than one screen, so End and the page keys have to move the view as well as
// the cursor.
TEST_F(KeyboardTest, HomeEndAndPagesMoveTheCurrentRowAndTabLeavesTheGrid) {
  fleetOf(40);
  discover();
  ASSERT_NO_FATAL_FAILURE(tabToGrid());

  press(WXK_END);
  EXPECT_EQ(currentRow(), 39);
  EXPECT_TRUE(frame->sensorGrid->IsVisible(39, Col::COL_UPDATE));
  press(WXK_HOME);
  EXPECT_EQ(currentRow(), 0);
  press(WXK_PAGEDOWN);
  const int afterPage = currentRow();
  // More than three rows is enough for a page; the exact count depends on the window's height.
  EXPECT_GT(afterPage, 3) << "Page Down moves by a page of rows";
  press(WXK_PAGEUP);
  EXPECT_LT(currentRow(), afterPage);
  EXPECT_TRUE(ticks() == std::vector<bool>(40, false)) << "moving ticks nothing";

  press(WXK_TAB);
  EXPECT_FALSE(gridHasFocus()) << "Tab goes on to the next control, not the next cell";
}

// Space follows the rules of a left click, and they refuse in both cases.
TEST_F(KeyboardTest, SpaceOnAGreyedRowOrDuringARunChangesNothing) {
  // Opening a .bin file greys the second row; the first row's five steps keep the run going while
  // Space is pressed on other rows.
  scenario(R"({ "sensors": [
    { "id": "g2",   "sensorType": 305,  "update": { "progressSequence": [20, 40, 60, 80, 100] } },
    { "id": "g3",   "sensorType": 2720 },
    { "id": "g2-b", "sensorType": 2700 }
  ] })");
  discover();
  // The file is opened after discovery, so every row's enabled state is set against it.
  ASSERT_TRUE(frame->setFirmwareFile(firmwareFile("greyed.bin")));
  ASSERT_FALSE(row(1)->isEnabled()) << "a G3 sensor does not fit a .bin file";
  ASSERT_NO_FATAL_FAILURE(tabToGrid());

  press(WXK_HOME);
  press(WXK_DOWN);
  ASSERT_EQ(currentRow(), 1);
  CapturedStdout greyedLines;
  press(WXK_SPACE);
  EXPECT_EQ(ticks(), (std::vector<bool>{false, false, false}));
  EXPECT_FALSE(frame->applyUpdatesMenuItem->IsEnabled());
  EXPECT_TRUE(greyedLines.lines().empty()) << "a refused tick writes no line, as a refused click";

  press(WXK_UP);
  press(WXK_SPACE);
  ASSERT_EQ(ticks(), (std::vector<bool>{true, false, false})) << "Space ticks an enabled row";
  applyUpdates();
  ASSERT_TRUE(frame->windowRun().isUpdating());
  // During the run, Space is refused both on the ticked row and on another row.
  for (const int target : {0, 2}) {
    frame->sensorGrid->SetGridCursor(target, Col::COL_UPDATE);
    press(WXK_SPACE);
    EXPECT_EQ(ticks(), (std::vector<bool>{true, false, false})) << "row " << target;
  }
  EXPECT_EQ(frame->m_sensorsToBeUpdatedList.size(), 1u) << "the run's queue is untouched";
  ASSERT_NO_FATAL_FAILURE(runToEnd());
}

// Walks every window under the frame, depth first with a stack, and collects the class name of
// each control that has neither an accessible name nor a tooltip.
TEST_F(KeyboardTest, EveryControlHasANameOrATooltip) {
  std::vector<wxWindow*> pending{frame};
  std::vector<wxString> unnamed;
  while (!pending.empty()) {
    wxWindow* window = pending.back();
    pending.pop_back();
    for (wxWindow* child : window->GetChildren()) pending.push_back(child);
    // The grid's own parts (cells, headers, scroll bars) go by the grid's name.
    if (window->GetParent() == frame->sensorGrid) continue;
    const bool isControl = window->AcceptsFocus() || dynamic_cast<wxControl*>(window) != nullptr ||
                           window == frame->sensorGrid;
    // Panels only hold controls; labels name the controls beside them.
    if (!isControl || dynamic_cast<wxStaticText*>(window) != nullptr ||
        dynamic_cast<wxPanel*>(window) != nullptr) {
      continue;
    }
    // Toolbar buttons are checked by their short help below, not here.
    if (window == frame->toolBar || window == frame->statusBar) continue;
    if (accessibleName(*window).empty() && window->GetToolTipText().empty()) {
      unnamed.push_back(wxString(window->GetClassInfo()->GetClassName()));
    }
  }
  // The streamed message is only built on failure, so front() is never called on an empty vector.
  EXPECT_TRUE(unnamed.empty()) << "first without a name: " << unnamed.front();
  EXPECT_EQ(accessibleName(*frame->sensorGrid->GetGridWindow()), "Sensors found on the network")
      << "a screen reader announces the part of the grid that has the focus";
  for (size_t i = 0; i < frame->toolBar->GetToolsCount(); ++i) {
    const wxToolBarToolBase* tool = frame->toolBar->GetToolByPos(static_cast<int>(i));
    // Only button tools need a short help; separators and embedded controls are left out.
    if (tool->IsButton()) {
      EXPECT_FALSE(tool->GetShortHelp().empty()) << tool->GetLabel();
    }
  }
}

class RunViewTest : public KeyboardTest {
 protected:
  // Ticks rows directly, then refreshes the grid and the widget states so Apply is enabled.
  void tickOnly(const std::vector<int>& rows) {
    for (const int r : rows) row(r)->setUpdate(true);
    frame->sensorGrid->ForceRefresh();
    frame->updateWidgetsEnabled();
  }
};

TEST_F(RunViewTest, TheRowBeingUpdatedIsScrolledIntoViewInA200RowRun) {
  fleetOf(200);
  discover();
  ASSERT_EQ(frame->sensorGrid->GetNumberRows(), 200);
  ASSERT_TRUE(frame->setFirmwareFile(firmwareFile("long.bin")));
  const std::vector<int> ticked{5, 120, 199};
  tickOnly(ticked);
  // The run, not the setup, has to bring the last ticked row into view.
  ASSERT_FALSE(frame->sensorGrid->IsVisible(199, Col::COL_UPDATE)) << "the last row starts out of view";

  std::vector<int> seenUpdating;
  applyUpdates();
  ASSERT_NO_FATAL_FAILURE(runToEnd([&] {
    for (const int r : ticked) {
      if (row(r)->status() != SensorData::UPDATING) continue;
      if (std::find(seenUpdating.begin(), seenUpdating.end(), r) == seenUpdating.end()) {
        seenUpdating.push_back(r);
      }
      // With true as the last argument, the whole cell must be visible on every turn that the row
      // is updating.
      EXPECT_TRUE(frame->sensorGrid->IsVisible(r, Col::COL_UPDATE, true))
          << "row " << r << " updates out of view";
    }
  }));
  // Each ticked row was seen updating, in row order.
  EXPECT_EQ(seenUpdating, ticked);
}

// A key move just before the run holds the view: the run does not scroll to its row until the hold
// has passed.
TEST_F(RunViewTest, AViewTheUserMovedLatelyStaysWhereTheUserPutIt) {
  fleetOf(120);
  discover();
  ASSERT_TRUE(frame->setFirmwareFile(firmwareFile("held.bin")));
  tickOnly({110});
  ASSERT_NO_FATAL_FAILURE(tabToGrid());
  // Home counts as the user's own move of the view.
  press(WXK_HOME);  // the user's own move of the view
  ASSERT_TRUE(frame->sensorGrid->IsVisible(0, Col::COL_UPDATE));

  applyUpdates();
  ASSERT_NO_FATAL_FAILURE(runToEnd());
  EXPECT_TRUE(frame->sensorGrid->IsVisible(0, Col::COL_UPDATE));
  EXPECT_FALSE(frame->sensorGrid->IsVisible(110, Col::COL_UPDATE)) << "the run moved the view";

  // Once the hold is over, the next run shows its row again.
  frame->gridNavigation().setViewHold(std::chrono::milliseconds(0));
  tickOnly({100});
  // Unticking row 110 leaves row 100 as the only row in the second run.
  row(110)->setUpdate(false);
  applyUpdates();
  ASSERT_NO_FATAL_FAILURE(runToEnd());
  EXPECT_TRUE(frame->sensorGrid->IsVisible(100, Col::COL_UPDATE));
}

}  // namespace
