// The store client on a store and a plain frame of its own: it names a hold
// of another run on a row and follows it on its timer while the window is
// idle, answers that come after the part is gone do nothing, and without a
// store it says why at once.
#include <gtest/gtest.h>
#include <wx/frame.h>
#include <wx/grid.h>
#include <wx/panel.h>
#include <wx/sizer.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>

#include "cut_off_info_bar.h"
#include "gui_test_support.h"
#include "other_run_hold.h"
#include "sensor_data.h"
#include "sensor_fwu_grid_table.h"
#include "store_client.h"
#include "store_thread.h"

namespace {

// The window's side, as the frame gives it: rows of a grid, and flags a test sets.
class RowsWindow : public StoreClient::Window {
 public:
  explicit RowsWindow(SensorFwuGridTable& table) : m_table(table) {}
  int rowCount() const override { return m_table.GetNumberRows(); }
  std::shared_ptr<SensorData> rowAt(int row) const override { return m_table.GetSensor(row); }
  void rowsChanged() override {
    ++changes;
    // As the frame's commands do after every change.
    if (client != nullptr) client->followHoldsWhileIdle();
  }
  bool runUnderWay() const override { return running; }
  bool discoveryUnderWay() const override { return discovering; }
  bool canTick(const std::shared_ptr<SensorData>& record) const override { return !record->heldBy(); }
  bool readyToRetry(const wxString& firmwareFile) override {
    retryFile = firmwareFile;
    return rowsReady;
  }

  StoreClient* client = nullptr;
  int changes = 0;
  bool running = false;
  bool discovering = false;
  bool rowsReady = true;
  wxString retryFile;

 private:
  SensorFwuGridTable& m_table;
};

class StoreClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dataDir = testHomeDir() + "/store-client-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::remove_all(dataDir);
    std::filesystem::create_directories(dataDir);
    frame = new wxFrame(nullptr, wxID_ANY, "store client");
    frame->CreateStatusBar();
    panel = new wxPanel(frame);
    sizer = new wxBoxSizer(wxVERTICAL);
    grid = new wxGrid(panel, wxID_ANY);
    table = new SensorFwuGridTable();
    grid->SetTable(table, true);
    sizer->Add(grid, wxSizerFlags(1).Expand());
    panel->SetSizer(sizer);
    window = std::make_unique<RowsWindow>(*table);
    frame->Show();
    flushEvents();
  }

  void TearDown() override {
    client.reset();
    store.reset();
    frame->Destroy();
    flushEvents();
  }

  void openStore() {
    auto opened = tolvane::RunStore::open(tolvane::chooseStorePath("", dataDir));
    ASSERT_TRUE(opened.store) << opened.error;
    store = std::make_shared<tolvane::StoreThread>(std::move(opened.store));
  }

  void makeClient(const std::string& openError = {}) {
    client = std::make_unique<StoreClient>(*frame, *panel, *sizer, *window, store, openError);
    window->client = client.get();
  }

  std::shared_ptr<SensorData> addRow(const wxString& id, const wxString& serial) {
    auto record = std::make_shared<SensorData>();
    record->setId(id);
    record->setSerial(serial);
    record->setStatus(SensorData::CONNECTED);
    record->setFamily(SensorData::G2);
    record->setEnabled(true);
    table->AddSensor(record);
    return record;
  }

  std::string dataDir;
  wxFrame* frame = nullptr;
  wxPanel* panel = nullptr;
  wxBoxSizer* sizer = nullptr;
  wxGrid* grid = nullptr;
  SensorFwuGridTable* table = nullptr;
  std::unique_ptr<RowsWindow> window;
  std::shared_ptr<tolvane::StoreThread> store;
  std::unique_ptr<StoreClient> client;
};

// A row another live run holds says who holds it once the store answers;
// the part asks again on its timer only while the window is idle, and the
// row is free again once the other run lets go, without anyone asking.
TEST_F(StoreClientTest, NamesAHoldOfAnotherRunAndFollowsItWhileTheWindowIsIdle) {
  ASSERT_NO_FATAL_FAILURE(openStore());
  makeClient();
  const auto free = addRow("free", "SN-1");
  const auto taken = addRow("taken", "SN-7");
  OtherRunHold other;
  ASSERT_NO_FATAL_FAILURE(holdInAnotherRun(dataDir, {"taken", "SN-7"}, other));
  client->setHoldsRefreshInterval(std::chrono::milliseconds(50));

  client->refreshHoldsLater();
  EXPECT_FALSE(taken->heldBy()) << "asked without waiting: the row follows the answer";
  ASSERT_TRUE(waitUntil([&] { return taken->heldBy().has_value(); }, std::chrono::seconds(10)));
  EXPECT_EQ(taken->heldBy()->run, other.number);
  EXPECT_TRUE(taken->heldByLiveRun());
  EXPECT_FALSE(free->heldBy());
  EXPECT_GE(window->changes, 1) << "the commands follow a changed hold";
  EXPECT_TRUE(client->followingHolds());
  EXPECT_FALSE(client->canRelease(taken)) << "a live run's hold is not released";

  // Busy windows do not ask: each of a run and a discovery stops the timer.
  struct Busy {
    const char* name;
    bool running;
    bool discovering;
  };
  for (const Busy busy : {Busy{"a run", true, false}, Busy{"a discovery", false, true}}) {
    window->running = busy.running;
    window->discovering = busy.discovering;
    client->followHoldsWhileIdle();
    EXPECT_FALSE(client->followingHolds()) << busy.name;
    window->running = false;
    window->discovering = false;
    client->followHoldsWhileIdle();
    EXPECT_TRUE(client->followingHolds()) << busy.name;
  }

  ASSERT_EQ(other.store->release(other.number, 0), std::nullopt);
  EXPECT_TRUE(waitUntil([&] { return !taken->heldBy(); }, std::chrono::seconds(10)));
  EXPECT_FALSE(client->followingHolds()) << "nothing left to follow";
}

// An answer the store gives after the part is gone, or that the GUI thread
// has not yet handled when it goes, is dropped: nothing of the part is used.
TEST_F(StoreClientTest, AnswersAfterThePartIsGoneDoNothing) {
  ASSERT_NO_FATAL_FAILURE(openStore());
  struct Case {
    const char* name;
    bool storeAnsweredFirst;
  };
  for (const Case c : {Case{"the store answers after the part is gone", false},
                       Case{"the answer waits for the GUI thread when the part goes", true}}) {
    makeClient();
    std::promise<void> unblock;
    std::shared_future<void> blocked = unblock.get_future().share();
    store->submit([blocked](tolvane::RunStore&) -> tolvane::StoreThread::Result {
      blocked.wait();
      return std::nullopt;
    });
    std::atomic<bool> jobRan{false};
    bool answered = false;
    client->askStore([&](tolvane::RunStore&) { jobRan = true; }, [&] { answered = true; });
    const auto row = addRow(wxString::Format("row-%d", c.storeAnsweredFirst), "SN-9");
    client->askHoldsOfNewRows(row);
    if (c.storeAnsweredFirst) {
      unblock.set_value();
      store->drain();
      client.reset();
    } else {
      client.reset();
      unblock.set_value();
      store->drain();
    }
    window->client = nullptr;
    flushEvents();
    EXPECT_TRUE(jobRan) << c.name << ": the store's job itself still runs";
    EXPECT_FALSE(answered) << c.name;
  }
}

// Without a store the part answers at once, and the history says why it
// has nothing to show.
TEST_F(StoreClientTest, WithoutAStoreItSaysWhyAtOnce) {
  makeClient("disk full");
  addRow("lonely", "SN-3");
  bool answered = false;
  client->askStore([](tolvane::RunStore&) { FAIL() << "no store to run on"; }, [&] { answered = true; });
  EXPECT_TRUE(answered);

  client->showSensorHistory(0);
  ASSERT_NE(client->recordDialog(), nullptr);
  EXPECT_EQ(client->recordDialog()->GetTitle(), "History of sensor SN-3 (lonely)");
  EXPECT_EQ(client->recordDialog()->note(), "The store of record could not be opened: disk full");
  client->recordDialog()->Destroy();
}

// A cut-off run's retry: its file is named to the window, and the rows it
// did not complete are ticked at once, or once the window has discovered
// them; its holds pass to the next run.
TEST_F(StoreClientTest, ARetryOfACutOffRunTicksItsUnfinishedRowsWhenTheyAreThere) {
  ASSERT_NO_FATAL_FAILURE(openStore());
  makeClient();
  tolvane::StoredRun run;
  run.number = 42;
  run.report.firmwareFile = "/fw/demo-g2-2.5.0.bin";
  for (const char* id : {"done", "cut"}) {
    tolvane::SensorRunEntry entry;
    entry.id = id;
    entry.serial = std::string("SN-") + id;
    entry.outcome = std::string(id) == "done" ? tolvane::SensorOutcome::Completed : tolvane::SensorOutcome::NotStarted;
    run.report.sensors.push_back(entry);
  }
  struct Case {
    const char* name;
    bool rowsReady;
  };
  for (const Case c : {Case{"rows already listed", true}, Case{"rows still to discover", false}}) {
    table->Clear();
    const auto done = addRow("done", "SN-done");
    const auto cut = addRow("cut", "SN-cut");
    window->rowsReady = c.rowsReady;
    client->retryCutOffRun(run);
    EXPECT_EQ(window->retryFile, "/fw/demo-g2-2.5.0.bin") << c.name;
    EXPECT_EQ(client->retryOf(), 42) << c.name;
    EXPECT_EQ(cut->update(), c.rowsReady) << c.name;
    if (!c.rowsReady) client->tickPendingRetry();  // as the discovery's end does
    EXPECT_TRUE(cut->update()) << c.name;
    EXPECT_FALSE(done->update()) << c.name << ": a completed sensor is not retried";
    client->retryTakenOver();
    EXPECT_EQ(client->retryOf(), 0) << c.name;
  }
}

}  // namespace
