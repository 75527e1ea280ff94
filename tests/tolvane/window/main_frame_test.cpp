// The real MainFrame in a virtual X server: start-up state, widget states,
// compatibility greying, selection, quitting and the about box.
#include <gtest/gtest.h>
#include <wx/dcmemory.h>
#include <wx/settings.h>
#include <zsdk/registry.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "app_info.h"
#include "discovery_events.h"
#include "app.h"
#include "captured_lines.h"
#include "gui_test_support.h"
#include "other_run_hold.h"
#include "record_table_dialog.h"
#include "status_cell_renderer.h"
#include "theme_colours.h"
#include "run_store.h"

namespace fs = std::filesystem;

namespace {

using Col = SensorFwuGridTable::ColumnId;

// Enabled state of the commands; each menu item must agree with its tool and
// Open firmware also with the "..." button.
struct Commands {
  // commands() fills these from the menu items in declaration order, so a brace initialiser in the
  // tests reads as discover, open, select all, quit, apply.
  bool discover;
  bool openFirmware;
  bool selectAll;
  bool quit;
  bool applyUpdates;
  // The defaulted member-wise equality lets one EXPECT_EQ compare a whole command set. PrintTo
  // below makes a mismatch readable.
  bool operator==(const Commands&) const = default;
};

// googletest finds this through argument-dependent lookup, since it shares the anonymous namespace
// with Commands. A failing comparison then prints the named fields instead of raw bytes.
void PrintTo(const Commands& c, std::ostream* os) {
  *os << "{discover=" << c.discover << " open=" << c.openFirmware << " selectAll=" << c.selectAll
      << " quit=" << c.quit << " apply=" << c.applyUpdates << "}";
}

// Each test builds a fresh, hidden TestMainFrame against the test application directory. The
// helpers set the frame's members directly and push events through its handlers, so clicks, menus
// and finished discoveries are imitated without showing the window.
class MainFrameTest : public ::testing::Test {
 protected:
  // If the sensor library cannot be loaded, the fatal assertion returns from SetUp before any
  // frame exists. frame then stays nullptr, which TearDown checks before destroying.
  void SetUp() override {
    ASSERT_NE(zsdk::zsdk_lib(), nullptr) << "the simulator must be on the library search path";
    frame = new TestMainFrame(nullptr, wxID_ANY, wxEmptyString, TOLVANE_TEST_APP_DIR);
    frame->setAppVersion(tolvane::APP_VERSION);
    frame->setAppName(tolvane::APP_NAME);
    // Handles whatever the constructor queued, so widget states are final before a test reads
    // them.
    flushEvents();
  }

  void TearDown() override {
    // A test that closed or quit the window has already scheduled it for destruction, so
    // destroying it a second time is skipped.
    if (frame != nullptr && !wxTheApp->IsScheduledForDestruction(frame)) frame->Destroy();
    flushEvents();
  }

  // Returns the enabled state of each command's menu item. Before that, non-fatal checks require
  // each toolbar tool, and the "..." button for Open firmware, to agree with its item. A mismatch
  // is reported, but the menu item's state is still returned. Select all and Quit have no tool to
  // compare.
  Commands commands() const {
    const auto* f = frame;
    EXPECT_EQ(f->discoverMenuItem->IsEnabled(), f->toolBar->GetToolEnabled(f->discoverToolId));
    EXPECT_EQ(f->openFirmwareMenuItem->IsEnabled(),
              f->toolBar->GetToolEnabled(f->openFirmwareToolId));
    EXPECT_EQ(f->openFirmwareMenuItem->IsEnabled(), f->openFirmwareButton->IsEnabled());
    EXPECT_EQ(f->applyUpdatesMenuItem->IsEnabled(),
              f->toolBar->GetToolEnabled(f->applyUpdatesToolId));
    return {f->discoverMenuItem->IsEnabled(), f->openFirmwareMenuItem->IsEnabled(),
            f->selectAllMenuItem->IsEnabled(), f->quitMenuItem->IsEnabled(),
            f->applyUpdatesMenuItem->IsEnabled()};
  }

  // The serial is "serial-" plus the id, so addRow("a") shows "serial-a" in the serial column. The
  // record goes in through the table, so the grid gains one row. The shared record is returned so
  // a test can change its status or tick later and rerun the frame's pass.
  std::shared_ptr<SensorData> addRow(const wxString& id, SensorData::Family family,
                                     SensorData::Status status = SensorData::CONNECTED,
                                     bool ticked = false, bool enabled = true) {
    auto record = std::make_shared<SensorData>();
    record->setId(id);
    record->setSerial("serial-" + id);
    record->setFamily(family);
    record->setStatus(status);
    record->setUpdate(ticked);
    record->setEnabled(enabled);
    frame->table()->AddSensor(record);
    return record;
  }

  // A firmware file is open and a discovery has finished.
  void openFirmware(SensorData::Family family) {
    // Sets the state that opening a file and finishing a discovery would leave, without touching
    // the disk. A G3 family gets a .frm name; every other family, Unknown included, gets a .bin
    // name.
    frame->m_currentFirmwareFileName = family == SensorData::G3 ? "/fw/update.frm" : "/fw/fw.bin";
    frame->m_currentFirmwareFamily = family;
    // With this flag still set, a file is open but Apply stays off, as the case "D before the
    // first discovery" shows.
    frame->m_mustRunDiscovery = false;
    // Recomputes greying, ticks, reasons, the update queue and every command state from the fields
    // just set. Each test that changes a record calls openFirmware again for this pass.
    frame->updateWidgetsEnabled();
  }

  // Sends a grid event through the grid, as a click or a cursor move would.
  bool sendGridEvent(wxEventType type, int row, int col) {
    // The event is built with the grid as its object and id, as the grid itself would raise it.
    // Handlers bound on the grid therefore treat it as a real click or cursor move.
    wxGridEvent event(frame->sensorGrid->GetId(), type, frame->sensorGrid, row, col);
    frame->sensorGrid->GetEventHandler()->ProcessEvent(event);
    // Stored so a test can tell whether a handler vetoed the event; only MovingTheCurrentCell...
    // reads it.
    lastEventAllowed = event.IsAllowed();
    // true means a handler called Skip, so the grid's own default handling would also run. The
    // tests expect false for every click the frame consumes.
    return event.GetSkipped();
  }

  // Processed synchronously through the frame's handler, so the command's effect can be checked
  // right after the call.
  void sendMenu(const wxMenuItem* item) {
    wxCommandEvent event(wxEVT_MENU, item->GetId());
    event.SetEventObject(frame);
    frame->GetEventHandler()->ProcessEvent(event);
  }

  // Returns the cell's text colour as the grid resolves it from its attributes. This is where the
  // frame's greying shows.
  wxColour textColour(int row, int col) const {
    return frame->sensorGrid->GetCellTextColour(row, col);
  }

  // Created in SetUp and released with Destroy in TearDown, never with delete.
  TestMainFrame* frame = nullptr;
  // Starts true and is overwritten by each sendGridEvent.
  bool lastEventAllowed = true;
};

// Read from the system settings once, on first use, after wxWidgets is running. Greying is checked
// against this colour and greyText's.
const wxColour& normalText() {
  static const wxColour colour = wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT);
  return colour;
}
const wxColour& greyText() {
  static const wxColour colour = wxSystemSettings::GetColour(wxSYS_COLOUR_GRAYTEXT);
  return colour;
}

// Before any file or discovery, updateWidgetsEnabled takes case B ("no firmware file"). That
// leaves every command enabled except Apply.
TEST_F(MainFrameTest, StartUpState) {
  EXPECT_EQ(commands(), (Commands{true, true, true, true, false}));
  EXPECT_TRUE(frame->aboutMenuItem->IsEnabled());
  EXPECT_FALSE(frame->IsShown()) << "built hidden; OnInit shows it";

  EXPECT_EQ(frame->statusBar->GetStatusText(0), "Start by discovering sensors or opening firmware");
  EXPECT_EQ(frame->firmwareFileNameTextCtrl->GetValue(), "");
  EXPECT_FALSE(frame->firmwareFileNameTextCtrl->IsEditable());
  EXPECT_EQ(frame->compatibilityText->GetLabel(), "");

  // No run, no discovery under way, no file, no current sensor and an empty queue: the state the
  // other tests start from.
  EXPECT_FALSE(frame->windowRun().isUpdating());
  EXPECT_TRUE(frame->m_mustRunDiscovery);
  EXPECT_FALSE(frame->discoveryUnderWay());
  EXPECT_EQ(frame->m_currentFirmwareFileName, "");
  EXPECT_EQ(frame->m_currentFirmwareFamily, SensorData::Unknown);
  EXPECT_EQ(frame->windowRun().currentSensor().load(), nullptr);
  EXPECT_TRUE(frame->m_sensorsToBeUpdatedList.empty());
  EXPECT_EQ(frame->lastUsedDirectory(), "");
  EXPECT_EQ(frame->appDir, wxString(TOLVANE_TEST_APP_DIR) + "/");

  // The user data directory lies under the test's home directory and exists once the frame is
  // built. The history file is named but appears only when a file is opened.
  const std::string dataDir = testHomeDir() + "/.local/share/tolvane";
  EXPECT_EQ(frame->userDataDir(), dataDir);
  EXPECT_TRUE(fs::is_directory(dataDir));
  EXPECT_EQ(frame->recentFiles().listFile(), dataDir + "/history.txt");
  EXPECT_FALSE(fs::exists(dataDir + "/history.txt")) << "nothing is written before a file opens";
}

TEST_F(MainFrameTest, GridIsConfiguredForTheSensorTable) {
  wxGrid* grid = frame->sensorGrid;
  EXPECT_EQ(grid->GetTable(), frame->table());
  // The table starts without rows; every row in these tests comes from addRow or a discovery
  // event.
  EXPECT_EQ(grid->GetNumberRows(), 0);
  // The nine columns of the list model, then Reason and ID.
  EXPECT_EQ(grid->GetNumberCols(), 11);
  EXPECT_EQ(grid->GetColLabelValue(Col::COL_CURRENT_FW), "Current firmware");
  // There is one entry per column in ColumnId order. Status, progress, family and enabled stay in
  // the table but are hidden.
  const struct {
    int col;
    bool shown;
    int width;  // 0: not checked
  } columns[] = {{Col::COL_UPDATE, true, 0},           {Col::COL_SERIAL, true, 200},
                 {Col::COL_MODEL, true, 150},          {Col::COL_CURRENT_FW, true, 200},
                 {Col::COL_STATUS_STR, true, 300},     {Col::COL_STATUS, false, 0},
                 {Col::COL_UPDATE_PROGRESS, false, 0}, {Col::COL_FAMILY, false, 0},
                 {Col::COL_ENABLED, false, 0},         {Col::COL_REASON, true, 250},
                 {Col::COL_ID, true, 150}};
  // Widths are compared only where an entry gives one, so the update column's width is not fixed
  // by this test.
  for (const auto& c : columns) {
    EXPECT_EQ(grid->IsColShown(c.col), c.shown) << "column " << c.col;
    if (c.width > 0) {
      EXPECT_EQ(grid->GetColSize(c.col), c.width) << "column " << c.col;
    }
  }
  // Rows are selected whole, and the highlight pens have width 0, so no outline is drawn around
  // the cursor cell.
  EXPECT_EQ(grid->GetSelectionMode(), wxGrid::wxGridSelectRows);
  EXPECT_EQ(grid->GetCellHighlightPenWidth(), 0);
  EXPECT_EQ(grid->GetCellHighlightROPenWidth(), 0);
  EXPECT_EQ(grid->GetRowLabelSize(), 0);
  EXPECT_EQ(grid->GetColLabelSize(), 32);
  EXPECT_FALSE(grid->IsEditable());
  EXPECT_FALSE(grid->GridLinesEnabled());
  EXPECT_FALSE(grid->CanDragRowSize(0));
  // What the layout set beyond the columns survives the new table.
  const wxGrid fresh(frame, wxID_ANY);
  // A default grid on the same parent is the baseline. Rows must be 5 pixels taller than its
  // default and the cell font larger, after the sensor table replaced the grid's own.
  EXPECT_EQ(grid->GetDefaultRowSize(), fresh.GetDefaultRowSize() + 5);
  EXPECT_GT(grid->GetDefaultCellFont().GetFractionalPointSize(),
            fresh.GetDefaultCellFont().GetFractionalPointSize());

  // Alignment is read per cell, so a real row is needed to check that the tick column is centred
  // both ways.
  addRow("a", SensorData::G2);
  int horizontal = 0;
  int vertical = 0;
  grid->GetCellAlignment(0, Col::COL_UPDATE, &horizontal, &vertical);
  EXPECT_EQ(horizontal, wxALIGN_CENTER);
  EXPECT_EQ(vertical, wxALIGN_CENTER);
  EXPECT_EQ(grid->GetCellValue(0, Col::COL_SERIAL), "serial-a");
}

TEST_F(MainFrameTest, MenusAndToolsCarryTheirTexts) {
  const struct {
    const wxMenuItem* item;
    const char* label;
    const char* help;
  } items[] = {
      {frame->discoverMenuItem, "&Discover\tCtrl+D", "Find connected sensors"},
      {frame->openFirmwareMenuItem, "&Open firmware...\tCtrl+O", "Open firmware file"},
      {frame->selectAllMenuItem, "Select &all\tCtrl+A", "Select all sensors for update"},
      // The note says why Apply is disabled (ApplyUpdatesSaysWhy... below).
      {frame->applyUpdatesMenuItem, "&Apply updates\tCtrl+U", "Upload firmware to sensor. Open a firmware file first."},
      {frame->stopMenuItem, "S&top\tEsc", "Start no further sensor; again: stop waiting for those under way"},
      {frame->runSettingsMenuItem, "&Run settings...\tCtrl+R",
       "Sensors at once, canary, failure budget, target version"},
      {frame->quitMenuItem, "&Quit\tCtrl+Q", "Quit application"},
      {frame->aboutMenuItem, "&About\tF1", "Information about this application"},
  };
  // Each label carries its mnemonic and, after a tab, its accelerator, so the text and the
  // shortcut are checked together.
  for (const auto& i : items) {
    EXPECT_EQ(i.item->GetItemLabel(), i.label);
    EXPECT_EQ(i.item->GetHelp(), i.help) << i.label;
  }
  // File menu: six commands, the separator, Quit.
  ASSERT_EQ(frame->fileMenu->GetMenuItemCount(), 8u);
  // Position 6 is the separator and position 7 is Quit, so Quit sits last, set apart from the six
  // commands.
  EXPECT_TRUE(frame->fileMenu->FindItemByPosition(6)->IsSeparator());
  EXPECT_EQ(frame->fileMenu->FindItemByPosition(7), frame->quitMenuItem);

  const struct {
    int id;
    const char* label;
    const char* shortHelp;
  } tools[] = {
      {frame->discoverToolId, "Discover", "Discover available sensors"},
      {frame->openFirmwareToolId, "Open firmware...", "Open firmware from disk"},
      {frame->applyUpdatesToolId, "Apply updates", "Upload firmware to selected sensors\nOpen a firmware file first."},
      {frame->stopToolId, "Stop", "Stop the update run (Esc)"},
      {frame->runSettingsToolId, "Run settings...", "Sensors at once, canary, failure budget"},
  };
  // Each tool must be found by its id, and have this label, this short help and a valid bitmap.
  for (const auto& t : tools) {
    const wxToolBarToolBase* tool = frame->toolBar->FindById(t.id);
    ASSERT_NE(tool, nullptr) << t.label;
    EXPECT_EQ(tool->GetLabel(), t.label);
    EXPECT_EQ(tool->GetShortHelp(), t.shortHelp);
    EXPECT_TRUE(tool->GetNormalBitmap().IsOk()) << t.label << ": bitmap missing";
  }
  // Discover, Open, Apply, Stop, Run settings, the stretchable space, About.
  ASSERT_EQ(frame->toolBar->GetToolsCount(), 7u);
  // The stretchable space at position 5 pushes the About tool, which has no id member here, to the
  // far end. That tool is recognised by its short help.
  EXPECT_TRUE(frame->toolBar->GetToolByPos(5)->IsStretchableSpace());
  EXPECT_EQ(frame->toolBar->GetToolByPos(6)->GetShortHelp(), "Information about the application");
  EXPECT_TRUE(frame->GetIcon().IsOk());
}

TEST_F(MainFrameTest, UpdateWidgetsEnabledTakesTheFirstMatchingCase) {
  // Each case sets the four inputs of updateWidgetsEnabled. The cases are A (discovery runs), B
  // (no file), C (update run) and D (ready), and the first that matches wins. With both a
  // discovery and a run under way, A's all-off state results.
  const struct {
    const char* name;
    bool discovery;
    const char* file;
    bool updating;
    bool mustRunDiscovery;
    Commands expected;
    // Only case D rebuilds the update queue; A, B and C leave whatever list was there.
    bool rebuildsQueue;
  } cases[] = {
      {"A: discovery runs",
       true,
       "/fw/fw.bin",
       false,
       false,
       {false, false, false, false, false},
       false},
      {"A wins over an update run",
       true,
       "/fw/fw.bin",
       true,
       false,
       {false, false, false, false, false},
       false},
      {"B: no firmware file", false, "", false, false, {true, true, true, true, false}, false},
      {"C: update run",
       false,
       "/fw/fw.bin",
       true,
       false,
       {false, false, false, false, false},
       false},
      {"D: ready", false, "/fw/fw.bin", false, false, {true, true, true, true, true}, true},
      {"D before the first discovery",
       false,
       "/fw/fw.bin",
       false,
       true,
       {true, true, true, true, false},
       true},
  };
  // One ticked, connected G2 row. When D rebuilds the queue, it must hold exactly this record.
  const auto row = addRow("ticked", SensorData::G2, SensorData::CONNECTED, true);
  // This record is never in the table. Finding it still in the queue after the call proves the
  // queue was left alone.
  const auto sentinel = std::make_shared<SensorData>();
  for (const auto& c : cases) {
    frame->m_discoveryInProgress = c.discovery;
    frame->m_currentFirmwareFileName = c.file;
    // The family stays G2 so the row is never greyed, and only the case inputs vary.
    frame->m_currentFirmwareFamily = SensorData::G2;
    // Sets the run's updating flag without starting a run.
    WindowRunProbe::setUpdating(frame->windowRun(), c.updating);
    frame->m_mustRunDiscovery = c.mustRunDiscovery;
    // Reset before every case, so a queue built by the previous case cannot hide the result.
    frame->m_sensorsToBeUpdatedList = {sentinel};
    frame->updateWidgetsEnabled();
    EXPECT_EQ(commands(), c.expected) << c.name;
    EXPECT_TRUE(frame->aboutMenuItem->IsEnabled()) << c.name;
    // Even "D before the first discovery" rebuilds the queue with the ticked row, although Apply
    // stays off there.
    const std::vector<std::shared_ptr<SensorData>> queue =
        c.rebuildsQueue ? std::vector<std::shared_ptr<SensorData>>{row}
                        : std::vector<std::shared_ptr<SensorData>>{sentinel};
    EXPECT_EQ(frame->m_sensorsToBeUpdatedList, queue) << c.name;
  }
}

TEST_F(MainFrameTest, OnlyTickedEnabledRowsInAnUpdatableStatusAreEligible) {
  // A ticked row is eligible only in CONNECTED, UPDATE_COMPLETED, UPDATE_CANCELED or
  // UPDATE_FAILED. Disconnected, connecting, queued, updating, timed-out and
  // completed-and-rebooted rows are left out.
  const struct {
    SensorData::Status status;
    bool eligible;
  } cases[] = {
      {SensorData::DISCONNECTED, false},
      {SensorData::CONNECTING, false},
      {SensorData::CONNECTED, true},
      {SensorData::QUEUED_FOR_UPDATE, false},
      {SensorData::UPDATING, false},
      {SensorData::UPDATE_COMPLETED, true},
      {SensorData::UPDATE_COMPLETED_AND_REBOOTED, false},
      {SensorData::UPDATE_CANCELED, true},
      {SensorData::UPDATE_TIMEOUT_ERROR, false},
      {SensorData::UPDATE_FAILED, true},
  };
  const auto row = addRow("only", SensorData::G2, SensorData::CONNECTED, true);
  for (const auto& c : cases) {
    // The shared record's status changes, then openFirmware reruns the pass, which rebuilds
    // Apply's state and the queue from it.
    row->setStatus(c.status);
    openFirmware(SensorData::G2);
    EXPECT_EQ(frame->applyUpdatesMenuItem->IsEnabled(), c.eligible) << "status " << c.status;
    // With one row, eligible means a queue of exactly one and ineligible an empty queue.
    EXPECT_EQ(frame->m_sensorsToBeUpdatedList.size(), c.eligible ? 1u : 0u);
  }

  row->setStatus(SensorData::CONNECTED);
  // CONNECTED alone is not enough: an unticked row is never queued.
  row->setUpdate(false);
  openFirmware(SensorData::G2);
  EXPECT_FALSE(frame->applyUpdatesMenuItem->IsEnabled()) << "unticked";

  // Rows keep row order in the list.
  const auto second = addRow("second", SensorData::Unknown, SensorData::UPDATE_FAILED, true);
  // Both rows are ticked and eligible. G2 firmware does not grey the Unknown family, so the queue
  // holds row and then second, in table order.
  row->setUpdate(true);
  openFirmware(SensorData::G2);
  EXPECT_EQ(frame->m_sensorsToBeUpdatedList,
            (std::vector<std::shared_ptr<SensorData>>{row, second}));
}

TEST_F(MainFrameTest, FirmwareFamilyGreysAndUnticksRowsOfTheOtherFamily) {
  const auto g2 = addRow("g2", SensorData::G2, SensorData::CONNECTED, true);
  const auto g3 = addRow("g3", SensorData::G3, SensorData::CONNECTED, true);
  // Created by discovery and not yet queried: not enabled.
  const auto unknown = addRow("unknown", SensorData::Unknown, SensorData::CONNECTING, true, false);
  // Checks the record's enabled flag and tick. It also checks that each of the first nine columns
  // (those of the list model) is drawn in normal text when enabled and in grey when not.
  const auto expectRow = [&](int row, const std::shared_ptr<SensorData>& record, bool enabled,
                             bool ticked, const char* when) {
    EXPECT_EQ(record->isEnabled(), enabled) << record->id() << " " << when;
    EXPECT_EQ(record->update(), ticked) << record->id() << " " << when;
    for (int col = 0; col < 9; ++col) {
      EXPECT_EQ(textColour(row, col), enabled ? normalText() : greyText())
          << record->id() << " column " << col << " " << when;
    }
  };

  // G2 firmware greys and unticks the G3 row. The Unknown row, added disabled while still
  // connecting, is enabled and keeps its tick.
  openFirmware(SensorData::G2);
  expectRow(0, g2, true, true, "after .bin");
  expectRow(1, g3, false, false, "after .bin");
  expectRow(2, unknown, true, true, "after .bin");

  // Switching to G3 greys and unticks G2. G3 is enabled again, but the tick it lost at the first
  // switch stays off.
  openFirmware(SensorData::G3);
  expectRow(0, g2, false, false, "after .frm");
  expectRow(1, g3, true, false, "after .frm");  // the tick that went does not come back
  expectRow(2, unknown, true, true, "after .frm");

  // Back to G2, the tick removed at the G3 switch does not return either.
  openFirmware(SensorData::G2);
  expectRow(0, g2, true, false, "back to .bin");
  expectRow(1, g3, false, false, "back to .bin");
}

// Select all ticks only the rows an update run can take: a disconnected row
// or one still connecting is left unticked (and says why), where it used to
// be ticked and then passed over by the run without a word.
TEST_F(MainFrameTest, SelectAllTicksOnlyRowsThatCanBeUpdated) {
  // Rows 0 to 4 are g2, g3, unknown, gone and slow, in the order added; the Reason checks below
  // rely on this.
  const auto g2 = addRow("g2", SensorData::G2);
  const auto g3 = addRow("g3", SensorData::G3);
  // Ticked but not eligible: Apply updates stays off until Select all ticks g2.
  const auto alreadyTicked =
      addRow("unknown", SensorData::Unknown, SensorData::UPDATE_COMPLETED_AND_REBOOTED, true);
  const auto disconnected = addRow("gone", SensorData::G2, SensorData::DISCONNECTED);
  const auto connecting = addRow("slow", SensorData::G2, SensorData::CONNECTING);
  // Only the already-ticked row is ticked, and its status is not eligible, so the queue is empty
  // and Apply starts off.
  openFirmware(SensorData::G2);
  ASSERT_FALSE(frame->applyUpdatesMenuItem->IsEnabled());

  // Select all ticks g2 alone. g3 is greyed, gone and slow are not in a tickable status, and a
  // tick that already exists is left as it is.
  sendMenu(frame->selectAllMenuItem);
  EXPECT_TRUE(g2->update());
  EXPECT_FALSE(g3->update());
  EXPECT_TRUE(alreadyTicked->update());
  EXPECT_FALSE(disconnected->update());
  EXPECT_FALSE(connecting->update());
  EXPECT_TRUE(frame->applyUpdatesMenuItem->IsEnabled());
  // The existing tick does not make the rebooted row eligible, so g2 is the whole queue.
  EXPECT_EQ(frame->m_sensorsToBeUpdatedList, (std::vector<std::shared_ptr<SensorData>>{g2}));

  // Neither a click nor Space ticks them either.
  EXPECT_FALSE(sendGridEvent(wxEVT_GRID_CELL_LEFT_CLICK, 3, Col::COL_UPDATE));
  EXPECT_FALSE(disconnected->update());
  // Row 3 is the disconnected row and row 4 the connecting one. The Reason column says why each
  // refuses a tick.
  EXPECT_EQ(frame->sensorGrid->GetCellValue(3, Col::COL_REASON), "not connected");
  EXPECT_EQ(frame->sensorGrid->GetCellValue(4, Col::COL_REASON), "not connected yet");
}

// The Part's columns stay; Reason and ID follow them. Each row that cannot
// be ticked, or whose run did not complete it, says why, whole in its
// tooltip; a failed row is drawn in the theme's error colour, one that may
// still be flashing (timed out, stalled, abandoned) in its warning colour,
// a greyed one stays grey.
TEST_F(MainFrameTest, ReasonAndIdColumnsSayWhyAndRowsShowTheErrorOrWarningColour) {
  auto* grid = frame->sensorGrid;
  EXPECT_EQ(grid->GetColLabelValue(Col::COL_STATUS_STR), "Status");
  EXPECT_EQ(grid->GetColLabelValue(Col::COL_REASON), "Reason");
  EXPECT_EQ(grid->GetColLabelValue(Col::COL_ID), "ID");
  EXPECT_TRUE(grid->IsColShown(Col::COL_REASON));
  EXPECT_TRUE(grid->IsColShown(Col::COL_ID));

  addRow("fits", SensorData::G2);
  addRow("other", SensorData::G3);
  const auto failed = addRow("failed", SensorData::G2, SensorData::UPDATE_FAILED);
  // The run reason is free text kept on the record. The Reason column repeats it as given unless
  // something that blocks a tick comes first.
  failed->setRunReason("progress status 2 (NOT_CONNECTED) after 40 %");
  const auto failedGreyed = addRow("failed-g3", SensorData::G3, SensorData::UPDATE_FAILED);
  failedGreyed->setRunReason("3 start attempts refused");
  const auto done = addRow("done", SensorData::G2, SensorData::UPDATE_COMPLETED_AND_REBOOTED);
  const auto timedOut = addRow("timed-out", SensorData::G2, SensorData::UPDATE_TIMEOUT_ERROR);
  timedOut->setRunReason("progress status 2 (NOT_CONNECTED) after 99 %");
  // Stop twice left it; its run (3, ended) still holds it.
  const auto abandoned = addRow("abandoned", SensorData::G2, SensorData::UPDATE_CANCELED);
  // Marked abandoned, with a run reason and a hold by run 3. Its reason is expected to add "may
  // still be flashing" and "held by run 3".
  abandoned->setAbandoned(true);
  abandoned->setRunReason("abandoned at 40 %");
  abandoned->setHeldBy(tolvane::Hold{3, "ana", {}, false}, false);
  const auto stalled = addRow("stalled", SensorData::G2, SensorData::UPDATE_TIMEOUT_ERROR);
  stalled->setRunReason("no answer from the sensor library for 600 s");
  stalled->setHeldBy(tolvane::Hold{4, "ana", {}, false}, true);
  // One pass recomputes the reasons, greying and row colours that the table below reads back.
  openFirmware(SensorData::G2);

  // Both colours come from the grid's theme. The asserts require them to differ from each other
  // and from normal text, or the colour checks below could pass by accident.
  const wxColour error = themeErrorColour(*grid);
  const wxColour warning = themeWarningColour(*grid);
  ASSERT_NE(error, normalText());
  ASSERT_NE(warning, normalText());
  ASSERT_NE(warning, error);
  // Rows follow the addRow order. A failed G3 row is grey and shows the family mismatch instead of
  // its run reason. The rebooted row asks for a new discovery in normal colour. Timed-out,
  // abandoned and stalled rows get the warning colour and "may still be flashing", plus the
  // holding run where there is one.
  const struct {
    int row;
    const char* reason;
    wxColour colour;
  } rows[] = {
      {0, "", normalText()},
      {1, "the firmware is for G2 sensors, this is a G3 sensor", greyText()},
      {2, "progress status 2 (NOT_CONNECTED) after 40 %", error},
      // What keeps it from a tick comes before what its last run said.
      {3, "the firmware is for G2 sensors, this is a G3 sensor", greyText()},
      {4, "discover again before another update", normalText()},
      {5, "progress status 2 (NOT_CONNECTED) after 99 %; may still be flashing", warning},
      {6, "abandoned at 40 %; may still be flashing, held by run 3", warning},
      {7, "no answer from the sensor library for 600 s; may still be flashing, held by run 4", warning},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(grid->GetCellValue(r.row, Col::COL_REASON), r.reason) << r.row;
    // The ID column shows each record's own id, so row and record can be matched by eye.
    EXPECT_EQ(grid->GetCellValue(r.row, Col::COL_ID), frame->table()->GetSensor(r.row)->id());
    EXPECT_EQ(frame->rowTooltipText(r.row), r.reason) << r.row;
    // The reference returned here is dropped at once; each attribute fetched in this loop is
    // DecRef'd exactly once.
    wxGridCellAttr* attr = grid->GetOrCreateCellAttr(r.row, Col::COL_STATUS_STR);
    attr->DecRef();
    // The table is asked with Any for the attribute it supplies for the status cell; its text
    // colour is what the check compares.
    wxGridCellAttr* drawn = grid->GetTable()->GetAttr(r.row, Col::COL_STATUS_STR, wxGridCellAttr::Any);
    ASSERT_NE(drawn, nullptr);
    EXPECT_EQ(drawn->GetTextColour(), r.colour) << r.row;
    drawn->DecRef();
  }

  // The tooltip follows the mouse from row to row.
  wxWindow* cells = grid->GetGridWindow();
  // Sends a motion event to the grid's cell window at a point 2 pixels inside the row's model
  // cell, converted to scrolled coordinates. The window's tooltip text is then read back.
  const auto hover = [&](int row) {
    const wxRect rect = grid->CellToRect(row, Col::COL_MODEL);
    wxMouseEvent motion(wxEVT_MOTION);
    motion.SetPosition(grid->CalcScrolledPosition(rect.GetPosition()) + wxPoint(2, 2));
    motion.SetEventObject(cells);
    cells->GetEventHandler()->ProcessEvent(motion);
    return cells->GetToolTipText();
  };
  EXPECT_EQ(hover(2), "progress status 2 (NOT_CONNECTED) after 40 %");
  // Row 0 has no reason, so moving onto it clears the tooltip left by row 2.
  EXPECT_EQ(hover(0), "");
  EXPECT_EQ(hover(1), "the firmware is for G2 sensors, this is a G3 sensor");
}

// A sensor that another live run holds (asked of the store at the click)
// cannot be ticked, says who holds it, and is left out of Select all.
TEST_F(MainFrameTest, ARowHeldByAnotherRunCannotBeTickedAndSaysWhy) {
  // Both rows are G2 and connected, so only the hold set up below can keep "taken" from a tick.
  const auto free = addRow("free", SensorData::G2);
  const auto taken = addRow("taken", SensorData::G2);
  openFirmware(SensorData::G2);

  // other receives the number and store of the run that holds "taken"; both are used to check the
  // reason and to release the hold.
  OtherRunHold other;
  ASSERT_NO_FATAL_FAILURE(holdInAnotherRun(frame->userDataDir().utf8_string(), {"taken", "serial-taken"}, other));
  const std::int64_t number = other.number;

  // The click asks the store at that moment, finds the hold and leaves the tick off. The reason
  // then starts with the holding run's number.
  EXPECT_FALSE(sendGridEvent(wxEVT_GRID_CELL_LEFT_CLICK, 1, Col::COL_UPDATE));
  EXPECT_FALSE(taken->update());
  const wxString reason = frame->sensorGrid->GetCellValue(1, Col::COL_REASON);
  // Only the prefix up to "(" is compared; what follows it is not checked.
  EXPECT_TRUE(reason.StartsWith(wxString::Format("held by run %lld (", static_cast<long long>(number))))
      << reason;
  // A held row is greyed like an incompatible one.
  EXPECT_EQ(textColour(1, Col::COL_SERIAL), greyText());
  // Select all ticks the free row and passes over the held one.
  sendMenu(frame->selectAllMenuItem);
  EXPECT_TRUE(free->update());
  EXPECT_FALSE(taken->update());

  // Once the other run lets go, the row can be ticked again.
  ASSERT_EQ(other.store->release(number, 0), std::nullopt);
  // The same click now finds no hold, so it ticks the row and clears its reason.
  EXPECT_FALSE(sendGridEvent(wxEVT_GRID_CELL_LEFT_CLICK, 1, Col::COL_UPDATE));
  EXPECT_TRUE(taken->update());
  EXPECT_EQ(frame->sensorGrid->GetCellValue(1, Col::COL_REASON), "");
}

// Another run holds a sensor: its row says so as soon as discovery lists
// it, and the window follows that run's holds while it is idle, so the row
// can be ticked once the other run lets go, without a click to ask.
TEST_F(MainFrameTest, AHoldShowsWhenDiscoveryListsTheRowAndIsFollowedWhileTheOtherRunGoes) {
  OtherRunHold other;
  ASSERT_NO_FATAL_FAILURE(holdInAnotherRun(frame->userDataDir().utf8_string(), {"taken", "SN-7"}, other));
  // A 50 ms refresh keeps the waits below short once following starts.
  frame->storeClient().setHoldsRefreshInterval(std::chrono::milliseconds(50));
  openFirmware(SensorData::G2);
  // With a discovery under way, the window must not follow holds yet.
  frame->m_discoveryInProgress = true;
  frame->updateWidgetsEnabled();

  // As the discovery worker lists a sensor: its ID first, then the rest.
  auto record = std::make_shared<SensorData>();
  record->setId("taken");
  record->setStatus(SensorData::CONNECTING);
  // The events are only queued, and record is shared, so when they are handled the record already
  // carries its serial and CONNECTED.
  wxQueueEvent(frame, new SensorCreatedEvent(record));
  record->setStatus(SensorData::CONNECTED);
  record->setQueriedDetails("SN-7", "QVR305", "2.4.1", SensorData::G2);
  wxQueueEvent(frame, new SensorStatusChangedEvent(record));
  const wxString held = wxString::Format("held by run %lld (", static_cast<long long>(other.number));
  // Waits up to ten seconds for the queued events and the store lookup to reach the Reason cell.
  EXPECT_TRUE(waitUntil([&] { return frame->sensorGrid->GetCellValue(0, Col::COL_REASON).StartsWith(held); },
                        std::chrono::seconds(10)))
      << frame->sensorGrid->GetCellValue(0, Col::COL_REASON);
  EXPECT_TRUE(frame->discoveryUnderWay()) << "said before the discovery ended";
  EXPECT_FALSE(frame->storeClient().followingHolds()) << "no following while discovery runs";

  // Ending the discovery makes the window idle, and only then does it start following the other
  // run's holds.
  wxQueueEvent(frame, new SensorDiscoveryFinishedEvent(1));
  ASSERT_TRUE(waitUntil([&] { return !frame->discoveryUnderWay(); }, std::chrono::seconds(10)));
  EXPECT_TRUE(frame->sensorGrid->GetCellValue(0, Col::COL_REASON).StartsWith(held));
  // A held row is greyed, so the Select all below leaves it unticked.
  EXPECT_EQ(textColour(0, Col::COL_SERIAL), greyText());
  EXPECT_TRUE(frame->storeClient().followingHolds());
  sendMenu(frame->selectAllMenuItem);
  EXPECT_FALSE(record->update());

  // The other run lets go: the row follows, and the window stops asking.
  ASSERT_EQ(other.store->release(other.number, 0), std::nullopt);
  // The periodic refresh, not a click, must notice the release and clear the reason.
  EXPECT_TRUE(waitUntil([&] { return frame->sensorGrid->GetCellValue(0, Col::COL_REASON).empty(); },
                        std::chrono::seconds(10)));
  // With no row held any longer, following stops.
  EXPECT_FALSE(frame->storeClient().followingHolds());
  sendMenu(frame->selectAllMenuItem);
  EXPECT_TRUE(record->update());
}

// A run that no longer runs but holds a sensor that was flashing (here cut
// off; after Stop twice, ended) can be released from the row's menu, after
// a question that names the risk and defaults to Cancel; a live run's hold
// cannot.
TEST_F(MainFrameTest, ARowHeldByARunThatNoLongerRunsCanBeReleasedFromItsMenu) {
  const auto taken = addRow("taken", SensorData::G2);
  openFirmware(SensorData::G2);
  OtherRunHold other;
  ASSERT_NO_FATAL_FAILURE(holdInAnotherRun(frame->userDataDir().utf8_string(), {"taken", "serial-taken"}, other));
  const std::int64_t number = other.number;
  // Builds the row's context menu afresh and returns its labels without mnemonics, so each call
  // sees the menu as it would be shown then.
  const auto menuLabels = [&] {
    std::vector<wxString> labels;
    const auto menu = frame->rowMenu(0);
    for (const wxMenuItem* item : menu->GetMenuItems()) labels.push_back(item->GetItemLabelText());
    return labels;
  };
  // Asks the store for the record's holder now, instead of waiting for a periodic refresh.
  frame->storeClient().refreshHolds({taken});
  ASSERT_TRUE(taken->heldBy());
  // While the other run is still live, its hold cannot be released, so only the history item
  // appears.
  EXPECT_EQ(menuLabels(), std::vector<wxString>{"Sensor history..."}) << "the other run still runs";

  // It was flashing the sensor when it was cut off.
  ASSERT_EQ(other.store->recordSensor(number, 0, tolvane::SensorPhase::Updating, 40, other.report.sensors[0],
                                      tolvane::Durability::Full),
            std::nullopt);
  // Resetting the other run's store cuts that run off. Its hold and the Updating phase at 40 %
  // stay recorded, so after a refresh the menu offers Release....
  other.store.reset();
  frame->storeClient().refreshHolds({taken});
  // The menu is read from state that this pass and the refresh keep current.
  frame->updateWidgetsEnabled();
  ASSERT_TRUE(taken->heldBy());
  EXPECT_EQ(menuLabels(), (std::vector<wxString>{"Sensor history...", "Release..."}));
  // DialogCatcher answers the one expected message box with the given button and records what was
  // shown. The menu item's event is sent directly, as picking it would send it.
  const auto release = [&](int answer) {
    DialogCatcher dialogs(answer);
    const auto menu = frame->rowMenu(0);
    menu->SendEvent(menu->FindItem("Release..."));
    EXPECT_EQ(dialogs.seen.size(), 1u);
    return dialogs.seen.empty() ? DialogCatcher::Seen{} : dialogs.seen[0];
  };

  // Cancel must show the question that names the run, and must change nothing.
  const auto refused = release(wxID_CANCEL);
  EXPECT_EQ(refused.message,
            wxString::Format("Release sensor taken and the other sensors run %lld holds?", static_cast<long long>(number)));
  EXPECT_TRUE(refused.style & wxCANCEL_DEFAULT) << "Return does not release";
  // Lets pending work run before the store is asked again, so the unchanged hold is checked after
  // any follow-up.
  flushEvents();
  frame->storeClient().refreshHolds({taken});
  EXPECT_TRUE(taken->heldBy()) << "Cancel releases nothing";

  // The window's printed lines are captured to count the release line.
  CapturedStdout captured;
  release(wxID_OK);
  // The record's holder is polled until it clears, instead of being checked at once.
  ASSERT_TRUE(waitUntil([&] { return !taken->heldBy(); }, std::chrono::seconds(10)));
  // Exactly one line names the count and the run number that was released.
  EXPECT_EQ(countOf(captured.windowLines(), "Released 1 sensor held by run " + std::to_string(number)), 1);
  // Once released, the row takes a tick again, and its menu falls back to the history item alone.
  sendGridEvent(wxEVT_GRID_CELL_LEFT_CLICK, 0, Col::COL_UPDATE);
  EXPECT_TRUE(taken->update());
  EXPECT_EQ(menuLabels(), std::vector<wxString>{"Sensor history..."});
}

// Ctrl+H (and the row's menu) act on the current row; a click on a row,
// which ticks it, also makes it current.
TEST_F(MainFrameTest, AClickMakesItsRowCurrentSoCtrlHOpensThatRowsHistory) {
  addRow("a", SensorData::G2);
  addRow("b", SensorData::G2);
  addRow("c", SensorData::G2);
  openFirmware(SensorData::G2);
  // The cursor starts on row 0, so a move caused by the click is visible.
  frame->sensorGrid->SetGridCursor(0, Col::COL_SERIAL);
  // Sends Ctrl+H to the grid's handler and returns the title of the history dialog it opened, or
  // an empty string when none is open.
  const auto ctrlH = [&] {
    wxKeyEvent key(wxEVT_KEY_DOWN);
    key.m_keyCode = 'H';
    key.m_controlDown = true;
    frame->sensorGrid->GetEventHandler()->ProcessEvent(key);
    return frame->storeClient().recordDialog() ? frame->storeClient().recordDialog()->GetTitle() : wxString();
  };

  // A click in the model column both ticks row 2 and makes it current, and leaves no row selection
  // behind.
  EXPECT_FALSE(sendGridEvent(wxEVT_GRID_CELL_LEFT_CLICK, 2, Col::COL_MODEL));
  EXPECT_TRUE(frame->table()->GetSensor(2)->update());
  EXPECT_EQ(frame->sensorGrid->GetGridCursorRow(), 2);
  EXPECT_FALSE(frame->sensorGrid->IsSelection());
  EXPECT_EQ(ctrlH(), "History of sensor serial-c (c)");

  // Also a click that changes no tick (a run is under way).
  WindowRunProbe::setUpdating(frame->windowRun(), true);
  // During a run the click changes no tick but still moves the cursor to row 1, so Ctrl+H opens
  // b's history.
  sendGridEvent(wxEVT_GRID_CELL_LEFT_CLICK, 1, Col::COL_UPDATE);
  WindowRunProbe::setUpdating(frame->windowRun(), false);
  EXPECT_FALSE(frame->table()->GetSensor(1)->update());
  EXPECT_EQ(ctrlH(), "History of sensor serial-b (b)");
}

// The Apply tool's tooltip and the menu item's help say why Apply is
// disabled, or which ticked rows a run would leave out.
TEST_F(MainFrameTest, ApplyUpdatesSaysWhyItIsDisabledAndWhichTickedRowsARunLeavesOut) {
  // Returns the note after the first line of the Apply tool's short help. It also checks that the
  // menu item's help is its fixed prefix followed by the same note.
  const auto note = [&] {
    const wxString tool = frame->toolBar->FindById(frame->applyUpdatesToolId)->GetShortHelp();
    EXPECT_TRUE(tool.StartsWith("Upload firmware to selected sensors\n")) << tool;
    EXPECT_EQ(frame->applyUpdatesMenuItem->GetHelp(), "Upload firmware to sensor. " + tool.AfterFirst('\n'));
    return tool.AfterFirst('\n');
  };
  // The notes follow updateWidgetsEnabled's order: no file, then no discovery yet, then a
  // discovery under way.
  EXPECT_EQ(note(), "Open a firmware file first.");
  frame->m_currentFirmwareFileName = "/fw/fw.bin";
  frame->m_currentFirmwareFamily = SensorData::G2;
  frame->updateWidgetsEnabled();
  EXPECT_EQ(note(), "Discover the sensors first.");
  frame->m_discoveryInProgress = true;
  frame->updateWidgetsEnabled();
  EXPECT_EQ(note(), "Wait for the discovery to finish.");
  frame->m_discoveryInProgress = false;

  // done-1, done-2 and dropped are ticked but ineligible, and free (row 3) is eligible but
  // unticked. Rows with the same reason are joined by commas, and groups by semicolons.
  const auto done1 = addRow("done-1", SensorData::G2, SensorData::UPDATE_COMPLETED_AND_REBOOTED, true);
  const auto done2 = addRow("done-2", SensorData::G2, SensorData::UPDATE_COMPLETED_AND_REBOOTED, true);
  const auto dropped = addRow("dropped", SensorData::G2, SensorData::DISCONNECTED, true);
  addRow("free", SensorData::G2);
  openFirmware(SensorData::G2);
  EXPECT_FALSE(frame->applyUpdatesMenuItem->IsEnabled());
  EXPECT_EQ(note(),
            "No ticked sensor can be updated: done-1, done-2 (completed; discover again before another update); "
            "dropped (not connected).");

  // Ticking free enables Apply. The note then counts one ticked sensor and still names the rows a
  // run would leave out.
  sendGridEvent(wxEVT_GRID_CELL_LEFT_CLICK, 3, Col::COL_UPDATE);
  EXPECT_TRUE(frame->applyUpdatesMenuItem->IsEnabled());
  EXPECT_EQ(note(),
            "Updates 1 ticked sensor. Leaves out done-1, done-2 (completed; discover again before another update); "
            "dropped (not connected).");
  // Once the excluded rows lose their ticks, the "Leaves out" part goes.
  for (const auto& row : {done1, done2, dropped}) row->setUpdate(false);
  frame->updateWidgetsEnabled();
  EXPECT_EQ(note(), "Updates 1 ticked sensor.");
  // A second click on row 3 unticks free, leaving no tick at all.
  sendGridEvent(wxEVT_GRID_CELL_LEFT_CLICK, 3, Col::COL_UPDATE);
  EXPECT_EQ(note(), "Tick the sensors to update.");
  // A run under way takes precedence over the tick state in the note.
  WindowRunProbe::setUpdating(frame->windowRun(), true);
  frame->updateWidgetsEnabled();
  EXPECT_EQ(note(), "Wait for the run under way to end.");
  WindowRunProbe::setUpdating(frame->windowRun(), false);
}

TEST_F(MainFrameTest, SelectAllWithEveryRowGreyedTicksNothing) {
  const auto a = addRow("a", SensorData::G2);
  const auto b = addRow("b", SensorData::G2);
  // G3 firmware greys both G2 rows, so Select all finds none to tick and the queue stays empty.
  openFirmware(SensorData::G3);
  sendMenu(frame->selectAllMenuItem);
  EXPECT_FALSE(a->update());
  EXPECT_FALSE(b->update());
  EXPECT_FALSE(frame->applyUpdatesMenuItem->IsEnabled());
}

TEST_F(MainFrameTest, ClickAnywhereInAnEnabledRowTogglesItsTick) {
  const auto enabled = addRow("enabled", SensorData::G2);
  const auto greyed = addRow("greyed", SensorData::G3);
  openFirmware(SensorData::G2);
  ASSERT_FALSE(frame->applyUpdatesMenuItem->IsEnabled());

  // A row selection made before the click must be cleared by it.
  frame->sensorGrid->SelectRow(1);
  ASSERT_TRUE(frame->sensorGrid->IsSelection());
  // A click in any column of an enabled row toggles its tick, here in the firmware column.
  EXPECT_FALSE(sendGridEvent(wxEVT_GRID_CELL_LEFT_CLICK, 0, Col::COL_CURRENT_FW))
      << "the grid's own click handling must not run";
  EXPECT_TRUE(enabled->update());
  EXPECT_FALSE(frame->sensorGrid->IsSelection());
  EXPECT_TRUE(frame->applyUpdatesMenuItem->IsEnabled());

  // A second click, now in the tick column, toggles the tick back off.
  EXPECT_FALSE(sendGridEvent(wxEVT_GRID_CELL_LEFT_CLICK, 0, Col::COL_UPDATE));
  EXPECT_FALSE(enabled->update());
  EXPECT_FALSE(frame->applyUpdatesMenuItem->IsEnabled());

  // Row 1 is greyed, and rows 2 and -1 lie outside the table. Each click is still consumed and
  // changes nothing.
  for (int row : {1, 2, -1}) {
    EXPECT_FALSE(sendGridEvent(wxEVT_GRID_CELL_LEFT_CLICK, row, Col::COL_UPDATE));
  }
  EXPECT_FALSE(greyed->update());
  EXPECT_FALSE(enabled->update());
}

TEST_F(MainFrameTest, ClicksChangeNothingDuringAnUpdateRunButWorkDuringDiscovery) {
  // A queued row keeps its tick during the run; neither click below may change a tick.
  const auto ticked = addRow("ticked", SensorData::G2, SensorData::QUEUED_FOR_UPDATE, true);
  const auto unticked = addRow("unticked", SensorData::G2);
  openFirmware(SensorData::G2);
  WindowRunProbe::setUpdating(frame->windowRun(), true);
  frame->updateWidgetsEnabled();
  EXPECT_FALSE(sendGridEvent(wxEVT_GRID_CELL_LEFT_CLICK, 0, Col::COL_UPDATE));
  EXPECT_FALSE(sendGridEvent(wxEVT_GRID_CELL_LEFT_CLICK, 1, Col::COL_UPDATE));
  EXPECT_TRUE(ticked->update());
  EXPECT_FALSE(unticked->update());

  // During a discovery a click still ticks, and the pass that follows enables
  // compatible rows that discovery has not finished querying.
  WindowRunProbe::setUpdating(frame->windowRun(), false);
  // The discovery flag is set directly, without a pass, so the pass seen below is the one the
  // click triggers.
  frame->m_discoveryInProgress = true;
  // Added disabled, as discovery lists a row before querying it.
  const auto querying =
      addRow("querying", SensorData::Unknown, SensorData::CONNECTING, false, false);
  // The click ticks row 1. The pass after it enables the querying row, which is Unknown and so not
  // greyed by G2 firmware. It also turns every command off because a discovery is under way.
  EXPECT_FALSE(sendGridEvent(wxEVT_GRID_CELL_LEFT_CLICK, 1, Col::COL_SERIAL));
  EXPECT_TRUE(unticked->update());
  EXPECT_TRUE(querying->isEnabled());
  EXPECT_EQ(commands(), (Commands{false, false, false, false, false}));
}

TEST_F(MainFrameTest, MovingTheCurrentCellClearsTheSelectionWithoutVeto) {
  addRow("a", SensorData::G2);
  addRow("b", SensorData::G2);
  frame->sensorGrid->SelectRow(0);
  ASSERT_TRUE(frame->sensorGrid->IsSelection());
  // Selecting a cell elsewhere is allowed, not vetoed, and drops the row selection.
  sendGridEvent(wxEVT_GRID_SELECT_CELL, 1, Col::COL_MODEL);
  EXPECT_TRUE(lastEventAllowed);
  EXPECT_FALSE(frame->sensorGrid->IsSelection());
}

// Number of `_Close` lines in the simulator's call trace.
int closeCalls(const std::string& trace) {
  // A missing trace file gives a stream that reads nothing, so the count is then 0.
  std::ifstream in(trace);
  int count = 0;
  // Only lines that are exactly "_Close" count.
  for (std::string line; std::getline(in, line);) count += line == "_Close" ? 1 : 0;
  return count;
}

TEST_F(MainFrameTest, QuitIsRefusedDuringAnUpdateAndClosesTheLibraryOtherwise) {
  const std::string trace = testHomeDir() + "/quit-trace.txt";
  // The simulator writes its call trace to the file this variable names. The final 1 replaces any
  // value left in the environment.
  setenv("QUARN_SIM_TRACE", trace.c_str(), 1);
  ASSERT_TRUE(zsdk::discover(0, 1000).has_value());  // opens the library; the trace starts
  // Closes counted before the frame is involved form the baseline for both checks below.
  const int closesBefore = closeCalls(trace);

  // A G2 row mid-update with a run flagged as under way: the state in which quitting must be
  // refused.
  addRow("busy", SensorData::G2, SensorData::UPDATING);
  openFirmware(SensorData::G2);
  WindowRunProbe::setUpdating(frame->windowRun(), true);
  frame->updateWidgetsEnabled();
  EXPECT_FALSE(frame->quitMenuItem->IsEnabled()) << "only the close button reaches the refusal";

  {
    // Catches the refusal box so nothing waits for a user. Standard output is captured as well, to
    // check the printed line.
    DialogCatcher dialogs;
    ::testing::internal::CaptureStdout();
    // Close returns false because the frame's close handler refuses while a run updates. The frame
    // is not scheduled for deletion.
    const bool closed = frame->Close();
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_FALSE(closed);
    EXPECT_FALSE(wxTheApp->IsScheduledForDestruction(frame));
    EXPECT_NE(out.find("Can't quit when firmware updating is in progress. Wait until updating "
                       "is completed.\n"),
              std::string::npos)
        << out;
    ASSERT_EQ(dialogs.seen.size(), 1u);
    EXPECT_EQ(dialogs.seen[0].message,
              "Cannot quit while firmware update is in progress. Wait until update has completed.");
    EXPECT_EQ(dialogs.seen[0].caption, "Firmware update in progress");
    EXPECT_TRUE(dialogs.seen[0].style & wxICON_EXCLAMATION);
    EXPECT_TRUE(dialogs.seen[0].style & wxOK);
  }
  // The library was not closed during the refusal.
  EXPECT_EQ(closeCalls(trace), closesBefore) << "the library stays open while updating";
  EXPECT_TRUE(frame->windowRun().isUpdating());

  WindowRunProbe::setUpdating(frame->windowRun(), false);
  frame->updateWidgetsEnabled();
  // With the run over, Quit closes the window, schedules it for deletion and closes the library
  // exactly once.
  sendMenu(frame->quitMenuItem);
  EXPECT_TRUE(wxTheApp->IsScheduledForDestruction(frame));
  EXPECT_EQ(closeCalls(trace), closesBefore + 1);
  unsetenv("QUARN_SIM_TRACE");
}

TEST_F(MainFrameTest, CloseButtonQuitsWhenNoUpdateRuns) {
  // With nothing updating, closing the window shows no dialog at all.
  DialogCatcher dialogs;
  EXPECT_TRUE(frame->Close());
  EXPECT_TRUE(wxTheApp->IsScheduledForDestruction(frame));
  EXPECT_TRUE(dialogs.seen.empty());
}

TEST_F(MainFrameTest, AboutBoxShowsNameVersionAndTheLargeIcon) {
  const wxAboutDialogInfo info = frame->aboutInfo();
  EXPECT_EQ(info.GetName(), "Tolvane");
  EXPECT_EQ(info.GetVersion(), "1.1.0");
  EXPECT_EQ(info.GetDescription(), "Update Zelmaro sensor firmware");
  EXPECT_EQ(info.GetCopyright(), wxString(tolvane::ABOUT_COPYRIGHT));
  EXPECT_EQ(info.GetWebSiteURL(), tolvane::ABOUT_WEB_SITE);
  ASSERT_TRUE(info.HasIcon());
  // The about box takes the 64 by 64 icon, not the smaller window icon.
  EXPECT_EQ(info.GetIcon().GetWidth(), 64);
  EXPECT_EQ(info.GetIcon().GetHeight(), 64);
}

TEST_F(MainFrameTest, DiscoveryEventsReachTheWindow) {
  // Marks a discovery as under way, as starting one would, so the events below arrive in that
  // state.
  frame->m_discoveryInProgress = true;
  frame->updateWidgetsEnabled();
  // Events are queued and then drained by flushEvents, so the handlers run the way they would for
  // events from the discovery worker.
  wxQueueEvent(frame, new SensorsDiscoveredEvent(3));
  flushEvents();
  EXPECT_EQ(frame->statusBar->GetStatusText(0), "Discovered 3 sensors, querying status...");

  auto record = std::make_shared<SensorData>();
  record->setId("zq-305-0001");
  record->setStatus(SensorData::CONNECTING);
  wxQueueEvent(frame, new SensorCreatedEvent(record));
  wxQueueEvent(frame, new SensorStatusChangedEvent(record));
  flushEvents();
  // The created event adds the record itself as a row, and the status event refreshes its status
  // text.
  ASSERT_EQ(frame->sensorGrid->GetNumberRows(), 1);
  EXPECT_EQ(frame->table()->GetSensor(0), record);
  EXPECT_EQ(frame->sensorGrid->GetCellValue(0, Col::COL_STATUS_STR), "Connecting...");

  // The finished event with a count of 1 ends the discovery and clears m_mustRunDiscovery. With no
  // firmware open, the commands return to case B.
  wxQueueEvent(frame, new SensorDiscoveryFinishedEvent(1));
  flushEvents();
  EXPECT_EQ(frame->statusBar->GetStatusText(0), "Discovered 1 sensor");
  EXPECT_FALSE(frame->discoveryUnderWay());
  EXPECT_FALSE(frame->m_mustRunDiscovery);
  EXPECT_EQ(commands(), (Commands{true, true, true, true, false}));
}

// The grid learns of every row change, and only of real ones.
TEST_F(MainFrameTest, TableKeepsTheGridInStep) {
  wxGrid* grid = frame->sensorGrid;
  SensorFwuGridTable* table = frame->table();
  // A null sensor is ignored, and Clear on an empty table leaves the grid at zero rows.
  table->AddSensor(nullptr);
  table->Clear();
  EXPECT_EQ(grid->GetNumberRows(), 0);

  addRow("a", SensorData::G2);
  addRow("b", SensorData::G2);
  addRow("c", SensorData::G2);
  EXPECT_EQ(grid->GetNumberRows(), 3);
  // After the rows are added, no update batch is left open on the grid.
  EXPECT_EQ(grid->GetBatchCount(), 0);

  // Out-of-range indices and a null sensor change nothing; the grid keeps its three rows.
  table->DeleteSensor(-1);
  table->DeleteSensor(3);
  table->AddSensor(nullptr);
  EXPECT_EQ(grid->GetNumberRows(), 3);

  // Deleting row 1 removes b, and c moves up into row 1.
  table->DeleteSensor(1);
  EXPECT_EQ(grid->GetNumberRows(), 2);
  EXPECT_EQ(grid->GetCellValue(1, Col::COL_SERIAL), "serial-c");
  EXPECT_EQ(grid->GetBatchCount(), 0);

  table->Clear();
  EXPECT_EQ(grid->GetNumberRows(), 0);
  EXPECT_EQ(grid->GetBatchCount(), 0);
}

// The built program: the binding's load line first, then the home folder;
// with TOLVANE_EXIT_WHEN_IDLE it quits by itself with status 0.
TEST(TolvaneProgramTest, StartsWithTheLoadLineAndQuitsCleanly) {
  // The test entry runs through the shell with standard error dropped, so out holds standard
  // output only.
  const std::string command =
      std::string("TOLVANE_EXIT_WHEN_IDLE=1 '") + TOLVANE_TEST_ENTRY + "' 2>/dev/null";
  // runShellCommand returns the exit status and the captured output as a pair.
  const auto [exitStatus, out] = runShellCommand(command);
  EXPECT_EQ(exitStatus, 0) << out;

  std::istringstream lines(out);
  std::string first;
  std::string second;
  std::getline(lines, first);
  std::getline(lines, second);
  // The library's load line must come first and the home-folder line second, before any other
  // output.
  EXPECT_EQ(first, "[pyZsdk] Library loaded: libquarn.so");
  EXPECT_EQ(second, std::string("Application home folder: ") + TOLVANE_TEST_APP_DIR);
  EXPECT_NE(out.find("Tolvane idle after start-up\n"), std::string::npos) << out;
  // No "not implemented" message may appear anywhere in the output.
  EXPECT_EQ(out.find("not implemented"), std::string::npos) << out;
}

// --help and --version need neither a display nor the sensor library: they
// answer on standard output alone, without the library's load line.
TEST(TolvaneProgramTest, HelpAndVersionAnswerWithoutADisplay) {
  // Unsets both display variables so the program cannot reach a display. Standard error is
  // dropped, so only standard output is compared.
  const auto run = [](const char* option) {
    return runShellCommand(std::string("env -u DISPLAY -u WAYLAND_DISPLAY '") + TOLVANE_EXE +
                           "' " + option + " 2>/dev/null");
  };
  const auto [versionStatus, version] = run("--version");
  EXPECT_EQ(versionStatus, 0);
  EXPECT_EQ(version, std::string("tolvane ") + tolvane::APP_VERSION + "\n");

  const auto [helpStatus, help] = run("--help");
  EXPECT_EQ(helpStatus, 0) << help;
  // rfind with position 0 can only match at the start, so this checks that the help text begins
  // with the usage line.
  EXPECT_EQ(help.rfind("Usage: tolvane [FIRMWARE_FILE]\n", 0), 0u) << help;
  for (const char* text : {"  --help ", "  --version ", "tolvane-cli"}) {
    EXPECT_NE(help.find(text), std::string::npos) << text << " in\n" << help;
  }
  // The library's load line must be absent, since these options must not load the library.
  EXPECT_EQ(help.find("[pyZsdk]"), std::string::npos) << help;
}

// Over ssh without a display: one line on standard error and status 1,
// before GTK (which would end in a trace trap) or the library is touched.
// An empty variable counts as none.
TEST(TolvaneProgramTest, WithoutADisplaySaysSoInOneLineAndExitsOne) {
  // An unset variable and an empty one must give the same refusal. 2>&1 merges standard error into
  // the capture, so the single line is compared whole.
  for (const char* env : {"env -u DISPLAY -u WAYLAND_DISPLAY", "env DISPLAY= WAYLAND_DISPLAY="}) {
    const auto [status, out] =
        runShellCommand(std::string(env) + " '" + TOLVANE_EXE + "' fw.bin 2>&1");
    EXPECT_EQ(status, 1) << env << "\n" << out;
    EXPECT_EQ(out, std::string(tolvane::NO_DISPLAY_LINE) + "\n") << env;
  }
}

// The shipped program carries no test hooks: the variables that the test
// entry reads are not even named in it.
TEST(TolvaneProgramTest, TheShippedProgramReadsNoTestVariables) {
  std::ifstream in(TOLVANE_EXE, std::ios::binary);
  ASSERT_TRUE(in) << TOLVANE_EXE;
  // Reads the whole binary into one string so a plain substring search covers every byte.
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (const char* name : {"TOLVANE_EXIT_WHEN_IDLE", "TOLVANE_DISCOVER_AT_START"}) {
    EXPECT_EQ(bytes.find(name), std::string::npos) << name;
  }
  std::ifstream entry(TOLVANE_TEST_ENTRY, std::ios::binary);
  const std::string entryBytes((std::istreambuf_iterator<char>(entry)), std::istreambuf_iterator<char>());
  // The same search over the test entry must find the name there, so the search would find it in
  // the shipped program if it were present.
  EXPECT_NE(entryBytes.find("TOLVANE_EXIT_WHEN_IDLE"), std::string::npos) << "the check finds a name where one is";
}

}  // namespace

namespace {

// The status cell of an updating row carries a bar of its progress; the
// text colours of the compatibility greying still apply to it.
TEST_F(MainFrameTest, StatusCellsDrawAProgressBarWhileUpdating) {
  auto updating = addRow("u", SensorData::G2, SensorData::UPDATING);
  updating->setUpdateProgress(35);
  auto over = addRow("o", SensorData::G2, SensorData::UPDATING);
  // A progress of 150 is clamped to 100 in the bar percent checked below.
  over->setUpdateProgress(150);
  addRow("q", SensorData::G3, SensorData::QUEUED_FOR_UPDATE);
  // The G3 row is also queued, not updating, so it draws no bar.
  openFirmware(SensorData::G2);  // greys the G3 row, so its cells get attributes of their own

  wxGrid& grid = *frame->sensorGrid;
  EXPECT_EQ(StatusCellRenderer::barPercent(grid, 0), 35);
  EXPECT_EQ(StatusCellRenderer::barPercent(grid, 1), 100);
  // Row 2 is queued and row 3 does not exist; neither yields a bar percent.
  EXPECT_EQ(StatusCellRenderer::barPercent(grid, 2), std::nullopt);
  EXPECT_EQ(StatusCellRenderer::barPercent(grid, 3), std::nullopt);
  // Each status cell in the three rows uses StatusCellRenderer, the greyed row included.
  for (int row = 0; row < 3; ++row) {
    wxGridCellRenderer* renderer = grid.GetCellRenderer(row, Col::COL_STATUS_STR);
    EXPECT_NE(dynamic_cast<StatusCellRenderer*>(renderer), nullptr) << "row " << row;
    renderer->DecRef();
  }
  // The custom renderer keeps the grey text colour that greying set on the row.
  EXPECT_EQ(textColour(2, Col::COL_STATUS_STR), greyText());

  // Drawing it for real, into a bitmap, leaves the bar's colour behind the text.
  wxBitmap bitmap(300, 24);
  wxMemoryDC dc(bitmap);
  wxGridCellAttr* attr = grid.GetOrCreateCellAttr(0, Col::COL_STATUS_STR);
  wxGridCellRenderer* renderer = grid.GetCellRenderer(0, Col::COL_STATUS_STR);
  renderer->Draw(grid, *attr, dc, wxRect(0, 0, 300, 24), 0, Col::COL_STATUS_STR, false);
  wxColour barPixel;
  wxColour emptyPixel;
  // With 35 % of 300 pixels the bar ends at x = 105. So x = 100 lies on the bar and x = 250 does
  // not, and y = 20 lies near the bottom of the 24-pixel cell, below the text.
  dc.GetPixel(100, 20, &barPixel);    // inside the first 35 %, below the text
  dc.GetPixel(250, 20, &emptyPixel);  // beyond it
  // The two pixels are compared as colour strings; they must differ where the bar is drawn.
  EXPECT_NE(barPixel.GetAsString(), emptyPixel.GetAsString());
  // Each reference taken from the grid above is released once.
  renderer->DecRef();
  attr->DecRef();
}

}  // namespace
