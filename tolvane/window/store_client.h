// The window's client of the store of record: holds other runs have on the
// rows (asked now and then while the window is idle, released from a row's
// menu), a sensor's history, a run's report, and the runs that were cut off,
// named once in an info bar with "Retry" and "Show report". The store is
// asked on its own thread; answers come back on the GUI thread while the
// part lives.
#pragma once

#include <wx/frame.h>
#include <wx/sizer.h>
#include <wx/timer.h>
#include <wx/weakref.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "record_table_dialog.h"
#include "run_store.h"
#include "sensor_data.h"

namespace tolvane {
class StoreThread;
}
class CutOffInfoBar;

class StoreClient {
 public:
  // What the part asks of the window it serves.
  class Window {
   public:
    virtual ~Window() = default;
    // The grid's rows: how many, and each (null when there is none).
    virtual int rowCount() const = 0;
    virtual std::shared_ptr<SensorData> rowAt(int row) const = 0;
    // Ticks or holds of rows changed: the window's commands follow.
    virtual void rowsChanged() = 0;
    virtual bool runUnderWay() const = 0;
    virtual bool discoveryUnderWay() const = 0;
    // The tick rule for one row, as its record stands.
    virtual bool canTick(const std::shared_ptr<SensorData>& record) const = 0;
    // A cut-off run is retried with `firmwareFile`: false when the rows are
    // still to be discovered (tickPendingRetry follows once they are).
    virtual bool readyToRetry(const wxString& firmwareFile) = 0;
  };

  // Where it shows itself: `frame` parents its dialogs and has the status
  // bar; the cut-off notice joins `barSizer` (of `barParent`) at the top.
  // Without a store (`store` null) the window works on, and `openError`
  // says why.
  StoreClient(wxFrame& frame, wxWindow& barParent, wxSizer& barSizer, Window& window,
              std::shared_ptr<tolvane::StoreThread> store, std::string openError);
  ~StoreClient();
  StoreClient(const StoreClient&) = delete;
  StoreClient& operator=(const StoreClient&) = delete;

  // The window is going: no answer, and no timer, reaches the part after it.
  void close();

  const std::shared_ptr<tolvane::StoreThread>& store() const { return m_store; }
  const std::string& openError() const { return m_openError; }

  // Runs `job` on the store thread, then `onGuiThread` on the GUI thread
  // (while the part lives); without a store, `onGuiThread` at once.
  void askStore(std::function<void(tolvane::RunStore&)> job, std::function<void()> onGuiThread);

  // ---- holds of other runs
  // Asks the store now (outside a run only: it waits for the store thread).
  void refreshHolds(const std::vector<std::shared_ptr<SensorData>>& records);
  // Asks without waiting, for every row or for `records`; the rows and
  // commands follow once it answers.
  void refreshHoldsLater();
  void refreshHoldsLater(std::vector<std::shared_ptr<SensorData>> records);
  // A row discovery has just listed: asked together with the rows listed
  // in the same turn of the event loop.
  void askHoldsOfNewRows(const std::shared_ptr<SensorData>& record);
  // Asks again every holdsRefreshInterval while a row is held by a run that
  // still runs and the window is idle.
  void followHoldsWhileIdle();
  bool followingHolds() const { return m_holdsTimer.IsRunning(); }
  void setHoldsRefreshInterval(std::chrono::milliseconds interval) { m_holdsRefreshInterval = interval; }
  // A hold of a run that no longer runs (cut off, or ended with sensors
  // that may still be flashing) can be released from the row's menu.
  bool canRelease(const std::shared_ptr<SensorData>& record) const;
  // Asks first, then releases every sensor of the run that holds `row`, as
  // tolvane-cli release does.
  void releaseHoldOf(int row);

  // ---- history and cut-off runs
  void showSensorHistory(int row);
  void showRunReport(const tolvane::StoredRun& run);
  void showCutOffRuns(std::vector<tolvane::StoredRun> runs);
  // Ticks the sensors a cut-off run did not complete (after a discovery if
  // none ran yet); Apply updates then takes over their holds.
  void retryCutOffRun(const tolvane::StoredRun& run);
  void tickPendingRetry();
  // The cut-off run whose held sensors the next run takes over (0: none);
  // its holds do not keep rows from being ticked.
  std::int64_t retryOf() const { return m_retryOf; }
  // A run has begun with them: they are its own now.
  void retryTakenOver() { m_retryOf = 0; }
  CutOffInfoBar* cutOffBar() const { return m_cutOffBar; }
  // The history or report window opened last.
  RecordTableDialog* recordDialog() const { return m_recordDialog.get(); }

 private:
  void answerFromStore(std::uint64_t ticket);
  std::vector<std::shared_ptr<SensorData>> allRows() const;

  // Answers reach the part through this link; the destructor and close()
  // cut it, waiting for an answer being posted.
  struct Link {
    std::mutex mutex;
    StoreClient* client = nullptr;
  };

  wxFrame& m_frame;
  wxWindow& m_barParent;
  wxSizer& m_barSizer;
  Window& m_window;
  std::shared_ptr<tolvane::StoreThread> m_store;
  std::string m_openError;
  std::shared_ptr<Link> m_link = std::make_shared<Link>();
  bool m_closed = false;
  // askStore's callbacks waiting for the store, by ticket.
  std::map<std::uint64_t, std::function<void()>> m_storeAnswers;
  std::uint64_t m_lastStoreTicket = 0;
  std::vector<std::shared_ptr<SensorData>> m_rowsAwaitingHolds;
  wxTimer m_holdsTimer;
  std::chrono::milliseconds m_holdsRefreshInterval{5000};
  std::int64_t m_retryOf = 0;
  std::vector<tolvane::SensorRunEntry> m_pendingRetry;
  CutOffInfoBar* m_cutOffBar = nullptr;
  wxWeakRef<RecordTableDialog> m_recordDialog;
};
