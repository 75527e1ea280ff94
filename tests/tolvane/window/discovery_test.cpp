// Discovery through the real worker against simulator scenarios: rows, model
// texts and families, standard output, the status bar at every event, and
// the commands while it runs.
#include <wx/eventfilter.h>

#include <algorithm>
#include <string>
#include <vector>

#include "captured_lines.h"
#include "discovery_events.h"
#include "window_fixture.h"

namespace {

// Every discovery event the window is about to handle, with the status text
// at that moment (the text that the previous event left) and the row count.
class DiscoveryEventLog : public wxEventFilter {
 public:
  // statusBefore and rowsBefore are read in the filter, which runs before the window's handler, so
  // they show the state the previous event left.
  struct Seen {
    std::string event;
    wxString statusBefore;
    int rowsBefore;
  };

  // The log registers itself on construction and removes itself on destruction. Copying is deleted
  // so that each registration has exactly one removal.
  explicit DiscoveryEventLog(TestMainFrame* frame) : m_frame(frame) {
    wxEvtHandler::AddFilter(this);
  }
  ~DiscoveryEventLog() override { wxEvtHandler::RemoveFilter(this); }
  DiscoveryEventLog(const DiscoveryEventLog&) = delete;
  DiscoveryEventLog& operator=(const DiscoveryEventLog&) = delete;

  // Maps the four discovery event types to short names and ignores all other events. Event_Skip
  // lets every event go on to its normal handler, so the log only observes.
  int FilterEvent(wxEvent& event) override {
    const wxEventType type = event.GetEventType();
    const char* name = type == EVT_SENSORS_DISCOVERED_ID          ? "discovered"
                       : type == EVT_SENSOR_CREATED_ID            ? "created"
                       : type == EVT_SENSOR_STATUS_CHANGED_ID     ? "status"
                       : type == EVT_SENSOR_DISCOVERY_FINISHED_ID ? "finished"
                                                                  : nullptr;
    if (name != nullptr) {
      seen.push_back(
          {name, m_frame->statusBar->GetStatusText(0), m_frame->sensorGrid->GetNumberRows()});
    }
    return Event_Skip;
  }

  std::vector<std::string> names() const {
    std::vector<std::string> result;
    for (const auto& s : seen) result.push_back(s.event);
    return result;
  }

  std::vector<Seen> seen;

 private:
  // The filter reads this frame on every discovery event, so the frame must outlive the log.
  TestMainFrame* m_frame;
};

// Enabled state of every command the widget states govern, tools and the
// "..." button included.
struct Commands {
  // A menu item and its tool are kept as separate fields, so a disabled menu item with an enabled
  // tool still shows up as a mismatch.
  bool discover;
  bool discoverTool;
  bool openFirmware;
  bool openFirmwareTool;
  bool openFirmwareButton;
  bool selectAll;
  bool quit;
  bool applyUpdates;
  bool applyUpdatesTool;
  bool operator==(const Commands&) const = default;
};

// Prints the groups as menu/tool(/button), e.g. open=1/1/0 when only the "..." button is off.
void PrintTo(const Commands& c, std::ostream* os) {
  *os << "{discover=" << c.discover << "/" << c.discoverTool << " open=" << c.openFirmware << "/"
      << c.openFirmwareTool << "/" << c.openFirmwareButton << " selectAll=" << c.selectAll
      << " quit=" << c.quit << " apply=" << c.applyUpdates << "/" << c.applyUpdatesTool << "}";
}

class DiscoveryTest : public WindowTest {
 protected:
  // Returns as soon as the handler has run; the worker continues in the background.
  void startDiscovery() {
    wxCommandEvent click(wxEVT_MENU, frame->discoverMenuItem->GetId());
    frame->GetEventHandler()->ProcessEvent(click);
  }

  // Gives the worker up to 20 seconds; false means it was still running at the deadline.
  bool waitForDiscoveryEnd() {
    return waitUntil([&] { return !frame->discoveryUnderWay(); }, std::chrono::seconds(20));
  }

  // The field order here is the order that the positional Commands{...} literals in the tests
  // depend on.
  Commands commands() const {
    const auto* f = frame;
    return {f->discoverMenuItem->IsEnabled(),
            f->toolBar->GetToolEnabled(f->discoverToolId),
            f->openFirmwareMenuItem->IsEnabled(),
            f->toolBar->GetToolEnabled(f->openFirmwareToolId),
            f->openFirmwareButton->IsEnabled(),
            f->selectAllMenuItem->IsEnabled(),
            f->quitMenuItem->IsEnabled(),
            f->applyUpdatesMenuItem->IsEnabled(),
            f->toolBar->GetToolEnabled(f->applyUpdatesToolId)};
  }
};

// The expected table follows the scenario's order. Types 2710 and 7 get model texts but an Unknown
// family. A type of -1 reads as "Not set", while a failed type read gives "N/A".
TEST_F(DiscoveryTest, ModelAndFamilyFollowTheSensorType) {
  useScenario("types", R"({ "sensors": [
    { "id": "t305",  "sensorType": 305 },
    { "id": "t2720", "sensorType": 2720 },
    { "id": "t2710", "sensorType": 2710 },
    { "id": "t7",    "sensorType": 7 },
    { "id": "tnone", "sensorType": -1 },
    { "id": "tfail", "sensorType": 305, "failRegisters": { "sensor_type": 17 } }
  ] })");
  // Capture starts before discovery, so the worker's first line is included.
  CapturedStdout out;
  discover();
  const auto lines = out.windowLines();

  const struct {
    const char* id;
    const char* model;
    SensorData::Family family;
    const char* familyCell;
  } expected[] = {
      {"t305", "QVR305", SensorData::G2, "0"},         {"t2720", "QVR2720", SensorData::G3, "1"},
      {"t2710", "QVR2710", SensorData::Unknown, "-1"}, {"t7", "QVR7", SensorData::Unknown, "-1"},
      {"tnone", "Not set", SensorData::Unknown, "-1"}, {"tfail", "N/A", SensorData::Unknown, "-1"},
  };
  // ASSERT stops the test here, so the loop never reads a row that does not exist.
  ASSERT_EQ(frame->sensorGrid->GetNumberRows(), 6);
  for (int i = 0; i < 6; ++i) {
    const auto& e = expected[i];
    EXPECT_EQ(row(i)->id(), e.id);
    EXPECT_EQ(cell(i, Col::COL_MODEL), e.model) << e.id;
    EXPECT_EQ(row(i)->family(), e.family) << e.id;
    EXPECT_EQ(cell(i, Col::COL_FAMILY), e.familyCell) << e.id;
  }
  // Only the sensor whose type register fails prints this line. Of the G2 and G3 lines, each is
  // printed once, by t305 and t2720 respectively.
  EXPECT_EQ(countOf(lines, "Couldn't get sensor type"), 1);
  EXPECT_EQ(countOf(lines, "G2 sensor discovered"), 1);
  EXPECT_EQ(countOf(lines, "G3 sensor discovered"), 1);
}

TEST_F(DiscoveryTest, RowsShowWhatEachSensorAnswered) {
  useScenario("answers", R"({ "sensors": [
    { "id": "ok",        "serial": "S-0001", "sensorType": 305, "firmwareVersion": "2.4.1" },
    { "id": "refused",   "serial": "S-0002", "sensorType": 305, "refuseConnection": true },
    { "id": "noserial",  "serial": "",       "sensorType": 2720, "firmwareVersion": "3.0.2" },
    { "id": "noversion", "serial": "S-0004", "sensorType": 305,
      "failCalls": { "_GetDeviceVersion": 2 } }
  ] })");
  discover();

  const struct {
    const char* id;
    const char* serial;
    const char* model;
    const char* firmware;
    SensorData::Status status;
    const char* statusText;
  } expected[] = {
      {"ok", "S-0001", "QVR305", "2.4.1", SensorData::CONNECTED, "Connected"},
      // Every read of a sensor that refuses the connection fails.
      {"refused", "Not set", "N/A", "N/A", SensorData::DISCONNECTED, "Disconnected"},
      {"noserial", "Not set", "QVR2720", "3.0.2", SensorData::CONNECTED, "Connected"},
      {"noversion", "S-0004", "QVR305", "N/A", SensorData::CONNECTED, "Connected"},
  };
  ASSERT_EQ(frame->sensorGrid->GetNumberRows(), 4);
  for (int i = 0; i < 4; ++i) {
    const auto& e = expected[i];
    SCOPED_TRACE(e.id);
    EXPECT_EQ(row(i)->id(), e.id);
    EXPECT_EQ(cell(i, Col::COL_SERIAL), e.serial);
    EXPECT_EQ(cell(i, Col::COL_MODEL), e.model);
    EXPECT_EQ(cell(i, Col::COL_CURRENT_FW), e.firmware);
    EXPECT_EQ(row(i)->status(), e.status);
    EXPECT_EQ(cell(i, Col::COL_STATUS_STR), e.statusText);
    EXPECT_EQ(row(i)->updateProgress(), 0);
    // Every row is checked as untouched: no progress and no tick straight after discovery.
    EXPECT_TRUE(row(i)->isEnabled()) << "queried rows are enabled, also a disconnected one";
    EXPECT_FALSE(row(i)->update());
  }

  // The disconnected row is enabled but never eligible for an update: Select
  // all leaves it unticked, and it says why.
  DialogCatcher dialogs;
  // The catcher answers any message box raised while the file is loaded or Select all runs.
  ASSERT_TRUE(frame->setFirmwareFile(firmwareFile("fw.bin")));
  wxCommandEvent selectAll(wxEVT_MENU, frame->selectAllMenuItem->GetId());
  frame->GetEventHandler()->ProcessEvent(selectAll);
  EXPECT_FALSE(row(1)->update());
  EXPECT_EQ(cell(1, Col::COL_REASON), "not connected");
  // The queue holds the same record pointers as the table, so row(1) can be searched for directly.
  const auto& queue = frame->m_sensorsToBeUpdatedList;
  EXPECT_EQ(std::find(queue.begin(), queue.end(), row(1)), queue.end());
  EXPECT_EQ(queue.size(), 2u) << "ok and noversion; noserial is G3";
}

// The list fixes the exact order. The refused sensor prints "Connection failed" and then "Couldn't
// get sensor type", because every read of it fails.
TEST_F(DiscoveryTest, StandardOutputFollowsTheWorkerStepByStep) {
  useScenario("small-fleet", R"({ "sensors": [
    { "id": "first",  "sensorType": 305 },
    { "id": "second", "sensorType": 2720, "refuseConnection": true },
    { "id": "third",  "sensorType": 2720 }
  ] })");
  CapturedStdout out;
  discover();
  const std::vector<std::string> expected{
      "Discovering sensors...",
      "Discovered 3 sensors",
      "Connecting to sensor with ID first...",
      "Connected OK",
      "G2 sensor discovered",
      "Connecting to sensor with ID second...",
      "Connection failed",
      "Couldn't get sensor type",
      "Connecting to sensor with ID third...",
      "Connected OK",
      "G3 sensor discovered",
  };
  EXPECT_EQ(out.windowLines(), expected);
}

// whileQuerying is the status text the discovered event leaves. final is the text after the
// finished event.
TEST_F(DiscoveryTest, StatusBarAtEveryEvent) {
  const struct {
    const char* name;
    const char* scenario;
    int count;
    const char* whileQuerying;  // what the discovered event leaves
    const char* final;
  } cases[] = {
      {"no sensor", R"({ "sensors": [] })", 0, "Discovering sensors...",
       "No sensors found on discovery"},
      {"open fails", R"({ "open": { "fail": true } })", 0, "Discovering sensors...",
       "No sensors found on discovery"},
      {"one sensor", R"({ "sensors": [ { "id": "only" } ] })", 1,
       "Discovered 1 sensor, querying status...", "Discovered 1 sensor"},
      {"three, one refusing",
       R"({ "sensors": [ { "id": "a" }, { "id": "b", "refuseConnection": true }, { "id": "c" } ] })",
       3, "Discovered 3 sensors, querying status...", "Discovered 3 sensors"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    useScenario("status-bar", c.scenario);
    // A new log for each case, made before the click, so it catches that case's first event.
    DiscoveryEventLog events(frame);
    CapturedStdout out;
    startDiscovery();
    // The handler sets this text synchronously, before any worker event arrives.
    EXPECT_EQ(statusText(), "Discovering sensors...");
    ASSERT_TRUE(waitForDiscoveryEnd());
    const auto lines = out.windowLines();

    // For count 3 the expected order is discovered, then created/status/status three times, then
    // finished: 11 events in all.
    std::vector<std::string> order{"discovered"};
    for (int i = 0; i < c.count; ++i) order.insert(order.end(), {"created", "status", "status"});
    order.push_back("finished");
    ASSERT_EQ(events.names(), order);
    EXPECT_EQ(events.seen.front().statusBefore, "Discovering sensors...");
    // From the second event on, each event sees the text the discovered event set; the first event
    // sees the handler's own text.
    for (size_t i = 1; i < events.seen.size(); ++i) {
      EXPECT_EQ(events.seen[i].statusBefore, c.whileQuerying) << "before event " << i;
    }
    // Rows arrive one by one with the created events.
    int rows = 0;
    // For count 1 the row counts seen are 0, 0, 1, 1, 1: a row exists only once its created event
    // has been handled.
    for (const auto& seen : events.seen) {
      EXPECT_EQ(seen.rowsBefore, rows) << "before a " << seen.event << " event";
      rows += seen.event == "created" ? 1 : 0;
    }
    EXPECT_EQ(statusText(), c.final);
    EXPECT_EQ(frame->sensorGrid->GetNumberRows(), c.count);
    // The expected text uses "sensors" for every count, including 0 and 1.
    EXPECT_EQ(countOf(lines, "Discovered " + std::to_string(c.count) + " sensors"), 1)
        << "plural also for one sensor";
    EXPECT_FALSE(frame->m_mustRunDiscovery) << "also when nothing was found";
  }
}

TEST_F(DiscoveryTest, SecondDiscoveryClearsTheGridAtOnceAndCarriesNoTicks) {
  useScenario("two", R"({ "sensors": [ { "id": "a", "sensorType": 305 },
                                         { "id": "b", "sensorType": 305 } ] })");
  discover();
  ASSERT_EQ(frame->sensorGrid->GetNumberRows(), 2);
  // A left click in row 0's serial cell ticks that row, as the assert below confirms.
  wxGridEvent click(frame->sensorGrid->GetId(), wxEVT_GRID_CELL_LEFT_CLICK, frame->sensorGrid, 0,
                    Col::COL_SERIAL);
  frame->sensorGrid->GetEventHandler()->ProcessEvent(click);
  ASSERT_TRUE(row(0)->update());
  // Kept only to compare pointers, so the test can show that the next discovery builds new
  // records.
  const auto oldFirst = row(0);

  // A slow `_Open` keeps the registry empty until the checks below are done.
  useScenario("two-slow", R"({ "open": { "delayMs": 500 },
    "sensors": [ { "id": "a", "sensorType": 305 }, { "id": "b", "sensorType": 305 } ] })");
  startDiscovery();
  // Before the event loop runs again, so before any new row could arrive.
  EXPECT_EQ(frame->sensorGrid->GetNumberRows(), 0);
  EXPECT_EQ(frame->table()->GetNumberRows(), 0);
  EXPECT_TRUE(zsdk::sensorList().empty()) << "the previous handles leave the registry";

  ASSERT_TRUE(waitForDiscoveryEnd());
  ASSERT_EQ(frame->sensorGrid->GetNumberRows(), 2);
  EXPECT_NE(row(0), oldFirst) << "a new record for every discovery";
  EXPECT_FALSE(row(0)->update());
  // Checks the grid table too, not only the record, so a tick cannot linger in the display.
  EXPECT_FALSE(frame->sensorGrid->GetTable()->GetValueAsBool(0, Col::COL_UPDATE))
      << "the grid shows no tick either";
}

TEST_F(DiscoveryTest, CommandsAreDisabledWhileDiscoveryRuns) {
  DialogCatcher dialogs;
  // Setting a firmware file first fills the recent-file entry and enables the file-dependent
  // commands, so that disabling them during discovery can be seen.
  ASSERT_TRUE(frame->setFirmwareFile(firmwareFile("fw.bin")));
  useScenario("slow",
              R"({ "open": { "delayMs": 600 }, "sensors": [ { "id": "a", "sensorType": 305 } ] })");
  // The assert confirms that this position holds the entry for the current file before its enabled
  // state is tested.
  const wxMenuItem* recent = frame->fileMenu->FindItemByPosition(7);
  ASSERT_EQ(recent->GetHelp(), frame->m_currentFirmwareFileName);

  startDiscovery();
  EXPECT_TRUE(frame->discoveryUnderWay());
  // Commands{} is all false: every governed command is off while discovery runs.
  EXPECT_EQ(commands(), (Commands{}));
  EXPECT_TRUE(frame->aboutMenuItem->IsEnabled());
  EXPECT_TRUE(frame->toolBar->GetToolEnabled(frame->toolBar->GetToolByPos(6)->GetId()))
      << "the About tool";
  EXPECT_TRUE(recent->IsEnabled()) << "recent files stay usable";

  ASSERT_TRUE(waitForDiscoveryEnd());
  // Nothing ticked yet, so Apply updates stays off.
  EXPECT_EQ(commands(), (Commands{true, true, true, true, true, true, true, false, false}));
  wxCommandEvent selectAll(wxEVT_MENU, frame->selectAllMenuItem->GetId());
  frame->GetEventHandler()->ProcessEvent(selectAll);
  // One ticked row is enough to turn on both Apply updates controls.
  EXPECT_EQ(commands(), (Commands{true, true, true, true, true, true, true, true, true}));
}

}  // namespace
