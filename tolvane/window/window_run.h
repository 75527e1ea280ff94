// The window's run: starts the workflow's update runs (tolvane::UpdateRun) on
// the rows, renders what they decide in the rows, the status bar and the
// lines, and keeps the next run's settings, Stop, the summary at a run's end
// and its "Retry failed".
#pragma once

#include <wx/frame.h>
#include <wx/string.h>
#include <zsdk/atomic_shared_ptr.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "delayed_call.h"
#include "firmware_policy.h"
#include "run_report.h"
#include "run_settings.h"
#include "sensor_data.h"
#include "update_run.h"

namespace tolvane {
class StoreThread;
}
class RunSummaryDialog;
class WindowRunView;

class WindowRun {
 public:
  // What the run asks of the window it serves.
  class Window {
   public:
    virtual ~Window() = default;
    // The row of the sensor with `id` (null when there is none), and its
    // position in the grid.
    virtual std::shared_ptr<SensorData> rowById(const wxString& id) const = 0;
    virtual int rowOf(const std::shared_ptr<SensorData>& record) const = 0;
    // A row's texts changed (its columns may need to widen), or its sensor
    // started (the grid keeps it in view).
    virtual void rowChanged(const std::shared_ptr<SensorData>& record) = 0;
    virtual void rowStarted(const std::shared_ptr<SensorData>& record) = 0;
    virtual void repaintRows() = 0;
    // The run state changed: the window's commands follow.
    virtual void commandsChanged() = 0;
    // The run's queue is done: the rows' holds are asked again.
    virtual void runStateEnded() = 0;
    // A run has begun with `records`, in its order.
    virtual void runBegan(const std::vector<std::shared_ptr<SensorData>>& records) = 0;
    virtual bool discoveryUnderWay() const = 0;
    virtual SensorData::Family firmwareFamily() const = 0;
    // The firmware policy as it stands; null, after an error dialog, when it
    // cannot be read.
    virtual std::shared_ptr<const tolvane::FirmwarePolicy> readFirmwarePolicy() = 0;
  };

  struct Request {
    std::string firmwareFile;
    tolvane::RunSettings settings;
    std::int64_t retryOf = 0;  // the run a retry takes over from
    // Its entries that are retried: one that failed there is not the canary.
    std::vector<tolvane::SensorRunEntry> retried;
    // Apply's run: a plan that holds a downgrade or a reinstall, or leaves
    // out a ticked row, is asked about first.
    bool askFirst = false;
  };

  // `frame` parents its dialogs, has the status bar and runs its deferred
  // calls. Runs are recorded in `store` (none start without it: `storeError`
  // says why) and their reports written under `userDataDir`; the next run's
  // settings are read from `settingsFile`.
  WindowRun(wxFrame& frame, Window& window, std::shared_ptr<tolvane::StoreThread> store, std::string storeError,
            std::string userDataDir, std::string settingsFile);
  ~WindowRun();
  WindowRun(const WindowRun&) = delete;
  WindowRun& operator=(const WindowRun&) = delete;

  // The window is going: every run still waiting for read-backs ends and
  // writes its report as it stands, no summary is shown, and nothing the
  // runs post reaches the part any more.
  void close();

  // Starts a run of `records` (in row order); false, with its line written,
  // when it could not begin.
  bool startRun(std::vector<std::shared_ptr<SensorData>> records, const Request& request);
  // The start step: true when a sensor was started.
  bool startNextSensorUpdate();
  // The start step's first part, also when the run posts the step itself:
  // its line, and the listener of the sensor that ended let go.
  void beginStartStep();
  // A progress report of `sensorId`, applied on the GUI thread.
  void progressReport(const std::string& sensorId, int progress);
  // Stop: the first asks the run to start no further sensor; the next, once
  // confirmed, abandons the sensors under way.
  void stop();
  // "Retry failed": the sensors of `report` that may be retried, again.
  void retryFailed(const tolvane::RunReport& report);

  // A run's queue is under way (read-backs of an ended queue are not).
  bool isUpdating() const { return m_isUpdating; }
  // Every run not yet ended (an earlier one may still read back versions).
  const std::vector<std::shared_ptr<tolvane::UpdateRun>>& runs() const { return m_runs; }
  // The next run's settings (their waits only tests change), and their file.
  tolvane::RunSettings& settings() { return m_settings; }
  const std::string& settingsFile() const { return m_settingsFile; }
  // The summary of the runs that ended; null before the first.
  RunSummaryDialog* summary() const { return m_summary; }
  // Whether "Retry failed" may start a run now.
  void updateSummaryRetry();
  // The rows whose start is being tried or whose update runs, as the run's
  // model says.
  std::vector<std::shared_ptr<SensorData>> rowsUnderWay() const;
  // A sensor of the run under way waits for its next start attempt.
  bool startPending() const;
  // Whether `record` is under way in the run (or is the current record).
  bool isUnderWay(const std::shared_ptr<SensorData>& record) const;
  // The record the start step took last; the progress-polling thread reads it.
  zsdk::AtomicSharedPtr<SensorData>& currentSensor() { return m_currentSensor; }
  // The status bar while a run goes: the settings that differ from the defaults.
  wxString runningStatusText() const;

 private:
  friend class WindowRunView;
  // The window tests' way to a run state without a run.
  friend struct WindowRunProbe;
  // The run's queue is done: the window leaves its update-run state.
  void endUpdateRunState();
  void finishRuns();
  // Runs `call` on the GUI thread once `delay` has passed.
  void callAfterDelay(std::chrono::milliseconds delay, std::function<void()> call);
  void showRunSummary(const tolvane::RunReport& report, const std::optional<tolvane::WrittenReport>& paths);
  // Runs `call` on the GUI thread later, while the part lives.
  void later(std::function<void(WindowRun&)> call);

  // The runs' views reach the part through this link; close() cuts it,
  // waiting for a post in progress.
  struct Link {
    std::mutex mutex;
    WindowRun* run = nullptr;
  };

  wxFrame& m_frame;
  Window& m_window;
  std::shared_ptr<tolvane::StoreThread> m_store;
  std::string m_storeError;
  std::string m_userDataDir;
  std::string m_settingsFile;
  std::shared_ptr<Link> m_link = std::make_shared<Link>();

  // The run whose queue is under way, and every run not yet ended.
  std::shared_ptr<tolvane::UpdateRun> m_run;
  std::shared_ptr<WindowRunView> m_runView;
  std::vector<std::shared_ptr<tolvane::UpdateRun>> m_runs;
  std::vector<std::unique_ptr<DelayedCall>> m_delayedCalls;
  tolvane::RunSettings m_settings;
  // The settings of the run under way, for the status bar.
  tolvane::RunSettings m_activeSettings;
  // Stop was asked once during the run under way.
  bool m_stopRequested = false;
  bool m_isUpdating = false;
  // Set once the window is going away: no summary is shown then.
  bool m_closing = false;
  // Written on the GUI thread, read by the progress-polling thread.
  zsdk::AtomicSharedPtr<SensorData> m_currentSensor;
  // Owned by the frame as its child; made at the first run's end.
  RunSummaryDialog* m_summary = nullptr;
};
