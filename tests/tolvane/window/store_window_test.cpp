// The window and a tolvane-cli run on one store of record: a sensor the
// command line is updating cannot be ticked in the window and says why; once
// that run is killed, the window's next start names it once, with its
// report, and the sensor's history shows the attempt.
#include <signal.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "cli/cli_runner.h"
#include "cut_off_info_bar.h"
#include "window_fixture.h"
#include "../workflow/store/store_test_support.h"
#include "store_thread.h"

namespace {

// One G2 sensor whose update takes ten minutes: still under way when killed.
constexpr const char* kSlowUpdate = R"({"sensors": [
  {"id": "slow-g2", "serial": "21050077", "sensorType": 305, "firmwareVersion": "2.4.1",
   "update": {"durationMs": 600000}}]})";

std::string readAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class StoreWindowTest : public WindowTest {
 protected:
  // Waits for the history or report window opened last to be filled.
  RecordTableDialog* filledRecordDialog() {
    EXPECT_TRUE(waitUntil([&] {
      return frame->storeClient().recordDialog() && frame->storeClient().recordDialog()->note() != "Asking the store of record...";
    }, std::chrono::seconds(20)));
    return frame->storeClient().recordDialog();
  }

  // The cell texts of a table row.
  static std::vector<wxString> rowOf(const wxListCtrl& table, long item) {
    std::vector<wxString> cells;
    for (int c = 0; c < table.GetColumnCount(); ++c) cells.push_back(table.GetItemText(item, c));
    return cells;
  }
};

TEST_F(StoreWindowTest, AKilledCommandLineRunHoldsItsRowAndIsNamedAtTheNextStartOnce) {
  const std::string scenario = useScenario("slow-update", kSlowUpdate);
  const std::string firmware = firmwareFile("slow.bin");
  const std::string trace = testHomeDir() + "/cli-trace.txt";
  std::filesystem::remove(trace);
  CliProcess cli({"update", firmware, "--all"}, {{"QUARN_SIM_TRACE", trace}, {"QUARN_SIM_SCENARIO", scenario}});
  ASSERT_TRUE(waitUntil([&] { return readAll(trace).find("_UpdateFirmware") != std::string::npos; },
                        std::chrono::seconds(30)))
      << cli.outSoFar();

  // The window's own simulated fleet has the same sensor.
  discover();
  ASSERT_TRUE(frame->setFirmwareFile(firmware));
  ASSERT_EQ(frame->table()->GetNumberRows(), 1);
  wxGridEvent click(frame->sensorGrid->GetId(), wxEVT_GRID_CELL_LEFT_CLICK, frame->sensorGrid, 0, Col::COL_UPDATE);
  frame->sensorGrid->GetEventHandler()->ProcessEvent(click);
  EXPECT_FALSE(row(0)->update()) << "a sensor tolvane-cli is updating cannot be ticked";
  const wxString reason = cell(0, Col::COL_REASON);
  EXPECT_TRUE(reason.StartsWith("held by run ")) << reason;
  EXPECT_EQ(cell(0, Col::COL_ID), "slow-g2");
  const long run = std::stol(reason.AfterFirst(' ').AfterFirst(' ').AfterFirst(' ').BeforeFirst(' ').ToStdString());

  ASSERT_EQ(kill(cli.pid(), SIGKILL), 0);
  cli.wait();

  // The next start says so, in its own info bar, with the sensor under way.
  closeWindow();
  openWindow();
  ASSERT_NE(frame->storeClient().cutOffBar(), nullptr);
  EXPECT_TRUE(frame->storeClient().cutOffBar()->IsShown());
  ASSERT_EQ(frame->storeClient().cutOffBar()->runs().size(), 1u);
  EXPECT_EQ(frame->storeClient().cutOffBar()->runs()[0].number, run);
  const wxString notice = CutOffInfoBar::message(frame->storeClient().cutOffBar()->runs());
  EXPECT_TRUE(notice.StartsWith(wxString::Format("Update run %ld (command line, ", run))) << notice;
  EXPECT_NE(notice.find("Under way then: slow-g2 ("), wxString::npos) << notice;

  // Show report: the run's sensors as the store now tells them.
  wxCommandEvent showReport(wxEVT_BUTTON, CutOffInfoBar::SHOW_REPORT_ID);
  frame->storeClient().cutOffBar()->GetEventHandler()->ProcessEvent(showReport);
  RecordTableDialog* report = filledRecordDialog();
  ASSERT_NE(report, nullptr);
  ASSERT_EQ(report->table()->GetItemCount(), 1);
  const auto reported = rowOf(*report->table(), 0);
  EXPECT_EQ(reported[0], "slow-g2");
  EXPECT_EQ(reported[4], "abandoned");
  EXPECT_TRUE(reported[5].StartsWith("cut off while ")) << reported[5];
  report->Destroy();

  // The sensor's history (Ctrl+H on its row) shows that attempt.
  discover();
  frame->sensorGrid->SetGridCursor(0, Col::COL_SERIAL);
  wxKeyEvent ctrlH(wxEVT_KEY_DOWN);
  ctrlH.m_keyCode = 'H';
  ctrlH.m_controlDown = true;
  frame->sensorGrid->GetEventHandler()->ProcessEvent(ctrlH);
  RecordTableDialog* history = filledRecordDialog();
  ASSERT_NE(history, nullptr);
  ASSERT_GE(history->table()->GetItemCount(), 1);
  const auto attempt = rowOf(*history->table(), 0);
  EXPECT_EQ(attempt[0], wxString::Format("%ld", run));
  EXPECT_EQ(attempt[2], wxString::FromUTF8(firmware));
  EXPECT_EQ(attempt[3], "2.4.1");
  EXPECT_EQ(attempt[5], "updating") << "where it stood when the run was cut off";
  history->Destroy();

  // Retry: the cut-off run's sensor, still held by it, is ticked for the
  // run that takes it over.
  frame->storeClient().refreshHolds({row(0)});
  frame->updateWidgetsEnabled();
  EXPECT_TRUE(cell(0, Col::COL_REASON).EndsWith(", cut off)")) << cell(0, Col::COL_REASON);
  wxCommandEvent retry(wxEVT_BUTTON, CutOffInfoBar::RETRY_ID);
  frame->storeClient().cutOffBar()->GetEventHandler()->ProcessEvent(retry);
  EXPECT_EQ(frame->storeClient().retryOf(), run);
  EXPECT_TRUE(row(0)->update());
  EXPECT_TRUE(frame->applyUpdatesMenuItem->IsEnabled());

  // Named once: the start after that says nothing more.
  closeWindow();
  openWindow();
  EXPECT_TRUE(frame->storeClient().cutOffBar() == nullptr || !frame->storeClient().cutOffBar()->IsShown());
}

// A store whose attempts cannot be read: a sensor's history and a run's
// report name the store and the error instead of an empty table, and the
// rows' holds are said to be unknown (the rows keep what they showed).
TEST_F(StoreWindowTest, ADamagedStoreIsNamedWithItsErrorNeverAnEmptyTable) {
  const std::string scenario = useScenario("quick-update", R"({"sensors": [
    {"id": "quick-g2", "serial": "21050078", "sensorType": 305, "firmwareVersion": "2.4.1",
     "update": {"progressSequence": [100], "rebootMs": 0}}]})");
  const CliResult cli = runCli({"update", firmwareFile("quick.bin"), "--all"}, {{"QUARN_SIM_SCENARIO", scenario}});
  ASSERT_EQ(cli.status, 0) << cli.err;
  std::string path;
  frame->storeClient().store()->call([&](tolvane::RunStore& store) -> tolvane::StoreThread::Result {
    path = store.path();
    return std::nullopt;
  });
  // The store is the test program's own: gone at the end, the next test
  // starts on a new one.
  struct AtEnd {
    std::function<void()> run;
    ~AtEnd() { run(); }
  } removeStore{[this, &path] {
    closeWindow();
    std::error_code ec;
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix, ec);
  }};
  closeWindow();
  // The attempts and the index of their holds.
  for (const char* table : {"run_sensors", "run_sensors_held"}) store_test::damageTable(path, table);
  openWindow();
  discover();
  ASSERT_EQ(frame->table()->GetNumberRows(), 1);

  const wxString error = wxString::FromUTF8("cannot read the store " + path + ": ");
  frame->storeClient().showSensorHistory(0);
  RecordTableDialog* history = filledRecordDialog();
  ASSERT_NE(history, nullptr);
  EXPECT_EQ(history->table()->GetItemCount(), 0);
  EXPECT_TRUE(history->note().StartsWith(error)) << history->note();
  history->Destroy();

  tolvane::StoredRun run;
  run.number = 1;
  frame->storeClient().showRunReport(run);
  RecordTableDialog* report = filledRecordDialog();
  ASSERT_NE(report, nullptr);
  EXPECT_EQ(report->table()->GetItemCount(), 0);
  EXPECT_TRUE(report->note().StartsWith(error)) << report->note();
  report->Destroy();

  frame->storeClient().refreshHolds({row(0)});
  const wxString status = frame->GetStatusBar()->GetStatusText();
  EXPECT_TRUE(status.StartsWith("ERROR: which sensors other runs hold is not known: " + error)) << status;
}

}  // namespace
