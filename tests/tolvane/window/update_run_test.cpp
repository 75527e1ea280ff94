// Whole update runs against the simulator: a firmware file from the command
// line's path, discovery, Select all, Apply updates and every row's end; the
// refused starts with their waits; a recent file picked during a run; quitting
// and destroying the window while polling threads still run.
#include <wx/app.h>
#include <wx/settings.h>
#include <wx/timer.h>
#include <zsdk/periodic_thread.h>
#include <zsdk/registry.h>

#include <thread>

#include "update_test_support.h"

namespace {

using UpdateRunTest = UpdateTest;
using Clock = TraceWatcher::Clock;

// A four-sensor run: a G2 that completes, a G2 that fails at 30 %, a G3 greyed by the .bin file,
// and a G2 whose connection is refused. It goes from opening the file through to every row's final
// status.
TEST_F(UpdateRunTest, FileFromTheCommandLineThenDiscoverSelectAllApplyEndsEveryRow) {
  scenario(R"({ "sensors": [
    { "id": "g2-ok",   "sensorType": 305,  "update": { "progressSequence": [40, 100] } },
    { "id": "g2-fail", "sensorType": 2700, "update": { "progressSequence": [30], "failAtPercent": 30 } },
    { "id": "g3-ok",   "sensorType": 2720 },
    { "id": "g2-gone", "sensorType": 305, "refuseConnection": true }
  ] })");
  // As Tolvane::OnRun hands over the first argument: before any discovery.
  ASSERT_TRUE(frame->setFirmwareFile(firmwareFile("fw.bin")));
  // A firmware file alone does not enable Apply updates while the table has no rows.
  EXPECT_FALSE(frame->applyUpdatesMenuItem->IsEnabled()) << "no discovery has run yet";

  discover();
  ASSERT_EQ(frame->sensorGrid->GetNumberRows(), 4);
  // The model column shows "QVR" followed by the sensor type.
  EXPECT_EQ(cell(0, Col::COL_MODEL), "QVR305");
  EXPECT_EQ(cell(2, Col::COL_MODEL), "QVR2720");
  EXPECT_EQ(statusText(), "Discovered 4 sensors");
  // A greyed row's text uses the system's grey text colour, which is compared directly below.
  const wxColour grey = wxSystemSettings::GetColour(wxSYS_COLOUR_GRAYTEXT);
  EXPECT_FALSE(row(2)->isEnabled()) << "the .bin file greys the G3 row once it is discovered";
  EXPECT_EQ(frame->sensorGrid->GetCellTextColour(2, Col::COL_SERIAL), grey);
  EXPECT_TRUE(row(0)->isEnabled());
  EXPECT_NE(frame->sensorGrid->GetCellTextColour(0, Col::COL_SERIAL), grey);

  // Select all ticks only enabled rows, so the G3 row stays unticked.
  sendMenu(frame->selectAllMenuItem);
  EXPECT_FALSE(row(2)->update()) << "a greyed row cannot be ticked";
  EXPECT_TRUE(frame->applyUpdatesMenuItem->IsEnabled());

  CapturedStdout captured;
  applyUpdates();
  EXPECT_EQ(statusText(), "Updating firmware...");
  ASSERT_NO_FATAL_FAILURE(runToEnd());

  // Only the queueing lines are kept from the whole log.
  std::vector<std::string> queued;
  for (const auto& line : captured.windowLines()) {
    if (line.starts_with("Going to update")) queued.push_back(line);
  }
  // g3-ok is left out because it is greyed. g2-gone is left out because its connection was
  // refused, even though it was ticked.
  EXPECT_EQ(queued,
            (std::vector<std::string>{"Going to update firmware for sensor with ID g2-ok",
                                      "Going to update firmware for sensor with ID g2-fail"}))
      << "only ticked, enabled and connected rows are queued";
  // Rows that were never queued keep the status they had after discovery.
  const struct {
    SensorData::Status status;
    const char* text;
  } expected[] = {
      {SensorData::UPDATE_COMPLETED_AND_REBOOTED, "Completed, sensor rebooted"},
      {SensorData::UPDATE_FAILED, "Update failed"},
      {SensorData::CONNECTED, "Connected"},
      {SensorData::DISCONNECTED, "Disconnected"},
  };
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(row(i)->status(), expected[i].status) << "row " << i;
    EXPECT_EQ(cell(i, Col::COL_STATUS_STR), expected[i].text) << "row " << i;
  }
  EXPECT_EQ(statusText(), "Update finished");
  // No sensor is current once the run has ended.
  EXPECT_EQ(frame->windowRun().currentSensor().load(), nullptr);
  EXPECT_TRUE(frame->discoverMenuItem->IsEnabled());
  // Apply updates stays enabled because the failed row is still ticked and can be tried again.
  EXPECT_TRUE(frame->applyUpdatesMenuItem->IsEnabled()) << "the failed row stays ticked";
  EXPECT_TRUE(frame->toolBar->GetToolEnabled(frame->applyUpdatesToolId));

  // The completed row is still ticked but done; without the failed row no
  // row is left to update.
  clickRow(1);
  // Clicking the failed row clears its tick.
  ASSERT_FALSE(row(1)->update());
  EXPECT_TRUE(row(0)->update());
  // The completed row is still ticked but does not count as work left, so Apply updates and its
  // tool are disabled.
  EXPECT_FALSE(frame->applyUpdatesMenuItem->IsEnabled());
  EXPECT_FALSE(frame->toolBar->GetToolEnabled(frame->applyUpdatesToolId));
}

// What the window looked like on one turn of its event loop.
struct Sample {
  Clock::time_point when;
  bool anyCommandEnabled;
  bool updating;
  wxString statusBar;
  // The status text of row 1, sensor B, as UTF-8, so it can be compared with plain strings.
  std::string textB;
};

// Samples the window from a timer, which fires only while the GUI thread
// turns its event loop.
class WindowSampler : public wxTimer {
 public:
  // The sampler only reads the frame and never outlives the test that creates it.
  explicit WindowSampler(TestMainFrame* frame) : m_frame(frame) {}
  // `any` is true when even one command is enabled, whether a menu item, the firmware button or a
  // tool.
  void Notify() override {
    auto* f = m_frame;
    const bool any = f->discoverMenuItem->IsEnabled() || f->openFirmwareMenuItem->IsEnabled() ||
                     f->selectAllMenuItem->IsEnabled() || f->quitMenuItem->IsEnabled() ||
                     f->applyUpdatesMenuItem->IsEnabled() || f->openFirmwareButton->IsEnabled() ||
                     f->toolBar->GetToolEnabled(f->discoverToolId) ||
                     f->toolBar->GetToolEnabled(f->openFirmwareToolId) ||
                     f->toolBar->GetToolEnabled(f->applyUpdatesToolId);
    samples.push_back(
        {Clock::now(), any, f->windowRun().isUpdating(), f->statusBar->GetStatusText(0),
         f->sensorGrid->GetCellValue(1, SensorFwuGridTable::COL_STATUS_STR).utf8_string()});
  }
  std::vector<Sample> samples;

 private:
  TestMainFrame* m_frame;
};

// Sensor A refuses every start, B reports 35, 70 and 100: A gets three
// attempts a second apart without blocking the window, then B runs at once.
TEST_F(UpdateRunTest, RefusedSensorIsTriedThreeTimesThenTheNextOneRuns) {
  // A refuses far more starts than the three attempts it gets, so every attempt fails.
  scenario(R"({ "sensors": [
    { "id": "A", "sensorType": 305, "update": { "refuseStarts": 1000 } },
    { "id": "B", "sensorType": 305, "update": { "progressSequence": [35, 70, 100] } }
  ] })");
  TraceWatcher& trace = traceCalls();
  discoverOpenAndSelectAll("example.bin");

  // Samples are taken every 50 ms while runToEnd turns the loop. A wait that blocked the GUI
  // thread would leave a gap with no samples.
  WindowSampler sampler(frame);
  CapturedStdout captured;
  applyUpdates();
  sampler.Start(50);
  ASSERT_NO_FATAL_FAILURE(runToEnd([&] { trace.poll(); }));
  sampler.Stop();

  // A's three failures post no start step between them. B starts straight after A's third attempt,
  // and only the run's first and last start steps are logged.
  EXPECT_EQ(captured.windowLines(), (std::vector<std::string>{
                                        "Going to update firmware for sensor with ID A",
                                        "Going to update firmware for sensor with ID B",
                                        "startNextSensorUpdate()",
                                        "Starting firmware update for sensor with ID A",
                                        "Start failed for sensor A, attempt 1/3",
                                        "Start failed for sensor A, attempt 2/3",
                                        "Start failed for sensor A, attempt 3/3",
                                        "Starting firmware update for sensor with ID B",
                                        "Update completed for sensor B",
                                        "startNextSensorUpdate()",
                                    }));

  const auto startsA = trace.calls("_UpdateFirmware", "A");
  const auto startsB = trace.calls("_UpdateFirmware", "B");
  ASSERT_EQ(startsA.size(), 3u);
  ASSERT_EQ(startsB.size(), 1u);
  // Each wait between attempts must fall between 0.8 s and 1.8 s, around a one-second wait.
  for (size_t i = 1; i < startsA.size(); ++i) {
    const double gap = secondsBetween(startsA[i - 1].seen, startsA[i].seen);
    EXPECT_GE(gap, 0.8) << "wait before attempt " << i + 1;
    EXPECT_LE(gap, 1.8) << "wait before attempt " << i + 1;
  }
  // After the third refusal there is no further wait: B's start follows within half a second.
  EXPECT_LT(secondsBetween(startsA[2].seen, startsB[0].seen), 0.5)
      << "no wait after the last attempt";

  // The loop turned during both waits, with the run's commands disabled.
  for (size_t i = 1; i < startsA.size(); ++i) {
    int turns = 0;
    for (const auto& s : sampler.samples) {
      // Only samples strictly between two consecutive starts of A belong to that wait.
      if (s.when <= startsA[i - 1].seen || s.when >= startsA[i].seen) continue;
      ++turns;
      EXPECT_FALSE(s.anyCommandEnabled);
      EXPECT_TRUE(s.updating);
      EXPECT_EQ(s.statusBar, "Updating firmware...");
    }
    // Finding no sample inside a wait means the event loop did not turn during it.
    EXPECT_GT(turns, 0) << "the window was blocked during the wait before attempt " << i + 1;
  }

  // B's row as the window showed it, ending with what it shows after the run.
  std::vector<std::string> textsB;
  // One sample is taken by hand after the run, so B's final text is included.
  sampler.Notify();
  // Repeats are dropped, leaving B's status texts as transitions.
  for (const auto& s : sampler.samples) {
    if (textsB.empty() || textsB.back() != s.textB) textsB.push_back(s.textB);
  }
  EXPECT_EQ(textsB, (std::vector<std::string>{"Queued for update", "Updating: 0%", "Updating: 35%",
                                              "Updating: 70%", "Completed, sensor rebooted"}));

  // A sensor whose starts are all refused ends as failed, not as timed out.
  EXPECT_EQ(row(0)->status(), SensorData::UPDATE_FAILED);
  EXPECT_EQ(cell(0, Col::COL_STATUS_STR), "Update failed");
  EXPECT_EQ(cell(1, Col::COL_STATUS_STR), "Completed, sensor rebooted");
  EXPECT_EQ(row(1)->updateProgress(), 100);
  EXPECT_TRUE(frame->applyUpdatesMenuItem->IsEnabled()) << "A can be tried again";
  EXPECT_FALSE(zsdk::findSensorByIdStr("B")->hasFirmwareUpdateProgressListener());
}

TEST_F(UpdateRunTest, RecentFilePickedDuringARunChangesNothing) {
  scenario(R"({ "sensors": [
    { "id": "first",  "sensorType": 305, "update": { "progressSequence": [100] } },
    { "id": "second", "sensorType": 305, "update": { "progressSequence": [100] } }
  ] })");
  // "other.frm" is opened first so it is in the recent files list. Then "run.bin" replaces it for
  // the run.
  const std::string other = firmwareFile("other.frm");
  ASSERT_TRUE(frame->setFirmwareFile(other));
  TraceWatcher& trace = traceCalls();
  const std::string fw = discoverOpenAndSelectAll("run.bin");
  // The list and its menu items are taken before the run, to check that picking a recent file
  // leaves them as they are.
  const std::vector<std::string> recent = frame->recentFiles().files();
  const std::vector<wxMenuItem*>& recentItems = frame->recentFiles().menuItems();

  applyUpdates();
  ASSERT_TRUE(waitForRowStatus(0, SensorData::UPDATING));
  // A recent file's menu item is found by its help text, which holds the file's path.
  const auto item =
      std::find_if(recentItems.begin(), recentItems.end(),
                   [&](const wxMenuItem* i) { return i->GetHelp() == other; });
  ASSERT_NE(item, recentItems.end());
  EXPECT_TRUE((*item)->IsEnabled()) << "recent files stay usable during a run";

  CapturedStdout captured;
  // Picking the item during the run logs a line and sets the status bar, and changes nothing else.
  sendMenu(*item);
  EXPECT_EQ(captured.windowLines(),
            std::vector<std::string>{"Firmware file not changed during an update run: " + other});
  EXPECT_EQ(statusText(), "Firmware file can't be changed while an update runs: " + other);
  EXPECT_EQ(frame->m_currentFirmwareFileName, fw);
  EXPECT_EQ(frame->m_currentFirmwareFamily, SensorData::G2);
  EXPECT_EQ(frame->firmwareFileNameTextCtrl->GetValue(), fw);
  EXPECT_EQ(frame->recentFiles().files(), recent);
  // Switching to the .frm file would have greyed the G2 rows. Row 1, still queued, must stay
  // enabled and ticked.
  EXPECT_TRUE(row(1)->isEnabled() && row(1)->update()) << "the queued G2 row was greyed";

  runToEnd();
  EXPECT_EQ(row(0)->status(), SensorData::UPDATE_COMPLETED_AND_REBOOTED);
  EXPECT_EQ(row(1)->status(), SensorData::UPDATE_COMPLETED_AND_REBOOTED);
  // Each sensor is started once, and both are started with the file chosen before the run.
  for (const char* id : {"first", "second"}) {
    const auto starts = trace.calls("_UpdateFirmware", id);
    ASSERT_EQ(starts.size(), 1u) << id;
    EXPECT_EQ(TraceWatcher::firmwarePath(starts[0]), fw) << id;
  }
}

TEST_F(UpdateRunTest, CloseIsRefusedDuringARunAndWorksAfterIt) {
  scenario(R"({ "sensors": [ { "id": "busy", "sensorType": 305,
                               "update": { "progressSequence": [100] } } ] })");
  discoverOpenAndSelectAll("busy.bin");
  applyUpdates();
  ASSERT_TRUE(waitForRowStatus(0, SensorData::UPDATING));

  {
    // The catcher records message boxes shown while it lives, so the refusal's box is seen without
    // blocking the test.
    DialogCatcher dialogs;
    CapturedStdout captured;
    // Close returns false because the window refuses to close while updating.
    EXPECT_FALSE(frame->Close());
    EXPECT_EQ(countOf(captured.windowLines(),
                      "Can't quit when firmware updating is in progress. Wait "
                      "until updating is completed."),
              1);
    ASSERT_EQ(dialogs.seen.size(), 1u);
    EXPECT_TRUE(dialogs.seen[0].style & wxICON_EXCLAMATION);
  }
  // The refused close does not schedule the window for deletion, and the run goes on.
  EXPECT_FALSE(wxTheApp->IsScheduledForDestruction(frame));
  EXPECT_TRUE(frame->windowRun().isUpdating());

  runToEnd();
  EXPECT_EQ(row(0)->status(), SensorData::UPDATE_COMPLETED_AND_REBOOTED);
  DialogCatcher dialogs;
  // With the run over, Close succeeds, schedules the window for deletion and shows no message box.
  EXPECT_TRUE(frame->Close());
  EXPECT_TRUE(wxTheApp->IsScheduledForDestruction(frame));
  EXPECT_TRUE(dialogs.seen.empty());
}

// The window goes while its sensor still updates: the polling thread's
// later reports must not reach it.
TEST_F(UpdateRunTest, WindowDestroyedDuringARunIsNotReachedByLaterReports) {
  scenario(R"({ "sensors": [ { "id": "late", "sensorType": 305,
                               "update": { "progressSequence": [10, 100] } } ] })");
  TraceWatcher& trace = traceCalls();
  discoverOpenAndSelectAll("late.bin");
  applyUpdates();
  ASSERT_TRUE(waitUntil([&] { return cell(0, Col::COL_STATUS_STR) == "Updating: 10%"; },
                        std::chrono::seconds(10)));
  // The thread handle is taken while the window exists, so the thread can still be watched after
  // the window is gone.
  const auto polling = zsdk::findSensorByIdStr("late")->firmwareProgressThread();
  ASSERT_NE(polling, nullptr);

  CapturedStdout captured;
  frame->Destroy();
  flushEvents();
  // The window has been deleted by the flush, so the pointer is cleared.
  frame = nullptr;
  EXPECT_TRUE(waitUntil([&] { return !polling->isRunning(); }, std::chrono::seconds(10)));
  flushEvents();
  // Reports that arrive after the window is gone print nothing.
  EXPECT_EQ(captured.windowLines(), std::vector<std::string>{});
  // The second progress query is the one that came after the window had been destroyed.
  EXPECT_EQ(trace.calls("_GetFirmwareUpdateProgress", "late").size(), 2u)
      << "the final report came after the window had gone";
}

// The window goes right after the last report of a run, while the polling
// thread may still be inside the listener and before the deferred start
// step has run.
TEST_F(UpdateRunTest, WindowDestroyedRightAfterTheLastReportDropsItsDeferredCalls) {
  scenario(R"({ "sensors": [ { "id": "last", "sensorType": 305,
                               "update": { "progressSequence": [100] } } ] })");
  TraceWatcher& trace = traceCalls();
  discoverOpenAndSelectAll("last.bin");
  applyUpdates();
  ASSERT_TRUE(waitForRowStatus(0, SensorData::UPDATING));
  const auto polling = zsdk::findSensorByIdStr("last")->firmwareProgressThread();
  ASSERT_NE(polling, nullptr);

  CapturedStdout captured;
  // Without turning the loop, so nothing the report defers can run.
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  // The loop busy-waits, sleeping 200 µs at a time, until the first progress query is seen or 10 s
  // pass. It does not turn the event loop, so anything the report posted is still pending.
  while (trace.calls("_GetFirmwareUpdateProgress", "last").empty() && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  // This pointer is kept only to check below that the window was deleted. It is never
  // dereferenced.
  wxWindow* const gone = frame;
  frame->Destroy();
  // Destroy only schedules the deletion. ProcessIdle lets the application carry it out without a
  // full event flush.
  wxTheApp->ProcessIdle();
  frame = nullptr;
  EXPECT_EQ(wxTopLevelWindows.Find(gone), nullptr) << "the window was not deleted";
  EXPECT_TRUE(waitUntil([&] { return !polling->isRunning(); }, std::chrono::seconds(10)));
  flushEvents();
  // A start step posted before the deletion must be dropped rather than run against the deleted
  // window.
  EXPECT_EQ(countOf(captured.windowLines(), "startNextSensorUpdate()"), 0)
      << "a start step deferred to the destroyed window ran";
  // The run had a single report, so the sensor was asked for progress exactly once.
  EXPECT_EQ(trace.calls("_GetFirmwareUpdateProgress", "last").size(), 1u);
}

}  // namespace
