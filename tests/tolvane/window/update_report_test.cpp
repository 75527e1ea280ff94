// Progress reports of an update run: how a report ends a sensor's update
// (through the simulator's real reports and straight into the listener),
// reports for rows that are not the current one, and the stall bound.
#include <zsdk/periodic_thread.h>
#include <zsdk/registry.h>

#include "update_test_support.h"

namespace {

using Clock = TraceWatcher::Clock;

// One scenario whose last reports end a sensor's update. `update` is pasted verbatim as the
// scenario's update object. `lastBeforeEnd` is the percentage the row must have shown before the
// end. `progress` is the raw ending report the row keeps: -2 for a silent sensor, -17 for
// failStatus 17, 150 for reportAbove100 150.
struct RealReportCase {
  const char* name;
  int sensorType;
  const char* firmware;
  const char* update;  // the scenario's update knobs
  int lastBeforeEnd;   // the progress shown before the ending report
  SensorData::Status status;
  const char* text;
  const char* line;  // %s: the sensor's id
  int progress;      // kept from the ending report
};

// The UpdateTest fixture driven by RealReportCase values, so every case runs the same discovery,
// run and checks.
class RealReportTest : public UpdateTest, public ::testing::WithParamInterface<RealReportCase> {};

TEST_P(RealReportTest, EndingReportSetsTheRowAndTheRunGoesOn) {
  const RealReportCase& c = GetParam();
  // The "s-" prefix gives each case its own sensor id, for example "s-g2-150", which the expected
  // log lines below must contain.
  const std::string id = std::string("s-") + c.name;
  scenario(R"({ "sensors": [ { "id": ")" + id + R"(", "sensorType": )" +
           std::to_string(c.sensorType) + R"(, "update": )" + c.update + " } ] }");
  // The file's extension follows the sensor type: the G3 type 2720 gets ".frm", the G2 types get
  // ".bin". This keeps the row enabled and tickable.
  discoverOpenAndSelectAll(std::string("fw") + c.firmware);

  std::vector<wxString> texts;
  CapturedStdout captured;
  applyUpdates();
  // Called on every turn of the loop until the run ends. A text is recorded only when it differs
  // from the last one recorded, so `texts` holds the row's transitions in order.
  ASSERT_NO_FATAL_FAILURE(runToEnd([&] {
    const wxString text = cell(0, Col::COL_STATUS_STR);
    if (texts.empty() || texts.back() != text) texts.push_back(text);
  }));
  const std::vector<std::string> lines = captured.windowLines();

  // The ending report must come after a shown percentage. For "g2-99-then-silent" that is
  // "Updating: 99%". For "g2-150", whose only step is the report above 100, it is "Updating: 0%".
  const wxString before = wxString::Format("Updating: %d%%", c.lastBeforeEnd);
  EXPECT_NE(std::find(texts.begin(), texts.end(), before), texts.end())
      << "the scenario did not report " << c.lastBeforeEnd << " first";
  EXPECT_EQ(row(0)->status(), c.status);
  EXPECT_EQ(cell(0, Col::COL_STATUS_STR), c.text);
  // The stored progress is the ending report unchanged, negative or above 100, not a clamped
  // percentage.
  EXPECT_EQ(row(0)->updateProgress(), c.progress);
  std::string line = c.line;
  // Every case's line holds exactly one "%s". Without it, find returns npos and replace throws
  // std::out_of_range.
  line.replace(line.find("%s"), 2, id);
  // The second start step, after the ending line, finds no other sensor queued and ends the run.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "Going to update firmware for sensor with ID " + id,
                       "startNextSensorUpdate()",
                       "Starting firmware update for sensor with ID " + id,
                       line,
                       "startNextSensorUpdate()",
                   }));
  EXPECT_FALSE(zsdk::findSensorByIdStr(id)->hasFirmwareUpdateProgressListener())
      << "the start step after the end removes the listener";
}

// Silence after 99 on a G2 is a timeout. Silence after 98 on a G2, or after 99 on a G3, is a
// failure. A failing status of 17 fails with progress -17. A report of 150 completes with progress
// 150.
INSTANTIATE_TEST_SUITE_P(
    Reports, RealReportTest,
    ::testing::Values(
        RealReportCase{"g2-99-then-silent", 305, ".bin",
                       R"({ "progressSequence": [99, 100], "stallAfter99": true })", 99,
                       SensorData::UPDATE_TIMEOUT_ERROR, "Timeout, restart sensor",
                       "WARNING: firmware update timeout for sensor %s", -2},
        RealReportCase{"g2-98-then-silent", 305, ".bin",
                       R"({ "progressSequence": [98, 100], "stallAfter99": true })", 98,
                       SensorData::UPDATE_FAILED, "Update failed",
                       "ERROR: firmware update failed for sensor %s", -2},
        RealReportCase{"g3-99-then-silent", 2720, ".frm",
                       R"({ "progressSequence": [99, 100], "stallAfter99": true })", 99,
                       SensorData::UPDATE_FAILED, "Update failed",
                       "ERROR: firmware update failed for sensor %s", -2},
        RealReportCase{
            "g2-99-then-status-17", 305, ".bin",
            R"({ "progressSequence": [99, 100], "failAtPercent": 100, "failStatus": 17 })", 99,
            SensorData::UPDATE_FAILED, "Update failed",
            "ERROR: firmware update failed for sensor %s", -17},
        RealReportCase{"g2-150", 305, ".bin",
                       R"({ "progressSequence": [100], "reportAbove100": 150 })", 0,
                       SensorData::UPDATE_COMPLETED_AND_REBOOTED, "Completed, sensor rebooted",
                       "Update completed for sensor %s", 150}),
    [](const ::testing::TestParamInfo<RealReportCase>& testCase) {
      // gtest names allow only letters, digits and underscores, so "g2-99-then-silent" becomes
      // "g2_99_then_silent".
      std::string name = testCase.param.name;
      std::replace(name.begin(), name.end(), '-', '_');
      return name;
    });

using UpdateReportTest = UpdateTest;

// The listener called straight on hand-made rows: the line, the row and
// whether the next start step follows.
TEST_F(UpdateReportTest, ReportOnTheCurrentRow) {
  // `previous` is the progress the row holds before the report arrives. An empty `line` marks a
  // report that leaves the update going.
  const struct {
    const char* name;
    SensorData::Family family;
    int previous;
    int report;
    SensorData::Status status;
    const char* text;
    const char* line;  // empty: the update goes on
  } cases[] = {
      {"G2 silent after 99", SensorData::G2, 99, -2, SensorData::UPDATE_TIMEOUT_ERROR,
       "Timeout, restart sensor", "WARNING: firmware update timeout for sensor hand"},
      {"G2 silent after 98", SensorData::G2, 98, -2, SensorData::UPDATE_FAILED, "Update failed",
       "ERROR: firmware update failed for sensor hand"},
      {"G2 silent at the first report", SensorData::G2, 0, -2, SensorData::UPDATE_FAILED,
       "Update failed", "ERROR: firmware update failed for sensor hand"},
      {"unknown family silent after 99", SensorData::Unknown, 99, -2, SensorData::UPDATE_FAILED,
       "Update failed", "ERROR: firmware update failed for sensor hand"},
      {"G2 error after 99", SensorData::G2, 99, -100, SensorData::UPDATE_FAILED, "Update failed",
       "ERROR: firmware update failed for sensor hand"},
      {"G3 at 100", SensorData::G3, 70, 100, SensorData::UPDATE_COMPLETED_AND_REBOOTED,
       "Completed, sensor rebooted", "Update completed for sensor hand"},
      {"G2 at 35", SensorData::G2, 0, 35, SensorData::UPDATING, "Updating: 35%", ""},
      {"G2 at 99", SensorData::G2, 98, 99, SensorData::UPDATING, "Updating: 99%", ""},
  };
  // Each case starts from an empty table. "other" is row 0 and "hand" is row 1, so the cell checks
  // below read row 1.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    frame->table()->Clear();
    addRow("other", SensorData::G2, SensorData::QUEUED_FOR_UPDATE);
    const auto hand = addRow("hand", c.family, SensorData::UPDATING, c.previous);
    // The run is set up by hand: "hand" is the current sensor and the updating flag is forced on,
    // as if a run had started it.
    frame->windowRun().currentSensor().store(hand);
    WindowRunProbe::setUpdating(frame->windowRun(), true);

    const bool ends = *c.line != '\0';
    {
      // This scope captures only what the listener prints while it runs. The start step it may
      // post is deferred and is checked after flushEvents below.
      CapturedStdout captured;
      frame->onSensorUpdateProgress("hand", c.report);
      EXPECT_EQ(captured.windowLines(),
                ends ? std::vector<std::string>{c.line} : std::vector<std::string>{});
    }
    EXPECT_EQ(hand->status(), c.status);
    EXPECT_EQ(cell(1, Col::COL_STATUS_STR), c.text);
    // The report is stored as given even when it ends the update, for example -100 for an error
    // after 99.
    EXPECT_EQ(hand->updateProgress(), c.report);
    // A report for "hand" never touches the other row, which keeps its queued status.
    EXPECT_EQ(row(0)->status(), SensorData::QUEUED_FOR_UPDATE);

    CapturedStdout deferred;
    flushEvents();
    // The start step runs only once the event loop is flushed: once for an ending report, never
    // otherwise.
    EXPECT_EQ(countOf(deferred.windowLines(), "startNextSensorUpdate()"), ends ? 1 : 0);
    // The "other" row only carries a queued status and was never put in the run's queue. So the
    // start step after an ending report finds nothing and clears the updating flag.
    EXPECT_EQ(frame->windowRun().isUpdating(), !ends) << "nothing queued: the start step ends the run";
    // The flag is reset so the next case, and the fixture's end, do not find a run marked as
    // updating.
    WindowRunProbe::setUpdating(frame->windowRun(), false);
  }
}

TEST_F(UpdateReportTest, ReportForAnIdThatNoRowHasChangesNothing) {
  const auto hand = addRow("hand", SensorData::G2, SensorData::UPDATING, 35);
  frame->windowRun().currentSensor().store(hand);
  WindowRunProbe::setUpdating(frame->windowRun(), true);

  CapturedStdout captured;
  frame->onSensorUpdateProgress("nobody", 100);
  // Flushing lets a deferred start step show up in `captured` if one had been posted. The
  // expectation below requires none.
  flushEvents();
  EXPECT_EQ(captured.windowLines(),
            std::vector<std::string>{"ERROR: getting firmware upgrade progress for sensor which "
                                     "doesn't exist (ID=nobody, progress=100)"})
      << "and no start step";
  // The current row keeps its status and its 35 %, and the run stays marked as updating.
  EXPECT_EQ(hand->status(), SensorData::UPDATING);
  EXPECT_EQ(hand->updateProgress(), 35);
  EXPECT_TRUE(frame->windowRun().isUpdating());
  WindowRunProbe::setUpdating(frame->windowRun(), false);
}

// A report for B is applied to B even when A, or no row, is current, with a warning first. Whether
// a start step follows depends only on whether the report ends B's update.
TEST_F(UpdateReportTest, ReportForAnotherRowThanTheCurrentOneIsAppliedWithAWarning) {
  const struct {
    const char* name;
    bool current;  // whether A is the current record
    int report;
    SensorData::Status status;
    std::vector<std::string> lines;
    bool startStep;
  } cases[] = {
      {"another row is current",
       true,
       100,
       SensorData::UPDATE_COMPLETED_AND_REBOOTED,
       {"WARNING: got FWU progress for sensor which is not the currently updated sensor",
        "Update completed for sensor B"},
       true},
      {"no row is current",
       false,
       60,
       SensorData::UPDATING,
       {"WARNING: got FWU progress for sensor which is not the currently updated sensor"},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    frame->table()->Clear();
    const auto a = addRow("A", SensorData::G2, SensorData::UPDATING, 35);
    const auto b = addRow("B", SensorData::G2, SensorData::UPDATING, 50);
    // The second case leaves no current sensor at all.
    frame->windowRun().currentSensor().store(c.current ? a : nullptr);
    WindowRunProbe::setUpdating(frame->windowRun(), true);

    {
      CapturedStdout captured;
      frame->onSensorUpdateProgress("B", c.report);
      EXPECT_EQ(captured.windowLines(), c.lines);
    }
    EXPECT_EQ(b->status(), c.status);
    EXPECT_EQ(b->updateProgress(), c.report);
    // A, the current sensor in the first case, is untouched by B's report.
    EXPECT_EQ(a->status(), SensorData::UPDATING);
    EXPECT_EQ(a->updateProgress(), 35);

    CapturedStdout deferred;
    flushEvents();
    // Only the first case's report of 100 ends B's update, so only it posts a start step.
    EXPECT_EQ(countOf(deferred.windowLines(), "startNextSensorUpdate()"), c.startStep ? 1 : 0);
    WindowRunProbe::setUpdating(frame->windowRun(), false);
  }
}

// "stuck" reports 10, then 50, then nothing new. With a 3 s stall limit the run gives up on it and
// goes on to "next".
TEST_F(UpdateReportTest, UpdateWithoutProgressIsGivenUpAndTheRunGoesOn) {
  scenario(R"({ "sensors": [
    { "id": "stuck", "sensorType": 305, "update": { "progressSequence": [10, 50] } },
    { "id": "next",  "sensorType": 305, "update": { "progressSequence": [100] } }
  ] })");
  TraceWatcher& trace = traceCalls();
  discoverOpenAndSelectAll("stuck.bin");
  // The limit is set after discovery and before Apply updates, so this run uses 3 s.
  frame->windowRun().settings().stallLimit = std::chrono::seconds(3);
  const auto stuck = zsdk::findSensorByIdStr("stuck");
  ASSERT_NE(stuck, nullptr);

  std::optional<Clock::time_point> at50;
  std::optional<Clock::time_point> givenUp;
  CapturedStdout captured;
  applyUpdates();
  ASSERT_NO_FATAL_FAILURE(runToEnd([&] {
    // Both times are taken on the first loop turn that shows the change, so they are as
    // fine-grained as the loop's turns.
    if (!at50 && row(0)->updateProgress() == 50) at50 = Clock::now();
    if (!givenUp && row(0)->status() == SensorData::UPDATE_TIMEOUT_ERROR) givenUp = Clock::now();
  }));
  const std::vector<std::string> lines = captured.windowLines();
  ASSERT_TRUE(at50 && givenUp);
  // The 3 s count from the last change of progress, the report of 50, not from the start of the
  // update.
  EXPECT_GE(secondsBetween(*at50, *givenUp), 3.0) << "the limit counts from the last change";

  // Both sensors are queued before the first start step. Giving up on "stuck" posts a start step
  // that moves straight on to "next".
  EXPECT_EQ(
      lines,
      (std::vector<std::string>{
          "Going to update firmware for sensor with ID stuck",
          "Going to update firmware for sensor with ID next",
          "startNextSensorUpdate()",
          "Starting firmware update for sensor with ID stuck",
          "WARNING: firmware update of sensor stuck made no progress for 3 s, giving up on it",
          "startNextSensorUpdate()",
          "Starting firmware update for sensor with ID next",
          "Update completed for sensor next",
          "startNextSensorUpdate()",
      }));
  EXPECT_EQ(row(0)->status(), SensorData::UPDATE_TIMEOUT_ERROR);
  EXPECT_EQ(cell(0, Col::COL_STATUS_STR), "Timeout, restart sensor");
  EXPECT_EQ(row(1)->status(), SensorData::UPDATE_COMPLETED_AND_REBOOTED);

  // Without its listener the polling thread ends at its next tick, without
  // asking the library again.
  EXPECT_FALSE(stuck->hasFirmwareUpdateProgressListener());
  // The sensor still hands out its polling thread after the listener has been removed, so the
  // thread can be watched until it stops.
  const auto polling = stuck->firmwareProgressThread();
  ASSERT_NE(polling, nullptr);
  EXPECT_TRUE(waitUntil([&] { return !polling->isRunning(); }, std::chrono::seconds(5)));
  // The number of progress queries for "stuck" is fixed at four. A thread that kept asking the
  // library after its listener was gone would raise it.
  EXPECT_EQ(trace.calls("_GetFirmwareUpdateProgress", "stuck").size(), 4u);
}

}  // namespace

namespace {

// Refused starts take time of their own; the bound counts from the start
// that was accepted, so a sensor that stays at 0 % gets the whole limit.
TEST_F(UpdateReportTest, StallBoundCountsFromTheAcceptedStart) {
  // The first two starts are refused, and the accepted one stays at 0 % until the stall limit
  // passes.
  scenario(R"({ "sensors": [
    { "id": "slow", "sensorType": 305, "update": { "refuseStarts": 2, "progressSequence": [0] } }
  ] })");
  TraceWatcher& trace = traceCalls();
  discoverOpenAndSelectAll("slow.bin");
  frame->windowRun().settings().stallLimit = std::chrono::seconds(3);
  applyUpdates();
  ASSERT_NO_FATAL_FAILURE(runToEnd());
  // A sensor stuck at 0 % is given up with the timeout status, like one stuck at a later
  // percentage.
  EXPECT_EQ(row(0)->status(), SensorData::UPDATE_TIMEOUT_ERROR);
  // Reports come every 2 s: at 2 s the limit has not passed yet, at 4 s it has.
  EXPECT_EQ(trace.calls("_GetFirmwareUpdateProgress", "slow").size(), 2u);
}

}  // namespace
