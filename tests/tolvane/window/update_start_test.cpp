// Apply updates and the start step: the refusals of Apply, records passed
// over or missing from the SDK registry, and a start accepted at a retry.
#include <zsdk/registry.h>

#include "update_test_support.h"

namespace {

using UpdateStartTest = UpdateTest;

// Three refusals of Apply, one per row of the table; each must write only its reason lines, leave
// the run flag, the status bar, every row's status and progress as they were, and start no step.
TEST_F(UpdateStartTest, ApplyThatCannotBeginWritesWhyAndChangesNothing) {
  const struct {
    const char* name;
    bool fileOpen;
    bool updating;
    std::vector<SensorData::Status> rows;  // every row ticked and enabled
    std::vector<std::string> lines;
  } cases[] = {
      {"during a run",
       true,
       true,
       {SensorData::UPDATING, SensorData::QUEUED_FOR_UPDATE},
       {"Firmware update still in progress, wait until finished"}},
      {"without a firmware file", false, false, {SensorData::CONNECTED}, {"No firmware file opened"}},
      // Each ticked row it passes over is named, with why.
      {"with no eligible row",
       true,
       false,
       {SensorData::UPDATE_COMPLETED_AND_REBOOTED, SensorData::UPDATE_TIMEOUT_ERROR,
        SensorData::DISCONNECTED, SensorData::CONNECTING},
       {"Sensor row0 left out: completed; discover again before another update",
        "Sensor row1 left out: timed out; discover again before another update",
        "Sensor row2 left out: not connected", "Sensor row3 left out: not connected yet",
        "No sensors selected for update"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing the table keeps one case's hand-made rows out of the next, and lets the names
    // restart at row0.
    frame->table()->Clear();
    std::vector<std::shared_ptr<SensorData>> rows;
    for (const auto status : c.rows) {
      // Names follow the row count so far, so the four-row case makes row0 to row3; progress 40
      // lets the checks below see any reset to 0 or 100.
      rows.push_back(addRow("row" + std::to_string(rows.size()), SensorData::G2, status, 40));
    }
    frame->m_currentFirmwareFileName = c.fileOpen ? "/fw/fw.bin" : "";
    // Sets the run flag without a real run, so the refusal during a run can be seen with no sensor
    // behind the rows.
    WindowRunProbe::setUpdating(frame->windowRun(), c.updating);
    // The queue holds the last row, so the case during a run can check that Apply left the run's
    // queue alone.
    frame->m_sensorsToBeUpdatedList = {rows.back()};
    // A known status text lets the check below prove that a refused Apply writes nothing to the
    // status bar.
    frame->SetStatusText("before");

    CapturedStdout captured;
    applyUpdates();
    // Deferred events run here, so a start step that Apply wrongly queued would show up in the
    // captured lines.
    flushEvents();
    EXPECT_EQ(captured.windowLines(), c.lines) << "and no start step";
    EXPECT_EQ(frame->windowRun().isUpdating(), c.updating);
    EXPECT_EQ(statusText(), "before");
    for (size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i]->status(), c.rows[i]) << "row " << i;
      EXPECT_EQ(rows[i]->updateProgress(), 40) << "row " << i;
    }
    // Only the case during a run has a queue that belongs to a live run.
    if (c.updating) {
      EXPECT_EQ(frame->m_sensorsToBeUpdatedList, std::vector{rows.back()})
          << "the queue of the run";
    }
  }
  // With the flag left set, closeWindow in TearDown would wait its full 60 seconds for a run that
  // never ends.
  WindowRunProbe::setUpdating(frame->windowRun(), false);
}

// Apply queues both records, but the first no longer has a queued status when the start step
// reaches it; it is passed over with no line and no library call, and the second starts.
TEST_F(UpdateStartTest, QueuedRecordThatIsNoLongerQueuedIsPassedOver) {
  scenario(R"({ "sensors": [
    { "id": "skipped", "sensorType": 305, "update": { "progressSequence": [100] } },
    { "id": "taken",   "sensorType": 305, "update": { "progressSequence": [100] } }
  ] })");
  // The trace starts with the next discovery, so it must be asked for before
  // discoverOpenAndSelectAll.
  TraceWatcher& trace = traceCalls();
  discoverOpenAndSelectAll("skip.bin");

  CapturedStdout captured;
  applyUpdates();
  // Before the deferred start step reaches it.
  row(0)->setStatus(SensorData::UPDATE_CANCELED);
  // The start step has not run yet, because it only runs on a later turn of the loop inside
  // runToEnd.
  ASSERT_NO_FATAL_FAILURE(runToEnd());
  EXPECT_EQ(captured.windowLines(), (std::vector<std::string>{
                                        "Going to update firmware for sensor with ID skipped",
                                        "Going to update firmware for sensor with ID taken",
                                        "startNextSensorUpdate()",
                                        "Starting firmware update for sensor with ID taken",
                                        "Update completed for sensor taken",
                                        "startNextSensorUpdate()",
                                    }));
  // A record that is passed over never reaches the library.
  EXPECT_TRUE(trace.calls("_UpdateFirmware", "skipped").empty());
  // The start step leaves the status set from outside as it was.
  EXPECT_EQ(row(0)->status(), SensorData::UPDATE_CANCELED);
  EXPECT_EQ(row(1)->status(), SensorData::UPDATE_COMPLETED_AND_REBOOTED);
}

// The first queued record's sensor is gone from the SDK registry, so its start fails on the spot;
// the next record starts in the same step, with no second startNextSensorUpdate line between the
// two starts.
TEST_F(UpdateStartTest, RecordWithoutAnSdkHandleFailsAndTheNextStartsInTheSameStep) {
  scenario(R"({ "sensors": [
    { "id": "dropped", "sensorType": 305 },
    { "id": "kept",    "sensorType": 305, "update": { "progressSequence": [100] } }
  ] })");
  discoverOpenAndSelectAll("kept.bin");
  // A discovery behind the window's back leaves the registry without the
  // first sensor while its row stays.
  scenario(R"({ "sensors": [
    { "id": "kept", "sensorType": 305, "update": { "progressSequence": [100] } }
  ] })");
  ASSERT_TRUE(zsdk::discover(0, 1000).has_value());
  ASSERT_EQ(zsdk::findSensorByIdStr("dropped"), nullptr);

  CapturedStdout captured;
  applyUpdates();
  // Waiting for the second row to be updating shows that the first row's failure is already
  // settled.
  ASSERT_TRUE(waitForRowStatus(1, SensorData::UPDATING));
  EXPECT_EQ(row(0)->status(), SensorData::UPDATE_FAILED);
  EXPECT_EQ(cell(0, Col::COL_STATUS_STR), "Update failed");
  // One failed record does not end the run.
  EXPECT_TRUE(frame->windowRun().isUpdating());
  ASSERT_NO_FATAL_FAILURE(runToEnd());
  EXPECT_EQ(captured.windowLines(), (std::vector<std::string>{
                                        "Going to update firmware for sensor with ID dropped",
                                        "Going to update firmware for sensor with ID kept",
                                        "startNextSensorUpdate()",
                                        "Starting firmware update for sensor with ID dropped",
                                        "Sensor with ID dropped was not found by ZSDK",
                                        "Starting firmware update for sensor with ID kept",
                                        "Update completed for sensor kept",
                                        "startNextSensorUpdate()",
                                    }));
  EXPECT_EQ(row(1)->status(), SensorData::UPDATE_COMPLETED_AND_REBOOTED);
}

// The simulator refuses the first start, and the window tries again; an Apply during the wait is
// refused and leaves the pending start and the queued row as they were.
TEST_F(UpdateStartTest, StartAcceptedAtTheSecondAttempt) {
  scenario(R"({ "sensors": [ { "id": "slow", "sensorType": 305,
                               "update": { "refuseStarts": 1, "progressSequence": [100] } } ] })");
  TraceWatcher& trace = traceCalls();
  discoverOpenAndSelectAll("slow.bin");

  CapturedStdout captured;
  applyUpdates();
  // One _UpdateFirmware call means the refused first attempt has been made.
  ASSERT_TRUE(waitUntil([&] { return trace.calls("_UpdateFirmware", "slow").size() == 1; },
                        std::chrono::seconds(5)));
  // Handling the refusal first puts the run between attempts before the second Apply.
  flushEvents();
  // Apply again while the start waits for its next attempt.
  ASSERT_TRUE(frame->windowRun().startPending());
  applyUpdates();
  EXPECT_TRUE(frame->windowRun().isUpdating());
  EXPECT_TRUE(frame->windowRun().startPending());
  EXPECT_EQ(row(0)->status(), SensorData::QUEUED_FOR_UPDATE);

  ASSERT_TRUE(waitForRowStatus(0, SensorData::UPDATING, std::chrono::seconds(5)));
  // The accepted attempt starts the row at 0%.
  EXPECT_EQ(cell(0, Col::COL_STATUS_STR), "Updating: 0%");
  ASSERT_NO_FATAL_FAILURE(runToEnd());
  // Only the refused attempt writes a failure line (1 of 3), and the second Apply's refusal comes
  // before the completion.
  EXPECT_EQ(captured.windowLines(), (std::vector<std::string>{
                                        "Going to update firmware for sensor with ID slow",
                                        "startNextSensorUpdate()",
                                        "Starting firmware update for sensor with ID slow",
                                        "Start failed for sensor slow, attempt 1/3",
                                        "Firmware update still in progress, wait until finished",
                                        "Update completed for sensor slow",
                                        "startNextSensorUpdate()",
                                    }));
  // Two calls: the refused start and the accepted one.
  EXPECT_EQ(trace.calls("_UpdateFirmware", "slow").size(), 2u);
  EXPECT_EQ(row(0)->status(), SensorData::UPDATE_COMPLETED_AND_REBOOTED);
}

}  // namespace
