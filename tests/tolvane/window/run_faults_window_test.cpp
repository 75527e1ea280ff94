// The window's run where it can go wrong for a user: quitting while versions
// are still read back, a new run while an earlier read-back is pending,
// sensors that share an ID, a firmware file that changes mid-run, and a
// sensor that another run holds.
#include <nlohmann/json.hpp>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "captured_lines.h"
#include "other_run_hold.h"
#include "update_test_support.h"
#include "run_store.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class RunFaultsWindowTest : public UpdateTest {
 protected:
  // Reports from earlier tests are removed, so reports() sees only this test's.
  void SetUp() override {
    UpdateTest::SetUp();
    dataDir = frame->userDataDir().utf8_string();
    fs::remove_all(dataDir + "/reports");
  }

  // Parses each .json report, sorted by file name. The error_code makes a missing folder give an
  // empty list instead of throwing.
  std::vector<json> reports() const {
    std::vector<fs::path> paths;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dataDir + "/reports", ec)) {
      if (e.path().extension() == ".json") paths.push_back(e.path());
    }
    std::sort(paths.begin(), paths.end());
    std::vector<json> found;
    for (const auto& p : paths) {
      std::ifstream in(p);
      found.push_back(json::parse(in));
    }
    return found;
  }

  std::string dataDir;
};

TEST_F(RunFaultsWindowTest, QuitWhileAVersionIsReadBackWritesTheReportAsItStands) {
  // A 30 s reboot keeps the read-back pending long after the run has flashed the sensor.
  scenario(R"({ "sensors": [ { "id": "slow", "sensorType": 305,
    "update": { "progressSequence": [100], "rebootMs": 30000, "newVersion": "2.5.0" } } ] })");
  discoverOpenAndSelectAll("quit.bin");
  applyUpdates();
  ASSERT_NO_FATAL_FAILURE(runToEnd());
  ASSERT_FALSE(frame->windowRun().runs().empty()) << "the read-back is still pending";

  CapturedStdout captured;
  closeWindow();
  const auto lines = captured.lines();
  ASSERT_FALSE(lines.empty());
  // rfind with position 0 is a prefix test: the last line printed names the report's path.
  EXPECT_EQ(lines.back().rfind("Run report: " + dataDir + "/reports/update-", 0), 0u) << lines.back();
  const auto written = reports();
  ASSERT_EQ(written.size(), 1u);
  // The report is closed as ended, with the sensor completed but its new version never read.
  EXPECT_EQ(written[0]["state"], "ended");
  const json& s = written[0]["sensors"][0];
  EXPECT_EQ(s["outcome"], "completed");
  EXPECT_EQ(s["warning"], "not read back");
  EXPECT_TRUE(s["firmwareAfter"].is_null());
}

TEST_F(RunFaultsWindowTest, ALateReadBackStillUpdatesItsRowDuringTheNextRun) {
  // first reboots for 3 s, so its read-back is still pending while the second run, for second,
  // goes on.
  scenario(R"({ "sensors": [
    { "id": "first", "sensorType": 305, "update": { "progressSequence": [100], "rebootMs": 3000, "newVersion": "2.5.0" } },
    { "id": "second", "sensorType": 305, "update": { "progressSequence": [50, 100], "rebootMs": 0, "newVersion": "2.5.0" } }
  ] })");
  discoverOpenAndSelectAll("late.bin");
  // Select all ticked both rows, so this click unticks second.
  clickRow(1);  // only the first
  CapturedStdout captured;
  applyUpdates();
  ASSERT_NO_FATAL_FAILURE(runToEnd());
  EXPECT_EQ(cell(0, Col::COL_CURRENT_FW), "2.4.1") << "its reboot is not over yet";
  clickRow(1);
  applyUpdates();
  ASSERT_TRUE(frame->windowRun().isUpdating());
  ASSERT_NO_FATAL_FAILURE(runToEnd());
  // Waiting for runs() to empty also waits for first's late read-back. Each of the two reports
  // then holds one sensor with 2.5.0.
  ASSERT_TRUE(waitUntil([&] { return frame->windowRun().runs().empty(); }, std::chrono::seconds(20)));
  flushEvents();

  EXPECT_EQ(cell(0, Col::COL_CURRENT_FW), "2.5.0");
  EXPECT_EQ(cell(1, Col::COL_CURRENT_FW), "2.5.0");
  EXPECT_EQ(countOf(captured.lines(), "Firmware of sensor first: 2.4.1 -> 2.5.0"), 1);
  const auto written = reports();
  ASSERT_EQ(written.size(), 2u);
  for (const auto& report : written) {
    ASSERT_EQ(report["sensors"].size(), 1u);
    EXPECT_EQ(report["sensors"][0]["firmwareAfter"], "2.5.0") << report.dump(2);
  }
}

TEST_F(RunFaultsWindowTest, SensorsThatShareAnIdAreNamedGreyedAndNeverUpdated) {
  // Rows 0 and 2 share the ID twin but have different serials.
  scenario(R"({ "sensors": [
    { "id": "twin", "serial": "A", "sensorType": 305, "update": { "progressSequence": [100], "rebootMs": 0 } },
    { "id": "solo", "serial": "B", "sensorType": 305, "update": { "progressSequence": [100], "rebootMs": 0 } },
    { "id": "twin", "serial": "C", "sensorType": 305, "update": { "progressSequence": [100], "rebootMs": 0 } }
  ] })");
  TraceWatcher& trace = traceCalls();
  CapturedStdout captured;
  discoverOpenAndSelectAll("twins.bin");
  EXPECT_EQ(countOf(captured.windowLines(),
                    "WARNING: more than one sensor has the ID twin; they are left out of every update run"),
            1);
  // Both twins show the note, are disabled and unticked. Only solo is updated.
  for (const int r : {0, 2}) {
    EXPECT_EQ(cell(r, Col::COL_STATUS_STR), "Connected (ID not unique)");
    EXPECT_FALSE(row(r)->isEnabled());
    EXPECT_FALSE(row(r)->update());
  }
  clickRow(0);
  EXPECT_FALSE(row(0)->update()) << "a click cannot tick it";

  applyUpdates();
  ASSERT_NO_FATAL_FAILURE(runToEnd());
  EXPECT_EQ(row(1)->status(), SensorData::UPDATE_COMPLETED_AND_REBOOTED);
  EXPECT_EQ(row(0)->status(), SensorData::CONNECTED);
  EXPECT_EQ(row(2)->status(), SensorData::CONNECTED);
  EXPECT_TRUE(trace.calls("_UpdateFirmware", "twin").empty());
}

TEST_F(RunFaultsWindowTest, FirmwareFileChangedMidRunStartsNoFurtherSensor) {
  scenario(R"({ "sensors": [
    { "id": "first", "sensorType": 305, "update": { "progressSequence": [30, 100], "rebootMs": 0 } },
    { "id": "second", "sensorType": 305, "update": { "progressSequence": [100], "rebootMs": 0 } }
  ] })");
  TraceWatcher& trace = traceCalls();
  const std::string file = discoverOpenAndSelectAll("pinned.bin");
  CapturedStdout captured;
  applyUpdates();
  // first is paused mid-update while the file is overwritten.
  ASSERT_TRUE(waitUntil([&] { return cell(0, Col::COL_STATUS_STR) == "Updating: 30%"; },
                        std::chrono::seconds(10)));
  // Overwriting the file under way changes its contents. The run checks the file before each
  // start, so second is never started.
  std::ofstream(file) << "QUARN-SIM-FIRMWARE version=6.6.6\n";
  ASSERT_NO_FATAL_FAILURE(runToEnd());
  ASSERT_TRUE(waitUntil([&] { return frame->windowRun().runs().empty(); }, std::chrono::seconds(20)));

  EXPECT_EQ(row(0)->status(), SensorData::UPDATE_COMPLETED_AND_REBOOTED);
  EXPECT_EQ(row(1)->status(), SensorData::UPDATE_CANCELED);
  EXPECT_TRUE(trace.calls("_UpdateFirmware", "second").empty());
  EXPECT_EQ(countOf(captured.windowLines(), "ERROR: firmware file " + file +
                                                " changed or vanished during the run; no further "
                                                "sensor is started"),
            1);
  const auto written = reports();
  ASSERT_EQ(written.size(), 1u);
  // A SHA-256 written as hex has 64 characters.
  EXPECT_EQ(written[0]["firmwareSha256"].get<std::string>().size(), 64u);
  EXPECT_EQ(written[0]["sensors"][1]["outcome"], "file changed");
}

}  // namespace

namespace {

// A run whose process was killed left its report marked running; the next
// window takes it into the store and names it once.
TEST_F(RunFaultsWindowTest, ARunCutOffEarlierIsNamedOnceAtTheNextStart) {
  // The child exits at once and is reaped, so gone is the pid of a process that has already ended.
  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  ASSERT_GT(gone, 0);
  waitpid(gone, nullptr, 0);
  const std::string path = dataDir + "/reports/update-20261201-080000Z.json";
  fs::create_directories(dataDir + "/reports");
  // A report still marked running, under that ended pid, with no sensors.
  std::ofstream(path) << json{{"version", 2}, {"source", "command line"}, {"state", "running"},
                              {"pid", gone}, {"started", "2026-12-01T08:00:00Z"},
                              {"firmwareFile", "/tmp/fw.bin"}, {"sensors", json::array()}}
                             .dump();
  // The first reopening finds the report and warns once. The second finds it already taken into
  // the store and warns zero times.
  for (const int expected : {1, 0}) {
    closeWindow();
    CapturedStdout captured;
    openWindow();
    const auto lines = captured.lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) {
                              return line.starts_with("WARNING: update run ") &&
                                     line.find(" (started 2026-12-01T08:00:00Z, command line, ") !=
                                         std::string::npos &&
                                     line.ends_with(") was cut off before it ended; no sensor was under way");
                            }),
              expected)
        << ::testing::PrintToString(lines);
  }
}

}  // namespace

namespace {

// Another run on the same store (here: this process, as tolvane-cli would
// be) takes a sensor after its row was ticked: the window's run leaves it
// out, says by whom, and updates the others. The row was not tried, and the
// other run may be updating it: canceled, never failed. (Held before,
// Select all would not have ticked it.)
TEST_F(RunFaultsWindowTest, ASensorAnotherRunHoldsIsLeftOutAndSaysWhy) {
  // Both rows are ticked by discovery before the other run takes hold of taken.
  scenario(R"({ "sensors": [
    { "id": "taken", "serial": "SN-1", "sensorType": 305, "update": { "progressSequence": [100] } },
    { "id": "free", "serial": "SN-2", "sensorType": 305, "update": { "progressSequence": [100] } } ] })");
  TraceWatcher& trace = traceCalls();
  discoverOpenAndSelectAll("held.bin");
  ASSERT_TRUE(row(0)->update());
  OtherRunHold other;
  // The hold is put in this process's store under taken's ID and serial, after the row was ticked.
  ASSERT_NO_FATAL_FAILURE(holdInAnotherRun(dataDir, {"taken", "SN-1"}, other));
  const std::int64_t number = other.number;

  CapturedStdout captured;
  applyUpdates();
  ASSERT_NO_FATAL_FAILURE(runToEnd());
  const auto lines = captured.windowLines();
  // The line names the holding run's number, its user and its start time.
  EXPECT_EQ(countOf(lines, "Sensor taken left out: held by run " + std::to_string(number) + " (" +
                               other.store->run(number)->user + ", started at " +
                               tolvane::isoTime(other.report.started) + ")"),
            1)
      << ::testing::PrintToString(lines);
  EXPECT_EQ(countOf(lines, "Going to update firmware for sensor with ID taken"), 0);
  // taken was never tried, so its row shows canceled in the normal tone, never failed, and its
  // reason names the holder.
  EXPECT_EQ(cell(0, Col::COL_STATUS_STR), "Update canceled");
  EXPECT_EQ(row(0)->tone(), SensorData::Tone::Normal);
  EXPECT_EQ(row(1)->status(), SensorData::UPDATE_COMPLETED_AND_REBOOTED);
  EXPECT_TRUE(cell(0, Col::COL_REASON).StartsWith("held by run " + std::to_string(number) + " ("))
      << cell(0, Col::COL_REASON);
  EXPECT_TRUE(trace.calls("_UpdateFirmware", "taken").empty());
  EXPECT_EQ(trace.calls("_UpdateFirmware", "free").size(), 1u);
}

}  // namespace
