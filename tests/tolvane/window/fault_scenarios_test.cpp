// Faults met in the field, through the real window and the simulator: every
// way a sensor's update can end badly, in one queue; a discovery whose open
// fails after a good one; two discoveries in a row; an ID that is not UTF-8;
// a data folder that cannot be made; a full disk when the recent-file list is saved.
#include <wx/menu.h>
#include <zsdk/registry.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "../file_size_limit.h"
#include "firmware_file_fixture.h"
#include "update_test_support.h"

namespace {

namespace fs = std::filesystem;

std::string readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> startingWith(const std::vector<std::string>& lines,
                                      const std::string& prefix) {
  std::vector<std::string> found;
  for (const auto& line : lines) {
    if (line.rfind(prefix, 0) == 0) found.push_back(line);
  }
  return found;
}

std::string withId(std::string pattern, const std::string& id) {
  return pattern.replace(pattern.find("%s"), 2, id);
}

class FaultScenarioTest : public UpdateTest {
 protected:
  void TearDown() override {
    UpdateTest::TearDown();
    if (!m_blocker.empty()) fs::remove(m_blocker);
  }

  // The distinct texts each row's status cell showed, in order.
  void noteStatusTexts() {
    for (int r = 0; r < frame->sensorGrid->GetNumberRows(); ++r) {
      auto& texts = m_texts[row(r)->id().utf8_string()];
      const std::string text = cell(r, Col::COL_STATUS_STR).utf8_string();
      if (texts.empty() || texts.back() != text) texts.push_back(text);
    }
  }
  bool showed(const std::string& id, const std::string& text) {
    const auto& texts = m_texts[id];
    return std::find(texts.begin(), texts.end(), text) != texts.end();
  }

  std::map<std::string, std::vector<std::string>> m_texts;
  fs::path m_blocker;  // a file put where the window wants a folder
};

// One sensor of the fleet below and how its update ends.
struct Ending {
  const char* id;
  int sensorType;
  std::string update;  // the scenario's update knobs
  const char* run;     // the firmware run that updates it: ".bin", ".frm", or none
  int shownBefore;     // the progress shown before the end (-1: none)
  SensorData::Status status;
  const char* text;
  int progress;       // the record keeps the ending report
  const char* line;   // the window's line; %s is the ID
  const char* query;  // the binding's line about the failed progress query
};

// Reports 40 %, then the query that would report 60 % fails with `status`.
std::string failsAt60(int status) {
  return R"({ "progressSequence": [40, 60], "failAtPercent": 60, "failStatus": )" +
         std::to_string(status) + " }";
}
constexpr const char* kSilentAfter99 = R"({ "progressSequence": [99, 100], "stallAfter99": true })";
constexpr const char* kFailed = "ERROR: firmware update failed for sensor %s";
constexpr const char* kTimeout = "WARNING: firmware update timeout for sensor %s";
constexpr const char* kCompleted = "Update completed for sensor %s";
constexpr const char* kNotConnected =
    "[pyZsdk] Error getting firmware update progress (NOT_CONNECTED)";

const std::vector<Ending> kEndings = {
    {"g2-vanishes-at-40", 305, failsAt60(2), ".bin", 40, SensorData::UPDATE_FAILED,
     "Update failed", -2, kFailed, kNotConnected},
    {"g2-not-ticked", 305, R"({ "progressSequence": [100] })", nullptr, -1, SensorData::CONNECTED,
     "Connected", 0, nullptr, nullptr},
    {"g2-vanishes-after-99", 2700, kSilentAfter99, ".bin", 99, SensorData::UPDATE_TIMEOUT_ERROR,
     "Timeout, restart sensor", -2, kTimeout, kNotConnected},
    {"g3-vanishes-after-99", 2720, kSilentAfter99, ".frm", 99, SensorData::UPDATE_FAILED,
     "Update failed", -2, kFailed, kNotConnected},
    {"g2-status-17", 305, failsAt60(17), ".bin", 40, SensorData::UPDATE_FAILED, "Update failed",
     -17, kFailed, "[pyZsdk] Error getting firmware update progress (PARAM_VALUE_INVALID)"},
    {"g2-status-100", 305, failsAt60(100), ".bin", 40, SensorData::UPDATE_FAILED,
     "Update failed", -100, kFailed, "[pyZsdk] Error getting firmware update progress"},
    {"g2-unnamed-status-5", 305, failsAt60(5), ".bin", 40, SensorData::UPDATE_FAILED,
     "Update failed", -5, kFailed, "[pyZsdk] Error getting firmware update progress"},
    {"g2-reports-150", 305, R"({ "progressSequence": [100], "reportAbove100": 150 })", ".bin",
     -1, SensorData::UPDATE_COMPLETED_AND_REBOOTED, "Completed, sensor rebooted", 150, kCompleted,
     nullptr},
    {"g3-completes", 2720, R"({ "progressSequence": [100] })", ".frm", -1,
     SensorData::UPDATE_COMPLETED_AND_REBOOTED, "Completed, sensor rebooted", 100, kCompleted,
     nullptr},
    {"g2-completes", 305, R"({ "progressSequence": [100] })", ".bin", -1,
     SensorData::UPDATE_COMPLETED_AND_REBOOTED, "Completed, sensor rebooted", 100, kCompleted,
     nullptr},
};

bool updatedIn(const Ending& e, std::string_view run) {
  return e.run != nullptr && e.run == run;
}

// The lines of one run over the rows of `run`: the queue in row order, then
// each sensor's start and end.
std::vector<std::string> runLines(const char* run) {
  std::vector<std::string> lines;
  for (const auto& e : kEndings) {
    if (updatedIn(e, run)) {
      lines.push_back(withId("Going to update firmware for sensor with ID %s", e.id));
    }
  }
  lines.push_back("startNextSensorUpdate()");
  for (const auto& e : kEndings) {
    if (!updatedIn(e, run)) continue;
    lines.push_back(withId("Starting firmware update for sensor with ID %s", e.id));
    lines.push_back(withId(e.line, e.id));
    lines.push_back("startNextSensorUpdate()");
  }
  return lines;
}

std::vector<std::string> queryLines(const char* run) {
  std::vector<std::string> lines;
  for (const auto& e : kEndings) {
    if (updatedIn(e, run) && e.query != nullptr) lines.push_back(e.query);
  }
  return lines;
}

// Each sensor's update ends its own way: it vanishes before 99 % or after it
// (G2: the timeout rule; G3: failed), a progress query fails with each named
// status and an unnamed one, the end comes as 150. Each ending says so in its
// row and in one line, and the run goes on through the queue: every queued
// sensor is started once, the row that was not ticked is left alone, and the
// outcomes of the first run stay through the second.
TEST_F(FaultScenarioTest, EachWayAnUpdateEndsLeavesTheOtherRowsAndTheQueue) {
  std::string sensors;
  for (const auto& e : kEndings) {
    sensors += std::string(sensors.empty() ? "" : ",\n") + R"({ "id": ")" + e.id +
               R"(", "sensorType": )" + std::to_string(e.sensorType) +
               R"(, "update": )" + e.update + " }";
  }
  scenario(R"({ "sensors": [ )" + sensors + " ] }");
  TraceWatcher& trace = traceCalls();
  discoverOpenAndSelectAll("fleet.bin");
  ASSERT_EQ(frame->sensorGrid->GetNumberRows(), static_cast<int>(std::size(kEndings)));
  clickRow(1);
  ASSERT_FALSE(row(1)->update()) << kEndings[1].id << " is left out of the run";

  for (const char* run : {".bin", ".frm"}) {
    SCOPED_TRACE(run);
    if (run == std::string_view(".frm")) {
      ASSERT_TRUE(frame->setFirmwareFile(firmwareFile("fleet.frm")));
      sendMenu(frame->selectAllMenuItem);
    }
    CapturedStdout captured;
    applyUpdates();
    ASSERT_NO_FATAL_FAILURE(runToEnd([&] { noteStatusTexts(); }));
    const auto lines = captured.lines();
    EXPECT_EQ(CapturedStdout::windowLinesOf(lines), runLines(run));
    EXPECT_EQ(startingWith(lines, "[pyZsdk] Error getting firmware update progress"),
              queryLines(run));
    EXPECT_TRUE(frame->discoverMenuItem->IsEnabled()) << "the window is idle again";
  }

  for (int r = 0; r < frame->sensorGrid->GetNumberRows(); ++r) {
    const Ending& e = kEndings[r];
    SCOPED_TRACE(e.id);
    EXPECT_EQ(row(r)->id(), e.id);
    EXPECT_EQ(row(r)->status(), e.status);
    EXPECT_EQ(cell(r, Col::COL_STATUS_STR), e.text);
    EXPECT_EQ(row(r)->updateProgress(), e.progress);
    if (e.shownBefore >= 0) {
      EXPECT_TRUE(showed(e.id, "Updating: " + std::to_string(e.shownBefore) + "%"));
    }
    EXPECT_EQ(trace.calls("_UpdateFirmware", e.id).size(), e.run != nullptr ? 1u : 0u);
    const auto handle = zsdk::findSensorByIdStr(e.id);
    ASSERT_NE(handle, nullptr);
    EXPECT_FALSE(handle->hasFirmwareUpdateProgressListener());
  }
}

// A discovery whose open fails after a good one: the rows and the registry
// are empty (Discover emptied them, as every discovery does), the status bar
// and one binding line say why, the firmware file and its recent-file list stay, and
// the next discovery finds the sensors again and updates them.
TEST_F(FaultScenarioTest, LaterDiscoveryWhoseOpenFailsLeavesAWorkingWindow) {
  const std::string fleet = R"({ "sensors": [
    { "id": "first",  "sensorType": 305, "update": { "progressSequence": [100] } },
    { "id": "second", "sensorType": 305, "update": { "progressSequence": [100] } } ] })";
  scenario(fleet);
  const std::string fw = discoverOpenAndSelectAll("kept.bin");
  ASSERT_EQ(frame->sensorGrid->GetNumberRows(), 2);
  const std::string recent = readBytes(frame->recentFiles().listFile());
  ASSERT_NE(recent.find(fw), std::string::npos);

  scenario(R"({ "open": { "fail": true } })");
  CapturedStdout captured;
  discover();
  const auto lines = captured.lines();
  EXPECT_EQ(startingWith(lines, "[pyZsdk] "),
            std::vector<std::string>{"[pyZsdk] Failed to open ZSDK"});
  EXPECT_EQ(CapturedStdout::windowLinesOf(lines),
            (std::vector<std::string>{"Discovering sensors...", "Discovered 0 sensors"}));
  EXPECT_EQ(statusText(), "No sensors found on discovery");
  EXPECT_EQ(frame->sensorGrid->GetNumberRows(), 0);
  EXPECT_TRUE(zsdk::sensorList().empty());
  EXPECT_TRUE(frame->discoverMenuItem->IsEnabled());
  EXPECT_FALSE(frame->applyUpdatesMenuItem->IsEnabled()) << "no row to update";
  EXPECT_EQ(frame->m_currentFirmwareFileName, fw);
  EXPECT_EQ(readBytes(frame->recentFiles().listFile()), recent);

  scenario(fleet);
  discover();
  ASSERT_EQ(frame->sensorGrid->GetNumberRows(), 2);
  EXPECT_EQ(zsdk::sensorList().size(), 2u);
  sendMenu(frame->selectAllMenuItem);
  applyUpdates();
  ASSERT_NO_FATAL_FAILURE(runToEnd());
  for (int r = 0; r < 2; ++r) {
    EXPECT_EQ(cell(r, Col::COL_STATUS_STR), "Completed, sensor rebooted") << "row " << r;
  }
}

// Discover clicked again as soon as the first discovery ends, with the same
// sensors: the rows and the registry are replaced, not added to, and the
// update goes through the new handles.
TEST_F(FaultScenarioTest, TwoDiscoveriesInARowReplaceTheRowsAndTheHandles) {
  scenario(R"({ "sensors": [
    { "id": "a", "sensorType": 305, "update": { "progressSequence": [100] } },
    { "id": "b", "sensorType": 305, "update": { "progressSequence": [100] } } ] })");
  discover();
  const std::vector<std::shared_ptr<SensorData>> firstRows{row(0), row(1)};
  const auto firstHandles = zsdk::sensorList().handles();
  ASSERT_EQ(firstHandles.size(), 2u);

  discover();
  ASSERT_EQ(frame->sensorGrid->GetNumberRows(), 2) << "rows are replaced, not added";
  EXPECT_EQ(statusText(), "Discovered 2 sensors");
  const auto handles = zsdk::sensorList().handles();
  ASSERT_EQ(handles.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    const int r = static_cast<int>(i);
    EXPECT_NE(row(r), firstRows[i]);
    EXPECT_EQ(row(r)->id(), firstRows[i]->id());
    EXPECT_NE(handles[i], firstHandles[i]);
    EXPECT_EQ(handles[i]->id(), firstHandles[i]->id());
  }

  ASSERT_TRUE(frame->setFirmwareFile(firmwareFile("again.bin")));
  sendMenu(frame->selectAllMenuItem);
  applyUpdates();
  ASSERT_NO_FATAL_FAILURE(runToEnd());
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(row(static_cast<int>(i))->status(), SensorData::UPDATE_COMPLETED_AND_REBOOTED);
    EXPECT_NE(handles[i]->firmwareProgressThread(), nullptr);
    EXPECT_EQ(firstHandles[i]->firmwareProgressThread(), nullptr) << "an old handle was used";
  }
}

// The bytes 7a 71 2d ff 2d 31 are not UTF-8; the window knows the sensor by
// their text "zq-\xFF-1", which another sensor's ID could spell out itself
// (its backslash then shows as "\\"). Both rows show, each update reaches its
// own sensor with its own bytes, and each report its own row.
TEST_F(FaultScenarioTest, IdThatIsNotUtf8IsShownAndUpdated) {
  scenario(R"({ "sensors": [
    { "idHex": "7a712dff2d31", "serial": "S-BYTES", "sensorType": 305,
      "update": { "progressSequence": [40, 60], "failAtPercent": 60, "failStatus": 17 } },
    { "id": "zq-\\xFF-1", "serial": "S-TEXT", "sensorType": 305,
      "update": { "progressSequence": [50, 100] } } ] })");
  TraceWatcher& trace = traceCalls();
  discoverOpenAndSelectAll("utf8.bin");
  const struct {
    const char* text;    // the ID text the window knows
    const char* traced;  // the bytes as the trace writes them
    const char* serial;
    const char* shown;   // progress shown on the way
    const char* end;
    const char* line;
  } sensors[] = {
      {R"(zq-\xFF-1)", R"(zq-\xff-1)", "S-BYTES", "Updating: 40%", "Update failed",
       R"(ERROR: firmware update failed for sensor zq-\xFF-1)"},
      {R"(zq-\\xFF-1)", R"(zq-\x5cxFF-1)", "S-TEXT", "Updating: 50%", "Completed, sensor rebooted",
       R"(Update completed for sensor zq-\\xFF-1)"},
  };
  ASSERT_EQ(frame->sensorGrid->GetNumberRows(), 2);
  for (int r = 0; r < 2; ++r) {
    SCOPED_TRACE(sensors[r].serial);
    EXPECT_EQ(row(r)->id(), wxString::FromUTF8(sensors[r].text));
    EXPECT_EQ(cell(r, Col::COL_SERIAL), sensors[r].serial);
    EXPECT_EQ(cell(r, Col::COL_MODEL), "QVR305");
    EXPECT_EQ(cell(r, Col::COL_STATUS_STR), "Connected");
    EXPECT_TRUE(row(r)->update());
  }

  CapturedStdout captured;
  applyUpdates();
  ASSERT_NO_FATAL_FAILURE(runToEnd([&] { noteStatusTexts(); }));
  const auto lines = captured.windowLines();
  for (int r = 0; r < 2; ++r) {
    const auto& s = sensors[r];
    SCOPED_TRACE(s.serial);
    EXPECT_EQ(countOf(lines, std::string("Going to update firmware for sensor with ID ") + s.text), 1);
    EXPECT_EQ(countOf(lines, s.line), 1);
    EXPECT_TRUE(showed(s.text, s.shown));
    EXPECT_EQ(cell(r, Col::COL_STATUS_STR), s.end);
    EXPECT_EQ(trace.calls("_UpdateFirmware", s.traced).size(), 1u);
    EXPECT_EQ(trace.calls("_GetFirmwareUpdateProgress", s.traced).size(), 2u);
  }
}

// The per-user data folder cannot be made (a file stands where
// ".local/share" belongs): one line at start-up, and the window works without
// it; each save that needs the folder says once that it failed.
TEST_F(FaultScenarioTest, DataFolderThatCannotBeMadeIsOneLineAndTheWindowWorks) {
  scenario(R"({ "sensors": [ { "id": "only", "sensorType": 305,
                               "update": { "progressSequence": [100] } } ] })");
  TraceWatcher& trace = traceCalls();
  closeWindow();
  const fs::path share = fs::path(testHomeDir()) / ".local" / "share";
  fs::remove_all(share);
  fs::create_directories(share.parent_path());
  std::ofstream(share) << "a file where the folder belongs\n";
  m_blocker = share;
  const std::string dataDir = (share / "tolvane").string();
  {
    CapturedStdout captured;
    openWindow();
    const auto lines = captured.lines();
    ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0], "WARNING: couldn't create folder " + dataDir + ": Not a directory");
  }
  EXPECT_EQ(statusText(), "Start by discovering sensors or opening firmware");

  discover();
  ASSERT_EQ(frame->sensorGrid->GetNumberRows(), 1);
  const std::string fw = firmwareFile("no-folder.bin");
  {
    DialogCatcher dialogs;
    CapturedStdout captured;
    EXPECT_TRUE(frame->setFirmwareFile(fw));
    const auto lines = captured.lines();
    ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0], "Opened firmware for QVRxx0x series");
    // There was no recent-file list to keep.
    EXPECT_EQ(lines[1], "ERROR: couldn't save the recent-file list: cannot create folder " +
                            dataDir + ": Not a directory");
    EXPECT_TRUE(dialogs.seen.empty());
  }
  EXPECT_EQ(statusText(), "Firmware opened: " + fw);
  EXPECT_EQ(frame->fileMenu->FindItemByPosition(7)->GetHelp(), fw) << "the menu still lists it";

  // Without a store of record nothing is flashed: it could not be recorded.
  sendMenu(frame->selectAllMenuItem);
  CapturedStdout captured;
  applyUpdates();
  flushEvents();
  const auto lines = captured.lines();
  EXPECT_EQ(startingWith(lines, "ERROR: ").size(), 1u) << ::testing::PrintToString(lines);
  EXPECT_EQ(startingWith(lines, "ERROR: no update is started without the store of record: ").size(), 1u);
  EXPECT_FALSE(frame->windowRun().isUpdating());
  EXPECT_EQ(row(0)->status(), SensorData::CONNECTED);
  EXPECT_TRUE(trace.calls("_UpdateFirmware", "only").empty());
  EXPECT_TRUE(fs::is_regular_file(share)) << "what stands there is not ours to replace";
}

using RecentFilesFaultTest = FirmwareFileTest;

// The disk fills while the recent-file list is saved: the write stops half-way. The
// old file stays whole, no temporary file is left, one line says so, the
// file opens all the same; with room again the next save writes everything.
TEST_F(RecentFilesFaultTest, RecentFilesSaveCutShortByAFullDiskKeepsTheOldFile) {
  // Long entries, so the new recent-file list is larger than the room left below.
  std::vector<std::string> entries;
  for (char c = 'a'; c < 'e'; ++c) entries.push_back("/fw/" + std::string(1200, c) + ".bin");
  std::string old;
  for (const auto& entry : entries) old += entry + "\n";
  closeWindow();
  writeList(old);
  openWindow();
  ASSERT_EQ(frame->recentFiles().files().size(), 4u);

  const std::string full = firmwareFile("full.bin");
  {
    DialogCatcher dialogs;
    CapturedStdout captured;
    {
      FileSizeLimit room(4096);  // the captured output stays far below it
      EXPECT_TRUE(frame->setFirmwareFile(full));
    }
    const auto lines = captured.lines();
    ASSERT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0], "Opened firmware for QVRxx0x series");
    // The temporary file has a name of its own: <list file>.XXXXXX.tmp.
    EXPECT_TRUE(lines[1].starts_with("ERROR: couldn't save the recent-file list, the previous one is "
                                     "kept: cannot write " + listPath() + "."))
        << lines[1];
    EXPECT_TRUE(lines[1].ends_with(".tmp: File too large")) << lines[1];
    EXPECT_TRUE(dialogs.seen.empty());
  }
  EXPECT_EQ(listBytes(), old);
  for (const auto& e : fs::directory_iterator(fs::path(listPath()).parent_path())) {
    EXPECT_FALSE(e.path().string().ends_with(".tmp")) << e.path() << " was left behind";
  }
  EXPECT_EQ(frame->m_currentFirmwareFileName, full);
  EXPECT_EQ(recentEntry(1)->GetHelp(), full);

  const std::string next = firmwareFile("next.bin");
  ASSERT_TRUE(frame->setFirmwareFile(next));
  EXPECT_EQ(listBytes(), entries[1] + "\n" + entries[2] + "\n" + entries[3] + "\n" + full +
                                "\n" + next + "\n");
}

}  // namespace
