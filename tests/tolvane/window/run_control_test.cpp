// Fleets from the window: run settings (by keys alone), several sensors at
// once with a canary, the summary and its "Retry failed", Stop and Esc, and
// a second Stop that abandons the sensors under way.
#include <wx/eventfilter.h>
#include <wx/uiaction.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "run_settings_dialog.h"
#include "run_summary_dialog.h"
#include "key_presses.h"
#include "update_test_support.h"
#include "app_paths.h"

namespace {

// Runs `script` inside the next modal dialog, as a user at the keyboard would.
class InsideNextDialog : public wxModalDialogHook {
 public:
  // The hook is registered for this object's lifetime, so it sees only dialogs shown while the
  // object exists.
  explicit InsideNextDialog(std::function<void(wxDialog&)> script) : m_script(std::move(script)) { Register(); }
  ~InsideNextDialog() override { Unregister(); }
  // Becomes true at the first dialog. Tests read it to learn whether their key press opened a
  // dialog at all.
  bool entered = false;

 protected:
  int Enter(wxDialog* dialog) override {
    // Only the first dialog gets the script; later ones are shown untouched. Returning wxID_NONE
    // lets each dialog be shown as usual.
    if (entered) return wxID_NONE;
    entered = true;
    // CallAfter queues the script, so it runs from the dialog's own modal loop while the dialog is
    // up and its keys reach it. The lambda keeps this, so the hook must outlive the dialog.
    dialog->CallAfter([this, dialog] { m_script(*dialog); });
    return wxID_NONE;
  }
  void Exit(wxDialog* /*dialog*/) override {}

 private:
  std::function<void(wxDialog&)> m_script;
};

// The simulator's trace as the ordered calls of two functions.
struct TracedCall {
  std::string function;
  std::string id;
};
// Rereads the whole trace on each call and keeps the calls in file order. A line such as
// _UpdateFirmware id="s3" gives {"_UpdateFirmware", "s3"}. Other lines are skipped, and a missing
// file gives an empty list.
std::vector<TracedCall> tracedUpdates(const std::string& path) {
  std::vector<TracedCall> calls;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    for (const char* function : {"_UpdateFirmware", "_GetFirmwareUpdateProgress"}) {
      const std::string prefix = std::string(function) + " id=\"";
      if (!line.starts_with(prefix)) continue;
      // If no closing quote follows, end is npos and substr takes the rest of the line.
      const size_t end = line.find('"', prefix.size());
      calls.push_back({function, line.substr(prefix.size(), end - prefix.size())});
    }
  }
  return calls;
}

class RunControlTest : public UpdateTest {
 protected:
  void SetUp() override {
    UpdateTest::SetUp();
    // Refused starts are retried 20 ms apart, so a sensor that refuses three starts still ends the
    // run quickly.
    frame->windowRun().settings().startRetryWait = std::chrono::milliseconds(20);
  }

  void press(int key, int modifiers = wxMOD_NONE) { pressKey(m_releases, key, modifiers); }
  // The next run's settings, whatever an earlier test saved, with this
  // suite's short wait between refused starts.
  void useSettings(tolvane::RunSettings settings) {
    settings.startRetryWait = std::chrono::milliseconds(20);
    frame->windowRun().settings() = settings;
  }
  // Replaces the number in the focused spin control.
  void typeNumber(int value) {
    press(WXK_END);
    for (int i = 0; i < 6; ++i) press(WXK_BACK);
    for (const char digit : std::to_string(value)) press(digit);
  }

  // `count` sensors that complete at their second report, unless `fault`
  // names them. The store of record is the test process's own: a test that
  // leaves sensors held names its sensors with a `prefix` of its own.
  void fleet(int count, const std::map<int, std::string>& fault = {},
             const std::string& sequence = "[50, 100]", const std::string& prefix = "s") {
    std::string sensors;
    for (int i = 0; i < count; ++i) {
      const auto f = fault.find(i);
      sensors += std::string(i ? "," : "") + R"({ "id": ")" + prefix + std::to_string(i) +
                 R"(", "sensorType": 305, "update": { "rebootMs": 0, "progressSequence": )" + sequence +
                 (f == fault.end() ? "" : ", " + f->second) + " } }";
    }
    scenario(R"({ "sensors": [)" + sensors + "] }");
  }

  // Reads the first column of the summary's list, in row order. A summary must already exist.
  std::vector<std::string> summaryIds() const {
    std::vector<std::string> ids;
    for (long i = 0; i < frame->windowRun().summary()->sensorList->GetItemCount(); ++i) {
      ids.push_back(frame->windowRun().summary()->sensorList->GetItemText(i).utf8_string());
    }
    return ids;
  }
  wxString summaryCell(long item, int col) const { return frame->windowRun().summary()->sensorList->GetItemText(item, col); }

  KeyReleases m_releases;
};

TEST_F(RunControlTest, KeysAloneRunFourAtOnceAfterACanaryAndRetryTheTwoThatFailed) {
  // s5 refuses every start, s9 fails at its first report.
  fleet(12, {{5, R"("refuseStarts": 3)"}, {9, R"("failAtPercent": 50, "failStatus": 100)"}});
  traceCalls();
  ASSERT_TRUE(frame->setFirmwareFile(firmwareFile("fleet.bin")));
  frame->Raise();
  press('D', wxMOD_CONTROL);
  // Both conditions are needed: the scan must be over and no further scan may be pending.
  ASSERT_TRUE(waitUntil([&] { return !frame->discoveryUnderWay() && !frame->m_mustRunDiscovery; },
                        std::chrono::seconds(20)));

  // The script puts 4 in the parallel field, Tabs to the canary field and puts 1 there, then Tabs
  // again and presses Return to accept the dialog.
  InsideNextDialog keys([&](wxDialog& dialog) {
    auto& settings = dynamic_cast<RunSettingsDialog&>(dialog);
    settings.parallelCtrl->SetFocus();
    flushEvents();
    typeNumber(4);
    press(WXK_TAB);
    typeNumber(1);
    press(WXK_TAB);
    press(WXK_RETURN);
  });
  press('R', wxMOD_CONTROL);
  ASSERT_TRUE(keys.entered) << "Ctrl+R did not open the run settings";
  // The waits are the test's own; the rest came from the keys.
  tolvane::RunSettings expected = frame->windowRun().settings();
  expected.parallel = 4;
  expected.canary = 1;
  expected.maxFailures = 0;
  expected.targetVersion.clear();
  EXPECT_EQ(frame->windowRun().settings(), expected);
  const tolvane::RunSettings saved = tolvane::readRunSettings(frame->windowRun().settingsFile()).settings;
  EXPECT_EQ(saved, (tolvane::RunSettings{4, 1, 0, ""})) << "saved next to the recent-file list, without the waits";

  press('A', wxMOD_CONTROL);
  press('U', wxMOD_CONTROL);
  ASSERT_TRUE(frame->windowRun().isUpdating()) << "Ctrl+U did not start the run";
  EXPECT_EQ(statusText(), "Updating firmware... (4 at once, canary 1)");
  size_t mostRows = 0;
  // The callback runs during runToEnd and records the most rows under way at any moment. It should
  // reach the parallel count of 4.
  ASSERT_NO_FATAL_FAILURE(runToEnd([&] { mostRows = std::max(mostRows, frame->windowRun().rowsUnderWay().size()); }));
  EXPECT_EQ(mostRows, 4u);

  // The trace: the canary alone first, then never more than 4 updates at once.
  const auto calls = tracedUpdates(testHomeDir() + "/" + testName() + ".trace");
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front().id, "s0");
  // canaryEnd is the index of s0's last traced call. Every call before it must be s0's, so nothing
  // starts until the canary has finished.
  size_t canaryEnd = 0;
  for (size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].id == "s0") canaryEnd = i;
  }
  for (size_t i = 0; i < canaryEnd; ++i) EXPECT_EQ(calls[i].id, "s0") << "a sensor started beside the canary";
  std::map<std::string, size_t> lastCall;
  for (size_t i = 0; i < calls.size(); ++i) lastCall[calls[i].id] = i;
  std::set<std::string> updating;
  size_t mostAtOnce = 0;
  // A sensor counts as updating from its _UpdateFirmware call through its last traced call. s5 is
  // left out because its calls are refused starts. Example: s1 goes in at its start and leaves at
  // lastCall["s1"]. The peak set size is the most sensors at once.
  for (size_t i = 0; i < calls.size(); ++i) {
    const bool refusedForEver = calls[i].id == "s5";
    if (calls[i].function == "_UpdateFirmware" && !refusedForEver) updating.insert(calls[i].id);
    mostAtOnce = std::max(mostAtOnce, updating.size());
    if (lastCall[calls[i].id] == i) updating.erase(calls[i].id);
  }
  EXPECT_EQ(mostAtOnce, 4u);

  ASSERT_TRUE(waitUntil([&] { return frame->windowRun().summary() != nullptr && frame->windowRun().summary()->IsShown(); },
                        std::chrono::seconds(10)))
      << "no summary at the run's end";
  RunSummaryDialog& summary = *frame->windowRun().summary();
  // 10 completed is 12 sensors minus s5 and s9.
  EXPECT_EQ(summary.countsText->GetLabel(), "completed: 10\nfailed: 1\nstart refused: 1");
  // Only the two sensors that did not complete are listed, s5 before s9.
  ASSERT_EQ(summaryIds(), (std::vector<std::string>{"s5", "s9"}));
  EXPECT_EQ(summaryCell(0, 3), "3 start attempts refused");
  EXPECT_EQ(summaryCell(1, 3), "progress status 100 (ERROR) after 0 %");
  EXPECT_TRUE(summary.reportText->GetLabel().StartsWith("Report: " + testHomeDir()));
  EXPECT_TRUE(summary.openFolderButton->IsEnabled());
  ASSERT_TRUE(summary.retryButton->IsEnabled());

  // Retry failed, by keys too.
  const size_t callsBefore = calls.size();
  summary.Raise();
  summary.retryButton->SetFocus();
  flushEvents();
  // Space presses the focused Retry button.
  press(WXK_SPACE);
  ASSERT_TRUE(waitUntil([&] { return frame->windowRun().isUpdating(); }, std::chrono::seconds(5)))
      << "Retry failed started no run";
  // The retry run's list holds just rows 5 and 9.
  EXPECT_EQ(frame->m_sensorsToBeUpdatedList, (std::vector{row(5), row(9)}));
  ASSERT_NO_FATAL_FAILURE(runToEnd());
  const auto retried = tracedUpdates(testHomeDir() + "/" + testName() + ".trace");
  std::set<std::string> started;
  for (size_t i = callsBefore; i < retried.size(); ++i) {
    if (retried[i].function == "_UpdateFirmware") started.insert(retried[i].id);
  }
  EXPECT_EQ(started, (std::set<std::string>{"s5", "s9"}));
}

TEST_F(RunControlTest, EscStopsARunTheSensorsUnderWayFinishAndTheQueueIsCanceled) {
  // Four progress steps keep the updates going while Esc is pressed.
  fleet(8, {}, "[20, 40, 60, 100]");
  discover();
  ASSERT_TRUE(frame->setFirmwareFile(firmwareFile("stop.bin")));
  useSettings(tolvane::RunSettings{4, 0, 0, ""});
  sendMenu(frame->selectAllMenuItem);
  // Stop is greyed while no run exists and becomes enabled once Apply starts one.
  EXPECT_FALSE(frame->stopMenuItem->IsEnabled());
  EXPECT_FALSE(frame->toolBar->GetToolEnabled(frame->stopToolId));
  traceCalls();
  applyUpdates();
  EXPECT_TRUE(frame->stopMenuItem->IsEnabled());
  EXPECT_TRUE(frame->toolBar->GetToolEnabled(frame->stopToolId));
  // Four updates run (each has reported); the other four wait in the queue.
  ASSERT_TRUE(waitUntil([&] { return row(0)->updateProgress() >= 20 && row(3)->updateProgress() >= 20; },
                        std::chrono::seconds(10)));
  EXPECT_EQ(frame->windowRun().rowsUnderWay().size(), 4u);

  const std::string tracePath = testHomeDir() + "/" + testName() + ".trace";
  frame->Raise();
  // Esc acts as Stop only with focus in the window, so the grid is focused and pending events
  // flushed first.
  frame->sensorGrid->SetFocus();
  flushEvents();
  press(WXK_ESCAPE);
  // The number of traced calls at Stop. Any _UpdateFirmware after it would be a sensor started
  // after Stop.
  const size_t atStop = tracedUpdates(tracePath).size();
  EXPECT_TRUE(frame->windowRun().isUpdating()) << "the sensors under way go on";
  EXPECT_TRUE(statusText().StartsWith("Stopping"));
  // Queued rows are canceled at once, while the four under way finish.
  for (int r = 4; r < 8; ++r) EXPECT_EQ(cell(r, Col::COL_STATUS_STR), "Update canceled") << r;

  ASSERT_NO_FATAL_FAILURE(runToEnd());
  for (int r = 0; r < 4; ++r) EXPECT_EQ(row(r)->status(), SensorData::UPDATE_COMPLETED_AND_REBOOTED) << r;
  for (int r = 4; r < 8; ++r) EXPECT_EQ(row(r)->status(), SensorData::UPDATE_CANCELED) << r;
  const auto calls = tracedUpdates(tracePath);
  for (size_t i = atStop; i < calls.size(); ++i) {
    EXPECT_NE(calls[i].function, "_UpdateFirmware") << calls[i].id << " started after Stop";
  }
  ASSERT_TRUE(waitUntil([&] { return frame->windowRun().summary() != nullptr && frame->windowRun().summary()->IsShown(); },
                        std::chrono::seconds(10)));
  // Four completed and the four canceled ones count as not started.
  EXPECT_EQ(frame->windowRun().summary()->countsText->GetLabel(), "completed: 4\nnot started: 4");
  EXPECT_TRUE(frame->windowRun().summary()->headingText->GetLabel().Contains("(stopped)"));
  EXPECT_FALSE(frame->stopMenuItem->IsEnabled());
}

// After Stop the run is over only once its read-backs are: until then the
// status bar does not say "Update finished", Apply stays refused, and no
// second run starts beside the first.
TEST_F(RunControlTest, AfterStopApplyWaitsUntilTheReadBacksHaveEnded) {
  // s0 reboots for 2.5 s after completing, so its version read-back outlasts the update. s1 is
  // still unstarted when Stop arrives.
  scenario(R"({ "sensors": [)"
           R"({ "id": "s0", "sensorType": 305, "update": { "progressSequence": [50, 100], "rebootMs": 2500 } },)"
           R"({ "id": "s1", "sensorType": 305, "update": { "progressSequence": [50, 100], "rebootMs": 0 } }] })");
  TraceWatcher& trace = traceCalls();
  discover();
  ASSERT_TRUE(frame->setFirmwareFile(firmwareFile("readback.bin")));
  sendMenu(frame->selectAllMenuItem);
  applyUpdates();
  ASSERT_TRUE(waitForRowStatus(0, SensorData::UPDATING));
  sendMenu(frame->stopMenuItem);
  // s0 completes and reboots for 2.5 s: its version is being read back.
  ASSERT_TRUE(waitForRowStatus(0, SensorData::UPDATE_COMPLETED_AND_REBOOTED));
  flushEvents();
  EXPECT_TRUE(frame->windowRun().isUpdating()) << "the run still reads back a version";
  EXPECT_NE(statusText(), "Update finished");
  EXPECT_FALSE(frame->applyUpdatesMenuItem->IsEnabled());
  // The menu event is sent even though the item is greyed, to show that the handler itself refuses
  // a second run.
  sendMenu(frame->applyUpdatesMenuItem);
  EXPECT_EQ(frame->windowRun().runs().size(), 1u) << "a second run started beside the first";
  ASSERT_NO_FATAL_FAILURE(runToEnd());
  // After runToEnd the run is gone or only its ended record remains.
  EXPECT_TRUE(frame->windowRun().runs().empty() || frame->windowRun().runs().front()->ended());
  EXPECT_EQ(row(1)->status(), SensorData::UPDATE_CANCELED);
  EXPECT_TRUE(trace.calls("_UpdateFirmware", "s1").empty()) << "s1 was started after Stop";
  EXPECT_EQ(trace.calls("_UpdateFirmware", "s0").size(), 1u);
}

TEST_F(RunControlTest, StopTwiceAbandonsTheSensorsUnderWayAndTheyCannotBeTickedAgain) {
  // Eight progress steps keep rows 0 and 1 updating across both Stops. With parallel 2, row 2
  // stays queued.
  fleet(3, {}, "[10, 20, 30, 40, 50, 60, 70, 100]");
  discover();
  ASSERT_TRUE(frame->setFirmwareFile(firmwareFile("abandon.bin")));
  useSettings(tolvane::RunSettings{2, 0, 0, ""});
  sendMenu(frame->selectAllMenuItem);
  applyUpdates();
  ASSERT_TRUE(waitUntil([&] { return row(0)->updateProgress() >= 10 && row(1)->updateProgress() >= 10; },
                        std::chrono::seconds(10)));
  DialogCatcher confirm;
  sendMenu(frame->stopMenuItem);
  // The first Stop only cancels the queue. Only the second, which abandons the sensors under way,
  // asks, and Cancel is its default button.
  EXPECT_TRUE(confirm.seen.empty()) << "the first Stop asks nothing";
  sendMenu(frame->stopMenuItem);
  ASSERT_EQ(confirm.seen.size(), 1u);
  EXPECT_EQ(confirm.seen[0].message, "Stop waiting for the 2 sensors still updating?");
  EXPECT_TRUE(confirm.seen[0].style & wxCANCEL_DEFAULT) << "Return keeps waiting";
  flushEvents();
  EXPECT_FALSE(frame->windowRun().isUpdating());
  for (int r = 0; r < 2; ++r) {
    // Abandoned rows are unticked and, as shown below, cannot be ticked again.
    EXPECT_TRUE(row(r)->abandoned()) << r;
    EXPECT_FALSE(row(r)->update()) << r;
  }
  EXPECT_EQ(row(2)->status(), SensorData::UPDATE_CANCELED);
  EXPECT_FALSE(row(2)->abandoned());
  ASSERT_NE(frame->windowRun().summary(), nullptr);
  EXPECT_EQ(frame->windowRun().summary()->countsText->GetLabel(), "not started: 1\nabandoned: 2");
  EXPECT_TRUE(frame->windowRun().summary()->retryNote->GetLabel().StartsWith("2 sensors timed out, stalled or were abandoned"));

  // Neither a click nor Select all ticks them; the third row can be ticked.
  clickRow(0);
  sendMenu(frame->selectAllMenuItem);
  EXPECT_FALSE(row(0)->update());
  EXPECT_FALSE(row(1)->update());
  EXPECT_TRUE(row(2)->update());
  EXPECT_EQ(frame->m_sensorsToBeUpdatedList, (std::vector{row(2)}));
}

// Abandoned rows say they may still be flashing and which run holds them,
// in the warning colour; after a new discovery they still show that hold,
// and Release (from a row's menu) lets go of it.
TEST_F(RunControlTest, AbandonedRowsSayWhoHoldsThemAndAreReleasedFromTheirMenu) {
  // The sensors stay held in this process's store after the test, so their own prefix keeps them
  // apart from other tests' sensors.
  fleet(3, {}, "[10, 20, 30, 40, 50, 60, 70, 100]", "released-");
  discover();
  ASSERT_TRUE(frame->setFirmwareFile(firmwareFile("abandon.bin")));
  frame->windowRun().settings() = tolvane::RunSettings{2, 0, 0, ""};
  sendMenu(frame->selectAllMenuItem);
  applyUpdates();
  ASSERT_TRUE(waitUntil([&] { return row(0)->updateProgress() >= 10 && row(1)->updateProgress() >= 10; },
                        std::chrono::seconds(10)));
  {
    DialogCatcher confirm;
    sendMenu(frame->stopMenuItem);
    sendMenu(frame->stopMenuItem);
  }
  ASSERT_TRUE(waitUntil([&] { return frame->windowRun().summary() != nullptr && frame->windowRun().summary()->IsShown(); },
                        std::chrono::seconds(10)));
  // The run's number from its report is the one the hold text must name.
  const long long run = frame->windowRun().summary()->report().number;
  const wxString heldByRun = wxString::Format("; may still be flashing, held by run %lld", run);
  for (int r = 0; r < 2; ++r) {
    EXPECT_TRUE(waitUntil([&] { return cell(r, Col::COL_REASON).EndsWith(heldByRun); }, std::chrono::seconds(10)))
        << cell(r, Col::COL_REASON);
    // Example: an abandoned row that last reported 10 % reads "abandoned at 10 %; may still be
    // flashing, held by run N".
    EXPECT_EQ(cell(r, Col::COL_REASON),
              wxString::Format("abandoned at %d %%", row(r)->updateProgress()) + heldByRun);
    EXPECT_EQ(row(r)->tone(), SensorData::Tone::Warning) << r;
  }
  // Row 2 never started, so nothing holds it: it has a normal tone and no Release item.
  EXPECT_EQ(cell(2, Col::COL_REASON), "interrupted") << "never started: nothing holds it";
  EXPECT_EQ(row(2)->tone(), SensorData::Tone::Normal);
  const auto menuHas = [&](int r, const char* label) {
    const auto menu = frame->rowMenu(r);
    return menu->FindItem(label) != wxNOT_FOUND;
  };
  EXPECT_TRUE(menuHas(0, "Release..."));
  EXPECT_FALSE(menuHas(2, "Release..."));

  // A new discovery: the hold is the store's word now.
  discover();
  const wxString heldText = wxString::Format("held by run %lld (", run);
  for (int r = 0; r < 2; ++r) {
    EXPECT_TRUE(waitUntil([&] { return cell(r, Col::COL_REASON).StartsWith(heldText); }, std::chrono::seconds(10)))
        << cell(r, Col::COL_REASON);
  }
  sendMenu(frame->selectAllMenuItem);
  EXPECT_EQ(frame->m_sensorsToBeUpdatedList, (std::vector{row(2)}));

  CapturedStdout captured;
  {
    DialogCatcher confirm;
    const auto menu = frame->rowMenu(1);
    // Release from row 1's menu frees every sensor that run holds. Both rows clear, and one line
    // names 2 sensors.
    menu->SendEvent(menu->FindItem("Release..."));
    ASSERT_EQ(confirm.seen.size(), 1u);
    EXPECT_TRUE(confirm.seen[0].style & wxCANCEL_DEFAULT);
  }
  EXPECT_TRUE(waitUntil([&] { return cell(0, Col::COL_REASON).empty() && cell(1, Col::COL_REASON).empty(); },
                        std::chrono::seconds(10)));
  EXPECT_EQ(countOf(captured.windowLines(), "Released 2 sensors held by run " + std::to_string(run)), 1);
  sendMenu(frame->selectAllMenuItem);
  EXPECT_EQ(frame->m_sensorsToBeUpdatedList, (std::vector{row(0), row(1), row(2)}));
}

// Completed rows stay ticked; Apply says so: greyed with a reason while only
// they are ticked, and a line for each one it leaves out.
TEST_F(RunControlTest, ApplyNamesTheTickedRowsItLeavesOut) {
  fleet(3, {}, "[50, 100]", "again-");
  discover();
  ASSERT_TRUE(frame->setFirmwareFile(firmwareFile("again.bin")));
  // Both clicks tick; once these two rows complete they stay ticked, but Apply will not update
  // them.
  clickRow(0);
  clickRow(1);
  applyUpdates();
  ASSERT_NO_FATAL_FAILURE(runToEnd());
  // The Apply tool's short help holds its reason after the first newline.
  const auto note = [&] {
    return frame->toolBar->FindById(frame->applyUpdatesToolId)->GetShortHelp().AfterFirst('\n');
  };
  EXPECT_FALSE(frame->applyUpdatesMenuItem->IsEnabled());
  EXPECT_EQ(note(),
            "No ticked sensor can be updated: again-0, again-1 (completed; discover again before another update).");

  // With row 2 ticked, Apply is enabled again. The note counts the one row it updates and names
  // the two it leaves out.
  clickRow(2);
  EXPECT_TRUE(frame->applyUpdatesMenuItem->IsEnabled());
  EXPECT_EQ(note(),
            "Updates 1 ticked sensor. Leaves out again-0, again-1 (completed; discover again before another update).");
  CapturedStdout captured;
  applyUpdates();
  ASSERT_NO_FATAL_FAILURE(runToEnd());
  const auto lines = captured.windowLines();
  for (const char* id : {"again-0", "again-1"}) {
    // Each row left out gets exactly one log line, with the same reason as the note.
    EXPECT_EQ(countOf(lines, std::string("Sensor ") + id + " left out: completed; discover again before another update"), 1)
        << ::testing::PrintToString(lines);
  }
  EXPECT_EQ(countOf(lines, "Going to update firmware for sensor with ID again-2"), 1);
  EXPECT_EQ(row(2)->status(), SensorData::UPDATE_COMPLETED_AND_REBOOTED);
}

// A sensor newer than the file is left out unless older firmware is allowed,
// and that is allowed for the next run only.
TEST_F(RunControlTest, OlderFirmwareIsAllowedForOneRunOnly) {
  // The sensor runs 2.6.0 and the file is 2.5.0, so updating it would be a downgrade.
  scenario(R"({ "sensors": [ { "id": "newer", "sensorType": 305, "firmwareVersion": "2.6.0",
    "update": { "rebootMs": 0, "progressSequence": [100], "newVersion": "2.5.0" } } ] })");
  traceCalls();
  const std::string tracePath = testHomeDir() + "/" + testName() + ".trace";
  // Counts every _UpdateFirmware in the trace so far, across both runs.
  auto flashes = [&] {
    const auto calls = tracedUpdates(tracePath);
    return std::count_if(calls.begin(), calls.end(), [](const auto& c) { return c.function == "_UpdateFirmware"; });
  };
  discover();
  ASSERT_TRUE(frame->setFirmwareFile(firmwareFile("older.bin")));
  useSettings(tolvane::RunSettings{1, 0, 0, "2.5.0"});
  sendMenu(frame->selectAllMenuItem);
  applyUpdates();
  ASSERT_NO_FATAL_FAILURE(runToEnd());
  EXPECT_EQ(row(0)->runReason(), "would downgrade from 2.6.0 to 2.5.0");
  // The row left out keeps CONNECTED and is not flashed.
  EXPECT_EQ(row(0)->status(), SensorData::CONNECTED) << "a row left out keeps its state";
  EXPECT_EQ(flashes(), 0);

  // The dialog is built but never shown. Setting its check box and reading settings() back gives
  // the settings a user would have accepted.
  RunSettingsDialog dialog(frame, frame->windowRun().settings());
  EXPECT_FALSE(dialog.allowOlderCtrl->GetValue());
  dialog.allowOlderCtrl->SetValue(true);
  frame->windowRun().settings() = dialog.settings();
  sendMenu(frame->selectAllMenuItem);
  {
    // The catcher answers Yes, so the downgrade run goes ahead after the one question.
    DialogCatcher question(wxID_YES);
    applyUpdates();
    ASSERT_EQ(question.seen.size(), 1u) << "a downgrade is asked about";
    EXPECT_NE(question.seen[0].message.Find("To an older version:\n  newer (2.6.0 -> 2.5.0)"), wxNOT_FOUND)
        << question.seen[0].message;
  }
  // allowOlder is already cleared once Apply has started the run.
  EXPECT_FALSE(frame->windowRun().settings().allowOlder) << "allowed for one run only";
  ASSERT_NO_FATAL_FAILURE(runToEnd());
  EXPECT_EQ(row(0)->status(), SensorData::UPDATE_COMPLETED_AND_REBOOTED);
  EXPECT_EQ(flashes(), 1);
}

TEST_F(RunControlTest, AnUnusableSettingsFileGivesTheDefaultsWithAWarning) {
  // The window is closed first so that reopening it reads the settings file written below.
  closeWindow();
  const std::string path = tolvane::runSettingsPath(tolvane::userDataDir(tolvane::userHomeDir()));
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  // 500 is outside the 1 to 64 allowed for sensors at once, so the whole file is set aside for the
  // defaults.
  std::ofstream(path) << R"({"parallel": 500})";
  {
    CapturedStdout captured;
    openWindow();
    EXPECT_EQ(countOf(captured.windowLines(), "WARNING: run settings " + path +
                                                  " not used (sensors at once must be 1 to 64, not 500); "
                                                  "the defaults apply"),
              1);
  }
  EXPECT_EQ(frame->windowRun().settings(), tolvane::RunSettings{});
  // The bad file is removed so later windows do not read it.
  std::filesystem::remove(path);
}

// Apply asks only when the plan is not what the ticked rows promised: here
// every sensor goes to the file's known, newer version.
TEST_F(RunControlTest, APlanOfUpgradesIsNotAskedAbout) {
  // Both sensors go from 2.4.1 to the file's 2.5.0, which is the plan the ticked rows promised.
  scenario(R"({ "sensors": [
    { "id": "up-1", "sensorType": 305, "firmwareVersion": "2.4.1",
      "update": { "rebootMs": 0, "progressSequence": [100], "newVersion": "2.5.0" } },
    { "id": "up-2", "sensorType": 305, "firmwareVersion": "2.4.1",
      "update": { "rebootMs": 0, "progressSequence": [100], "newVersion": "2.5.0" } } ] })");
  TraceWatcher& trace = traceCalls();
  useSettings(tolvane::RunSettings{2, 0, 0, "2.5.0"});
  discover();
  ASSERT_TRUE(frame->setFirmwareFile(firmwareFile("upgrade.bin", "2.5.0")));
  sendMenu(frame->selectAllMenuItem);
  // If a question did come, No would flash nothing and the trace checks below would fail too.
  DialogCatcher question(wxID_NO);
  applyUpdates();
  ASSERT_NO_FATAL_FAILURE(runToEnd());
  // The streamed message is evaluated only when the expectation fails, that is, when seen[0]
  // exists.
  EXPECT_TRUE(question.seen.empty()) << question.seen[0].message;
  EXPECT_EQ(trace.calls("_UpdateFirmware", "up-1").size(), 1u);
  EXPECT_EQ(trace.calls("_UpdateFirmware", "up-2").size(), 1u);
}

// A ticked row the plan leaves out, and a reinstall, are asked about, each
// sensor named; No flashes nothing, Yes runs the plan as shown.
TEST_F(RunControlTest, ApplyAsksBeforeAReinstallOrLeavingOutATickedRow) {
  // old goes from 2.4.1 to 2.5.0. same is already at 2.5.0 and is left out unless reinstalling is
  // allowed.
  scenario(R"({ "sensors": [
    { "id": "old", "sensorType": 305, "firmwareVersion": "2.4.1",
      "update": { "rebootMs": 0, "progressSequence": [100], "newVersion": "2.5.0" } },
    { "id": "same", "sensorType": 305, "firmwareVersion": "2.5.0",
      "update": { "rebootMs": 0, "progressSequence": [100], "newVersion": "2.5.0" } } ] })");
  TraceWatcher& trace = traceCalls();
  useSettings(tolvane::RunSettings{1, 0, 0, "2.5.0"});
  discover();
  ASSERT_TRUE(frame->setFirmwareFile(firmwareFile("same.bin", "2.5.0")));
  sendMenu(frame->selectAllMenuItem);
  {
    CapturedStdout captured;
    DialogCatcher question(wxID_NO);
    // One question names same as left out although ticked. Answering No flashes nothing at all,
    // not even old.
    applyUpdates();
    ASSERT_EQ(question.seen.size(), 1u);
    EXPECT_EQ(question.seen[0].message,
              "Update 1 sensor with same.bin?\n\nLeft out, although ticked:\n  same (already at 2.5.0)");
    EXPECT_EQ(captured.windowLines(), std::vector<std::string>{"Not confirmed: nothing was flashed"});
    EXPECT_FALSE(frame->windowRun().isUpdating());
  }
  EXPECT_TRUE(trace.calls("_UpdateFirmware", "old").empty());

  RunSettingsDialog dialog(frame, frame->windowRun().settings());
  EXPECT_FALSE(dialog.allowReinstallCtrl->GetValue());
  // With reinstall allowed, both sensors are in the plan, and the question names the reinstall
  // instead.
  dialog.allowReinstallCtrl->SetValue(true);
  frame->windowRun().settings() = dialog.settings();
  sendMenu(frame->selectAllMenuItem);
  {
    DialogCatcher question(wxID_YES);
    applyUpdates();
    ASSERT_EQ(question.seen.size(), 1u);
    EXPECT_EQ(question.seen[0].message,
              "Update 2 sensors with same.bin?\n\nThe version they run, again:\n  same (2.5.0 -> 2.5.0)");
  }
  // Like allowOlder, allowReinstall is cleared once Apply has started the run.
  EXPECT_FALSE(frame->windowRun().settings().allowReinstall) << "allowed for one run only";
  ASSERT_NO_FATAL_FAILURE(runToEnd());
  EXPECT_EQ(trace.calls("_UpdateFirmware", "old").size(), 1u);
  EXPECT_EQ(trace.calls("_UpdateFirmware", "same").size(), 1u);
}

}  // namespace
