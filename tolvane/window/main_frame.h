// The main window's controller: workflow state, start-up checks, quitting,
// the about box, widget states and row selection. It owns small parts, each
// testable alone: the recent-files menu (recent_files_menu.h), the column
// fitter (column_fitter.h) and grid navigation (grid_navigation.h).
// Discovery, firmware file selection and the update queue live in
// main_frame_<concern>.cpp files.
#pragma once

#include <wx/aboutdlg.h>
#include <wx/string.h>
#include <wx/timer.h>
#include <wx/weakref.h>
#include <zsdk/atomic_shared_ptr.h>
#include <zsdk/registry.h>
#include <zsdk/sensor.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "column_fitter.h"
#include "delayed_call.h"
#include "grid_navigation.h"
#include "main_frame_base.h"
#include "sensor_data.h"
#include "sensor_fwu_grid_table.h"
#include "record_table_dialog.h"
#include "recent_files_menu.h"
#include "firmware_policy.h"
#include "run_report.h"
#include "run_settings.h"
#include "run_store.h"
#include "update_run.h"
#include "update_rules.h"
#include "version_check.h"

class SensorDiscoveryThread;
class CutOffInfoBar;
class RecordTableDialog;
class WindowRunView;
class RunSummaryDialog;
class SensorsDiscoveredEvent;
class SensorCreatedEvent;
class SensorStatusChangedEvent;
class SensorDiscoveryFinishedEvent;

// The missing-library dialog's extended text: where the library is looked
// for, how to install it (the command line's words) and how to try the
// simulator.
wxString missingLibraryHelp();

class MainFrame : public MainFrameBase {
 public:
  // Ends the process with status 1 after an error dialog when the sensor
  // library is not loaded.
  MainFrame(wxWindow* parent, wxWindowID id = wxID_ANY, const wxString& title = wxEmptyString,
            const wxString& appDir = wxEmptyString, long style = 0);
  ~MainFrame() override;
  // Cuts the progress listeners' link before any part of the window is torn
  // down, then destroys the window as wxWidgets does.
  bool Destroy() override;

  void setAppVersion(const wxString& version);
  void setAppName(const wxString& name);

  // Firmware file selection (main_frame_firmware_file.cpp).
  bool setFirmwareFile(const wxString& fileName);
  // The site's firmware policy is tolvane::SYSTEM_POLICY_PATH; only tests
  // stand another file in.
  void useSystemPolicyPath(const std::string& path) { m_systemPolicyPath = path; }

  // The update queue's progress handler (main_frame_update_queue.cpp). Each
  // report is handed whole from its polling thread to the GUI thread, and
  // applied there.
  void onSensorUpdateProgress(const std::string& sensorId, int progress);

  // The File menu's recent files, a part of the window of its own.
  RecentFilesMenu& recentFiles() { return *m_recentFiles; }
  // The grid from the keyboard, and the row a run keeps in view.
  GridNavigation& gridNavigation() { return *m_gridNavigation; }

 protected:
  // ---- handlers of this window (main_frame.cpp, main_frame_widget_states.cpp,
  // and the discovery, firmware-file and update-queue files)
  void onDiscoverClicked(wxCommandEvent& event) override;
  void onOpenFirmwareClicked(wxCommandEvent& event) override;
  void onApplyUpdatesClicked(wxCommandEvent& event) override;
  void onQuitClicked(wxEvent& event) override;
  void onAboutClicked(wxCommandEvent& event) override;
  void onCellLeftClicked(wxGridEvent& event) override;
  void onCellSelected(wxGridEvent& event) override;
  void onSelectAllClicked(wxCommandEvent& event) override;
  void onStopClicked(wxCommandEvent& event) override;
  void onRunSettingsClicked(wxCommandEvent& event) override;

  // ---- widget states and selection (main_frame_widget_states.cpp)
  void updateWidgetsEnabled();
  void enableDiscoverWidgets(bool enable = true);
  void enableApplyUpdatesWidgets(bool enable = true);
  void enableMainWidgets(bool enable = true);
  void updateFirmwareSupport();
  void updateSensorsToBeUpdated();
  // Ticked rows that a run would not take, each with why.
  struct LeftOutRow {
    std::shared_ptr<SensorData> record;
    wxString reason;
  };
  std::vector<LeftOutRow> tickedRowsLeftOut() const;
  // Why Apply updates is disabled, or what it would do; the tool's tooltip
  // and the menu item's help say it.
  wxString applyUpdatesNote() const;
  void updateApplyUpdatesHelp();
  // What the layout says of the command, before the note.
  wxString m_applyUpdatesToolHelp;
  wxString m_applyUpdatesMenuHelp;
  // A left click on a row, or Space on the current row: toggles its tick
  // when the rules allow.
  void toggleUpdateTick(int row);
  // The row-level commands (History, Release) act on the current row: a
  // click on a row makes it current, as the arrow keys do.
  void makeRowCurrent(int row, int col);
  // The row's tooltip: its whole reason (the Reason column may cut it short).
  wxString rowTooltipText(int row) const;
  // The tick rule (workflow/run/tickable.h) for one row, as its record stands.
  bool canTick(const std::shared_ptr<SensorData>& sensor) const;

  // ---- the store's history of a sensor and cut-off runs (main_frame_history.cpp)
  // Runs `job` on the store thread, then `onGuiThread` on the GUI thread
  // (while the window lives); without a store, `onGuiThread` at once.
  void askStore(std::function<void(tolvane::RunStore&)> job, std::function<void()> onGuiThread);
  void answerFromStore(std::uint64_t ticket);
  // askStore's callbacks waiting for the store, by ticket.
  std::map<std::uint64_t, std::function<void()>> m_storeAnswers;
  std::uint64_t m_lastStoreTicket = 0;
  void showSensorHistory(int row);
  void onGridContextMenu(wxGridEvent& event);
  void popupRowMenu(int row, const wxPoint& position);
  // The row's context menu, its commands bound to `row`.
  std::unique_ptr<wxMenu> rowMenu(int row);
  void showCutOffRuns(std::vector<tolvane::StoredRun> runs);
  void showRunReport(const tolvane::StoredRun& run);
  // Ticks the sensors a cut-off run did not complete (after a discovery if
  // none ran yet); Apply updates then takes over their holds.
  void retryCutOffRun(const tolvane::StoredRun& run);
  void tickPendingRetry();
  CutOffInfoBar* m_cutOffBar = nullptr;
  std::vector<tolvane::SensorRunEntry> m_pendingRetry;
  // The history or report window opened last.
  wxWeakRef<RecordTableDialog> m_recordDialog;

  // ---- holds of other runs, from the store (main_frame_holds.cpp)
  // Asks the store now (outside a run only: it waits for the store thread).
  void refreshHolds(const std::vector<std::shared_ptr<SensorData>>& records);
  // Asks without waiting, for every row or for `records`; the rows and
  // commands follow once it answers.
  void refreshHoldsLater();
  void refreshHoldsLater(std::vector<std::shared_ptr<SensorData>> records);
  // A row discovery has just listed: asked together with the rows listed
  // in the same turn of the event loop.
  void askHoldsOfNewRows(const std::shared_ptr<SensorData>& record);
  std::vector<std::shared_ptr<SensorData>> m_rowsAwaitingHolds;
  // Asks again every m_holdsRefreshInterval while a row is held by a run
  // that still runs and the window is idle.
  void followHoldsWhileIdle();
  wxTimer m_holdsTimer{this};
  std::chrono::milliseconds m_holdsRefreshInterval{5000};
  // A hold of a run that no longer runs (cut off, or ended with sensors
  // that may still be flashing) can be released from the row's menu.
  bool canRelease(const std::shared_ptr<SensorData>& record) const;
  // Asks first, then releases every sensor of the run that holds `row`, as
  // tolvane-cli release does.
  void releaseHoldOf(int row);
  // A cut-off run whose held sensors the next Apply updates takes over
  // (0: none); its holds do not keep rows from being ticked.
  std::int64_t m_retryOf = 0;

  // ---- the grid from the keyboard, and the row in view during a run
  std::unique_ptr<GridNavigation> m_gridNavigation;

  // ---- sizes that follow the font (main_frame_sizing.cpp)
  // Row and header heights, minimum sizes and the window's first size.
  void fitToFont();
  // The grid's column widths.
  std::unique_ptr<ColumnFitter> m_columnFitter;

  // ---- discovery (main_frame_discovery.cpp)
  void onSensorsDiscoveredEvent(SensorsDiscoveredEvent& event);
  void onSensorCreatedEvent(SensorCreatedEvent& event);
  void onSensorStatusChangedEvent(SensorStatusChangedEvent& event);
  void onSensorDiscoveryFinishedEvent(SensorDiscoveryFinishedEvent& event);
  // Stops the worker of the latest discovery and waits for it to end.
  void stopDiscoveryWorker();
  // Repaints the grid once the events queued so far have been handled, so a
  // burst of discovery events costs one layout and one repaint.
  void refreshGridAfterQueuedEvents();
  // Names each ID that several rows share, and marks those rows.
  void markSharedIds();

  // ---- firmware file and recent files (main_frame_firmware_file.cpp); the
  // recent files are m_recentFiles's
  const std::vector<std::string>& loadRecentFiles();
  void saveRecentFiles();
  void updateRecentFilesMenu();
  void onRecentFileClicked(wxCommandEvent& menuEvent);
  // The firmware policy as it stands (the site's, restricted by
  // $TOLVANE_POLICY); null, after an error dialog, when it cannot be read.
  std::shared_ptr<const tolvane::FirmwarePolicy> readFirmwarePolicy();

  // ---- update queue (main_frame_update_queue.cpp): the window's view of
  // the run, which the workflow's UpdateRun decides
  bool startNextSensorUpdate();
  // The start step's first part, also when the run posts the step itself:
  // its line, and the listener of the sensor that ended let go.
  void beginStartStep();
  // The run's queue is done: the window leaves its update-run state.
  void endUpdateRunState();
  // Ends every run still waiting for read-backs and writes its report as it
  // stands (at quit).
  void finishRuns();
  // Runs `call` on the GUI thread once `delay` has passed.
  void callAfterDelay(std::chrono::milliseconds delay, std::function<void()> call);
  // A sensor of the run under way waits for its next start attempt.
  bool startPending() const;
  // The rows whose start is being tried or whose update runs, as the run's
  // model says (GUI thread only).
  std::vector<std::shared_ptr<SensorData>> rowsUnderWay() const;

  // ---- run settings, Stop, the summary and its retry (main_frame_run_control.cpp)
  struct RunRequest {
    std::string firmwareFile;
    tolvane::RunSettings settings;
    std::int64_t retryOf = 0;  // the run a retry takes over from
    // Its entries that are retried: one that failed there is not the canary.
    std::vector<tolvane::SensorRunEntry> retried;
    // Apply's run: a plan that holds a downgrade or a reinstall, or leaves
    // out a ticked row, is asked about first.
    bool askFirst = false;
  };
  // Starts a run of `records` (in row order); false, with its line written,
  // when it could not begin.
  bool startRun(std::vector<std::shared_ptr<SensorData>> records, const RunRequest& request);
  void loadRunSettings();
  // Stop and Run settings follow the window's state.
  void enableRunControlWidgets();
  // Esc stops a run wherever the focus is in the window.
  void onFrameCharHook(wxKeyEvent& event);
  // The status bar while a run goes: the settings that differ from the defaults.
  wxString runningStatusText() const;
  void showRunSummary(const tolvane::RunReport& report, const std::optional<tolvane::WrittenReport>& paths);
  // "Retry failed": the sensors of `report` that may be retried, again.
  void retryFailed(const tolvane::RunReport& report);
  // Whether `record` is under way in the run (or is the current record).
  bool isUnderWay(const std::shared_ptr<SensorData>& record) const;

  // The about box's content; onAboutClicked shows it.
  wxAboutDialogInfo aboutInfo() const;

  // ---- state
  zsdk::SensorRegistry& m_fSensorList;
  // Owned by sensorGrid, which deletes it after its own last use of it.
  SensorFwuGridTable* sensorTable = nullptr;
  std::vector<std::shared_ptr<SensorData>> m_sensorsToBeUpdatedList;
  bool m_isUpdating = false;
  bool m_mustRunDiscovery = true;
  // Written on the GUI thread, read by the progress-polling thread.
  zsdk::AtomicSharedPtr<SensorData> m_currentUpdatedSensor;
  wxString m_currentFirmwareFileName;
  SensorData::Family m_currentFirmwareFamily = SensorData::Unknown;
  bool m_discoveryInProgress = false;
  wxString m_lastUsedDirectory;
  wxString m_appUserDataDir;
  std::string m_systemPolicyPath = tolvane::SYSTEM_POLICY_PATH;
  std::unique_ptr<RecentFilesMenu> m_recentFiles;
  wxString m_appVersion;
  wxString m_appName;
  // The worker of the latest discovery (none before the first).
  std::shared_ptr<SensorDiscoveryThread> sensorDiscoveryThread;
  // A grid batch is open until the deferred refresh closes it.
  bool m_gridRefreshPending = false;

  // The run whose queue is under way, and every run not yet ended (an
  // earlier one may still read back versions).
  std::shared_ptr<tolvane::UpdateRun> m_run;
  std::shared_ptr<WindowRunView> m_runView;
  std::vector<std::shared_ptr<tolvane::UpdateRun>> m_runs;
  std::vector<std::unique_ptr<DelayedCall>> m_delayedCalls;
  // The next run's settings (their waits only tests change).
  tolvane::RunSettings m_runSettings;
  std::string m_runSettingsFile;
  // The settings of the run under way, for the status bar.
  tolvane::RunSettings m_activeRunSettings;
  // Stop was asked once during the run under way.
  bool m_stopRequested = false;
  // Set once the window is going away: no summary is shown then.
  bool m_closing = false;
  // Owned by the window as its child; made at the first run's end.
  RunSummaryDialog* m_runSummary = nullptr;
  // The store of record; null when it could not be opened (then no run starts).
  std::shared_ptr<tolvane::StoreThread> m_store;
  std::string m_storeError;

  // Progress listeners reach the window through this link; Destroy and the
  // destructor cut it, waiting for a report in progress.
  struct ListenerLink {
    std::mutex mutex;
    MainFrame* frame = nullptr;
  };
  std::shared_ptr<ListenerLink> m_listenerLink = std::make_shared<ListenerLink>();

 private:
  friend class WindowRunView;
  void cutListenerLink();
  void attachSensorTable();
  void createUserDataDir();
  // Opens the store of record (imports the earlier reports once) and names
  // each run that was cut off since the window last looked.
  void openStore();
};
