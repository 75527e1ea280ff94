// The window's run on a plain frame and grid of its own, against the
// simulator: its state follows the run engine's (under way until nothing
// further starts, the run kept until its read-backs end), Stop lets the
// sensor under way finish and starts no other, and without a store nothing
// starts.
#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/grid.h>
#include <zsdk/registry.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "captured_lines.h"
#include "discovery_events.h"
#include "gui_test_support.h"
#include "run_summary_dialog.h"
#include "sensor_data.h"
#include "sensor_discovery_thread.h"
#include "sensor_fwu_grid_table.h"
#include "store_thread.h"
#include "window_run.h"

namespace {

// The window's side, as the frame gives it: rows of a grid, and what the run
// told it.
class GridWindow : public WindowRun::Window {
 public:
  // The table is owned by the grid (SetTable with true in SetUp), so this reference holds only
  // while the frame lives; TearDown resets the run, which holds this window, before it destroys
  // the frame.
  explicit GridWindow(SensorFwuGridTable& table) : m_table(table) {}
  std::shared_ptr<SensorData> rowById(const wxString& id) const override { return m_table.GetSensorById(id); }
  int rowOf(const std::shared_ptr<SensorData>& record) const override { return m_table.GetRowOf(record); }
  void rowChanged(const std::shared_ptr<SensorData>& /*record*/) override {}
  // Ids are kept in call order, so a test can check both which sensors were started and that they
  // were started one after another in row order.
  void rowStarted(const std::shared_ptr<SensorData>& record) override { started.push_back(record->id()); }
  void repaintRows() override {}
  // Counted on every call; the tests ask only for at least one change after a start, but for
  // exactly one state end per run.
  void commandsChanged() override { ++commandChanges; }
  void runStateEnded() override { ++stateEnds; }
  void runBegan(const std::vector<std::shared_ptr<SensorData>>& records) override { began = records; }
  // Fixed answers keep these inputs the same in every test: discovery is never reported under way,
  // the firmware family is always G2, and each read returns a fresh default-constructed policy.
  bool discoveryUnderWay() const override { return false; }
  SensorData::Family firmwareFamily() const override { return SensorData::G2; }
  std::shared_ptr<const tolvane::FirmwarePolicy> readFirmwarePolicy() override {
    return std::make_shared<tolvane::FirmwarePolicy>();
  }

  // Public so the test bodies can assert on what the run told the window.
  std::vector<wxString> started;
  std::vector<std::shared_ptr<SensorData>> began;
  int commandChanges = 0;
  int stateEnds = 0;

 private:
  SensorFwuGridTable& m_table;
};

class WindowRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here skips the test body; the simulator library must be loadable before any
    // discovery or run can be made.
    ASSERT_NE(zsdk::zsdk_lib(), nullptr) << "the simulator must be on the library search path";
    // One folder per test name keeps tests from sharing a store or settings file; removing it
    // first clears what an earlier run of the same test left.
    dataDir = testHomeDir() + "/window-run-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::remove_all(dataDir);
    std::filesystem::create_directories(dataDir);
    firmware = dataDir + "/fw.bin";
    // A small firmware file is written so each Request names a path with a regular file at it.
    std::ofstream(firmware) << "QUARN-SIM-FIRMWARE version=9.9.9\n";
    frame = new wxFrame(nullptr, wxID_ANY, "window run");
    // The status bar is created here because statusText() reads its first field.
    frame->CreateStatusBar();
    grid = new wxGrid(frame, wxID_ANY);
    table = new SensorFwuGridTable();
    // With `true` the grid takes ownership of the table and deletes it when the frame's children
    // are destroyed.
    grid->SetTable(table, true);
    window = std::make_unique<GridWindow>(*table);
    // Rows reach the table only through these events, which the discovery thread posts to the
    // frame; the finished event sets `discovered`, which discover() polls.
    frame->Bind(EVT_SENSOR_CREATED_ID, [this](SensorCreatedEvent& event) { table->AddSensor(event.SensorData()); });
    frame->Bind(EVT_SENSOR_DISCOVERY_FINISHED_ID, [this](SensorDiscoveryFinishedEvent&) { discovered = true; });
    frame->Show();
    // Handles what Show queued before a test begins.
    flushEvents();
  }

  void TearDown() override {
    // Waits, for at most 60 s, until nothing is under way, so the run is not destroyed mid-update;
    // the wait's result is not checked here.
    if (run) waitUntil([&] { return !run->isUpdating(); }, std::chrono::seconds(60));
    run.reset();
    // Joined after the run is gone and before the frame is destroyed, since the thread posts its
    // events to the frame.
    if (discovery) discovery->join();
    frame->Destroy();
    flushEvents();
    // Puts the simulator back on its default fleet after useScenario replaced it.
    useDefaultFleet();
  }

  // The rows of `json`'s sensors, as a discovery lists them.
  void discover(const std::string& json) {
    // Each test's sensors are registered under the test's own name, and the sensor list is cleared
    // so the discovery starts from an empty list.
    useScenario(::testing::UnitTest::GetInstance()->current_test_info()->name(), json);
    zsdk::sensorList().clear();
    discovery = std::make_shared<SensorDiscoveryThread>(frame);
    discovery->start();
    // An ASSERT inside a helper only leaves the helper, which is why callers wrap discover() and
    // makeRun() in ASSERT_NO_FATAL_FAILURE.
    ASSERT_TRUE(waitUntil([&] { return discovered; }, std::chrono::seconds(20)));
  }

  // With a store, a RunStore is opened at the path chosen for dataDir and handed to a StoreThread;
  // without one, the store is null and "disk full" is passed as the reason, which the no-store
  // test then expects in its error line.
  void makeRun(bool withStore) {
    std::shared_ptr<tolvane::StoreThread> store;
    if (withStore) {
      auto opened = tolvane::RunStore::open(tolvane::chooseStorePath("", dataDir));
      ASSERT_TRUE(opened.store) << opened.error;
      store = std::make_shared<tolvane::StoreThread>(std::move(opened.store));
    }
    run = std::make_unique<WindowRun>(*frame, *window, store, withStore ? "" : "disk full", dataDir,
                                      dataDir + "/run-settings.json");
    // Shortens the wait between start retries to 20 ms so the tests do not sit in it.
    run->settings().startRetryWait = std::chrono::milliseconds(20);
  }

  std::vector<std::shared_ptr<SensorData>> rows() const {
    std::vector<std::shared_ptr<SensorData>> all;
    // Rows are returned in grid order, so records[0] is the top row, the one expected to start
    // first.
    for (int r = 0; r < table->GetNumberRows(); ++r) all.push_back(table->GetSensor(r));
    return all;
  }
  wxString statusText() const { return frame->GetStatusBar()->GetStatusText(); }

  std::string dataDir;
  std::string firmware;
  wxFrame* frame = nullptr;
  wxGrid* grid = nullptr;
  SensorFwuGridTable* table = nullptr;
  std::unique_ptr<GridWindow> window;
  std::shared_ptr<SensorDiscoveryThread> discovery;
  bool discovered = false;
  std::unique_ptr<WindowRun> run;
};

// Under way from its start until nothing further starts; the run itself is
// kept until its report is written, then the summary shows it.
TEST_F(WindowRunTest, IsUpdatingFollowsTheEngineAndTheRunIsLetGoOnceItHasEnded) {
  // Both sensors share one scenario, so only their row order decides which is started first.
  ASSERT_NO_FATAL_FAILURE(discover(R"({ "sensors": [
    { "id": "wr-a", "sensorType": 305, "update": { "rebootMs": 0, "progressSequence": [50, 100] } },
    { "id": "wr-b", "sensorType": 305, "update": { "rebootMs": 0, "progressSequence": [50, 100] } } ] })"));
  ASSERT_NO_FATAL_FAILURE(makeRun(true));
  const auto records = rows();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_FALSE(run->isUpdating());

  // Captures standard output from here on, so the run's log lines can be searched afterwards.
  CapturedStdout captured;
  // A true return means the run began; right after it the run is under way, exactly one run is
  // recorded, the window got the same records and every row is queued.
  ASSERT_TRUE(run->startRun(records, WindowRun::Request{firmware, run->settings(), 0, {}, false}));
  EXPECT_TRUE(run->isUpdating());
  EXPECT_EQ(run->runs().size(), 1u);
  EXPECT_EQ(window->began, records);
  EXPECT_GE(window->commandChanges, 1) << "the commands follow the run's start";
  EXPECT_EQ(statusText(), "Updating firmware...");
  for (const auto& record : records) EXPECT_EQ(record->status(), SensorData::QUEUED_FOR_UPDATE);

  ASSERT_TRUE(waitUntil([&] { return !run->isUpdating(); }, std::chrono::seconds(60)));
  // One run, one call to runStateEnded.
  EXPECT_EQ(window->stateEnds, 1);
  EXPECT_EQ(run->currentSensor().load(), nullptr);
  EXPECT_TRUE(run->rowsUnderWay().empty());
  EXPECT_FALSE(run->startPending());
  // The run stays in runs() after isUpdating() turns false, until its report is written, so its
  // removal and the summary are waited for separately.
  ASSERT_TRUE(waitUntil([&] { return run->runs().empty() && run->summary() != nullptr; }, std::chrono::seconds(30)));
  EXPECT_TRUE(run->summary()->IsShown());
  EXPECT_EQ(run->summary()->countsText->GetLabel(), "completed: 2");
  for (const auto& record : records) {
    EXPECT_EQ(record->status(), SensorData::UPDATE_COMPLETED_AND_REBOOTED) << record->id();
  }
  EXPECT_EQ(window->started, (std::vector<wxString>{"wr-a", "wr-b"})) << "one at a time, in row order";
  EXPECT_EQ(statusText(), "Update finished");
  // Each line is looked for anywhere in the captured output; their order is not checked here, only
  // the start order above.
  const auto lines = captured.lines();
  for (const char* line : {"Going to update firmware for sensor with ID wr-a",
                           "Going to update firmware for sensor with ID wr-b"}) {
    EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
  }
}

// Stop lets the sensor under way finish and starts no other; the run ends
// once it has, and its summary says it was stopped.
TEST_F(WindowRunTest, StopLetsTheSensorUnderWayFinishAndStartsNoOther) {
  // The first sensor reports more progress steps than the others, which gives the test time to
  // call Stop while it is under way.
  ASSERT_NO_FATAL_FAILURE(discover(R"({ "sensors": [
    { "id": "st-a", "sensorType": 305, "update": { "rebootMs": 0, "progressSequence": [20, 40, 60, 100] } },
    { "id": "st-b", "sensorType": 305, "update": { "rebootMs": 0, "progressSequence": [50, 100] } },
    { "id": "st-c", "sensorType": 305, "update": { "rebootMs": 0, "progressSequence": [50, 100] } } ] })"));
  ASSERT_NO_FATAL_FAILURE(makeRun(true));
  const auto records = rows();
  ASSERT_EQ(records.size(), 3u);
  // Stop before any run is a no-op and leaves nothing under way.
  run->stop();
  EXPECT_FALSE(run->isUpdating()) << "Stop without a run does nothing";

  ASSERT_TRUE(run->startRun(records, WindowRun::Request{firmware, run->settings(), 0, {}, false}));
  // Waiting for at least 20% progress makes sure the first row is the one under way when Stop
  // comes.
  ASSERT_TRUE(waitUntil([&] { return records[0]->updateProgress() >= 20; }, std::chrono::seconds(20)));
  EXPECT_EQ(run->rowsUnderWay(), (std::vector{records[0]}));
  run->stop();
  // Stop does not end the run at once: the sensor already under way is left to finish.
  EXPECT_TRUE(run->isUpdating()) << "the sensor under way goes on";
  EXPECT_TRUE(statusText().StartsWith("Stopping"));
  EXPECT_TRUE(run->runningStatusText().StartsWith("Stopping"));

  ASSERT_TRUE(waitUntil([&] { return !run->isUpdating(); }, std::chrono::seconds(60)));
  EXPECT_EQ(records[0]->status(), SensorData::UPDATE_COMPLETED_AND_REBOOTED);
  // Rows never started end as canceled, not as failed.
  for (const auto& record : {records[1], records[2]}) {
    EXPECT_EQ(record->status(), SensorData::UPDATE_CANCELED) << record->id();
  }
  EXPECT_EQ(window->started, (std::vector<wxString>{"st-a"}));
  // The summary can show later than the run stops updating, so it is polled again with its own
  // limit.
  ASSERT_TRUE(waitUntil([&] { return run->summary() != nullptr && run->summary()->IsShown(); },
                        std::chrono::seconds(30)));
  EXPECT_TRUE(run->summary()->headingText->GetLabel().Contains("(stopped)"));
}

// Nothing is flashed that could not be recorded: without a store no run
// begins, and the line says why.
TEST_F(WindowRunTest, WithoutAStoreNoRunBegins) {
  ASSERT_NO_FATAL_FAILURE(discover(R"({ "sensors": [
    { "id": "ns-a", "sensorType": 305, "update": { "progressSequence": [100] } } ] })"));
  // No store: the run is made with a null store and "disk full" as the reason.
  ASSERT_NO_FATAL_FAILURE(makeRun(false));
  const auto records = rows();
  ASSERT_EQ(records.size(), 1u);

  CapturedStdout captured;
  // startRun refuses at once and returns false; flushEvents then lets any queued events run before
  // the captured lines are read.
  EXPECT_FALSE(run->startRun(records, WindowRun::Request{firmware, run->settings(), 0, {}, false}));
  flushEvents();
  // Exactly one line is printed, naming the reason passed to makeRun.
  EXPECT_EQ(captured.lines(),
            (std::vector<std::string>{"ERROR: no update is started without the store of record: disk full"}));
  EXPECT_FALSE(run->isUpdating());
  EXPECT_TRUE(run->runs().empty());
  EXPECT_TRUE(window->began.empty());
  // The row keeps its discovered status: nothing queued it.
  EXPECT_EQ(records[0]->status(), SensorData::CONNECTED);
}

}  // namespace
