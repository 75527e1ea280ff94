// What the window keeps of an update run: the firmware version read back
// after each completed update, and the report files written at the end.
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

#include "captured_lines.h"
#include "update_test_support.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using RunRecordTest = UpdateTest;

// Collects every file directly inside `dataDir/reports` whose extension matches, where `extension`
// includes the dot, as in ".json". The error_code overload means a missing or unreadable folder
// gives an empty list instead of throwing. The order of the files is whatever the directory
// iterator yields.
std::vector<fs::path> reportFiles(const std::string& dataDir, const std::string& extension) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dataDir + "/reports", ec)) {
    if (entry.path().extension() == extension) found.push_back(entry.path());
  }
  return found;
}

// `rfind(start, 0)` only tries a match at position 0, so it returns 0 exactly when `line` begins
// with `start`. Any other result means there is no such prefix.
bool hasLineStartingWith(const std::vector<std::string>& lines, const std::string& start) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& line) { return line.rfind(start, 0) == 0; });
}

// Four sensors of the same type. The first three end as completed updates, with a changed version,
// an unchanged version and a version that is not read back. The fourth is refused on every start
// and so never updates.
TEST_F(RunRecordTest, VersionsAreReadBackAndTheRunIsReported) {
  scenario(R"({ "sensors": [
    { "id": "new",  "sensorType": 305, "update": { "progressSequence": [100], "rebootMs": 500, "newVersion": "2.5.0" } },
    { "id": "same", "sensorType": 305, "update": { "progressSequence": [100], "rebootMs": 0, "newVersion": "2.4.1" } },
    { "id": "mute", "sensorType": 305, "failCalls": { "_GetDeviceVersion": 2 }, "update": { "progressSequence": [100] } },
    { "id": "no",   "sensorType": 305, "update": { "refuseStarts": 3 } }
  ] })");
  const std::string dataDir = frame->userDataDir().utf8_string();
  // The folder is emptied first, so the single JSON report read below and the single CSV counted
  // at the end can only come from this run.
  fs::remove_all(dataDir + "/reports");
  const std::string file = discoverOpenAndSelectAll("record.bin");
  // The 2 s set here is the "within 2 s" that the warning for sensor mute must quote. It is set
  // before the run starts.
  frame->windowRun().settings().versionCheckTimeout = std::chrono::seconds(2);

  // Capturing begins before `applyUpdates`, so every line the run prints, up to the final report
  // line, lands in `captured`.
  CapturedStdout captured;
  applyUpdates();
  ASSERT_NO_FATAL_FAILURE(runToEnd());
  // The report is written as the run goes; it is final once the run lets go.
  ASSERT_TRUE(waitUntil([&] { return frame->windowRun().runs().empty(); }, std::chrono::seconds(20)));
  // Pending GUI events are handled before the grid cells and the printed lines are read, so late
  // updates from the ended run are included.
  flushEvents();
  const std::vector<std::string> lines = captured.lines();

  // The row keeps its outcome; the firmware column shows what came back.
  for (int r = 0; r < 3; ++r) EXPECT_EQ(cell(r, Col::COL_STATUS_STR), "Completed, sensor rebooted");
  EXPECT_EQ(cell(0, Col::COL_CURRENT_FW), "2.5.0");
  EXPECT_EQ(cell(1, Col::COL_CURRENT_FW), "2.4.1 (unchanged)");
  EXPECT_EQ(cell(2, Col::COL_CURRENT_FW), "N/A (not read back)");
  // Each message is required exactly once, so a warning or version line printed twice also fails.
  EXPECT_EQ(countOf(lines, "Firmware of sensor new: 2.4.1 -> 2.5.0"), 1);
  EXPECT_EQ(countOf(lines, "WARNING: firmware version of sensor same did not change after the "
                           "update (still 2.4.1)"),
            1);
  EXPECT_EQ(countOf(lines, "WARNING: firmware version of sensor mute could not be read within 2 s "
                           "after the update"),
            1);
  // One report line, the last of the run.
  ASSERT_FALSE(lines.empty());
  // A zero result means the last line starts with the report path prefix. The streamed
  // `lines.back()` shows the actual line when it does not.
  EXPECT_EQ(lines.back().rfind("Run report: " + dataDir + "/reports/update-", 0), 0u) << lines.back();
  EXPECT_TRUE(hasLineStartingWith(lines, "Run report: "));

  // `at(0)` throws if no JSON report exists, so a missing report fails the test rather than
  // reading past the end.
  std::ifstream in(reportFiles(dataDir, ".json").at(0));
  const json report = json::parse(in);
  EXPECT_EQ(report["version"], 5);
  EXPECT_EQ(report["source"], "window");
  EXPECT_EQ(report["state"], "ended");
  EXPECT_EQ(report["firmwareFile"], file);
  EXPECT_EQ(report["interrupted"], false);
  // Asserting four entries first means the indexing of `s[0]` to `s[3]` below is never reached
  // with fewer.
  ASSERT_EQ(report["sensors"].size(), 4u);
  const json& s = report["sensors"];
  // The command line writes the same fields, from the same code.
  for (const auto& key : {"id", "serial", "model", "family", "firmwareBefore", "firmwareAfter",
                          "outcome", "reason", "startAttempts", "durationSeconds", "warning"}) {
    EXPECT_TRUE(s[0].contains(key)) << key;
  }
  EXPECT_EQ(s[0]["outcome"], "completed");
  EXPECT_EQ(s[0]["firmwareBefore"], "2.4.1");
  EXPECT_EQ(s[0]["firmwareAfter"], "2.5.0");
  EXPECT_EQ(s[0]["startAttempts"], 1);
  // A lower bound rather than an exact value, because the measured duration varies from run to
  // run.
  EXPECT_GE(s[0]["durationSeconds"].get<double>(), 1.5);
  EXPECT_TRUE(s[0]["warning"].is_null());
  EXPECT_EQ(s[1]["warning"], "firmware version of sensor same did not change after the "
                             "update (still 2.4.1)");
  EXPECT_TRUE(s[2]["firmwareAfter"].is_null());
  EXPECT_EQ(s[3]["outcome"], "start refused");
  EXPECT_EQ(s[3]["startAttempts"], 3);
  EXPECT_EQ(s[3]["reason"], "3 start attempts refused");
  // The refused start is for a retry, by the command line too.
  ASSERT_TRUE(report["run"].is_number_integer());
  // The run number is read back from the report itself, so the expected command follows whatever
  // number the run got.
  EXPECT_EQ(report["retryCommand"], "tolvane-cli update --retry " + std::to_string(report["run"].get<int>()));
  EXPECT_EQ(reportFiles(dataDir, ".csv").size(), 1u);
}

// A regular file is put where the reports folder belongs, so writing the report cannot succeed.
TEST_F(RunRecordTest, UnwritableReportsFolderIsOneLineAndTheRunEndsNormally) {
  scenario(R"({ "sensors": [
    { "id": "a", "sensorType": 305, "update": { "progressSequence": [100], "rebootMs": 0, "newVersion": "2.5.0" } }
  ] })");
  const std::string dataDir = frame->userDataDir().utf8_string();
  fs::remove_all(dataDir + "/reports");
  std::ofstream(dataDir + "/reports") << "a file where the folder belongs";
  discoverOpenAndSelectAll("unwritable.bin");

  CapturedStdout captured;
  applyUpdates();
  ASSERT_NO_FATAL_FAILURE(runToEnd());
  ASSERT_TRUE(waitUntil([&] { return frame->windowRun().runs().empty(); }, std::chrono::seconds(20)));
  flushEvents();
  const std::vector<std::string> lines = captured.lines();
  // Exactly one error line, counted by its prefix. The rest of the message may vary.
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) {
                            return l.rfind("ERROR: couldn't write the run report: ", 0) == 0;
                          }),
            1);
  // The failed report write changes neither the row's outcome, the status bar text nor the
  // re-enabled discover menu item.
  EXPECT_EQ(row(0)->status(), SensorData::UPDATE_COMPLETED_AND_REBOOTED);
  EXPECT_EQ(statusText(), "Update finished");
  EXPECT_TRUE(frame->discoverMenuItem->IsEnabled());
  // The blocking file is removed so later runs can create the folder again. If an assertion stops
  // this test earlier, the `remove_all` at the start of the other test also removes it.
  fs::remove(dataDir + "/reports");
}

}  // namespace
