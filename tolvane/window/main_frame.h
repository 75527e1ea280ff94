// The main window's controller: workflow state, start-up checks, quitting,
// the about box, widget states and row selection. It owns small parts, each
// testable alone: the recent-files menu (recent_files_menu.h), the column
// fitter (column_fitter.h), grid navigation (grid_navigation.h), the store
// client (store_client.h: holds, history, cut-off runs) and the window's run
// (window_run.h: the update runs, Stop, the summary). Discovery, firmware
// file selection and the run commands live in main_frame_<concern>.cpp files.
#pragma once

#include <wx/aboutdlg.h>
#include <wx/string.h>
#include <zsdk/registry.h>
#include <zsdk/sensor.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "column_fitter.h"
#include "grid_navigation.h"
#include "main_frame_base.h"
#include "store_client.h"
#include "window_run.h"
#include "sensor_data.h"
#include "sensor_fwu_grid_table.h"
#include "recent_files_menu.h"
#include "firmware_policy.h"

class SensorDiscoveryThread;
class SensorsDiscoveredEvent;
class SensorCreatedEvent;
class SensorStatusChangedEvent;
class SensorDiscoveryFinishedEvent;

// The missing-library dialog's extended text: where the library is looked
// for, how to install it (the command line's words) and how to try the
// simulator.
wxString missingLibraryHelp();

class MainFrame : public MainFrameBase, private StoreClient::Window, private WindowRun::Window {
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

  // A sensor's progress report, applied by the window's run.
  void onSensorUpdateProgress(const std::string& sensorId, int progress);

  // The File menu's recent files, a part of the window of its own.
  RecentFilesMenu& recentFiles() { return *m_recentFiles; }
  // The grid from the keyboard, and the row a run keeps in view.
  GridNavigation& gridNavigation() { return *m_gridNavigation; }
  // Holds of other runs, history and cut-off runs, from the store of record.
  StoreClient& storeClient() { return *m_storeClient; }
  // The update runs the window starts, and the next run's settings.
  WindowRun& windowRun() { return *m_windowRun; }

  // Between Discover and the discovery's end.
  bool discoveryUnderWay() const override { return m_discoveryInProgress; }
  // The folder of the user's recent files, run settings, reports and store.
  const wxString& userDataDir() const { return m_appUserDataDir; }
  // Where the file dialog opens next.
  const wxString& lastUsedDirectory() const { return m_lastUsedDirectory; }
  // The about box's content; onAboutClicked shows it.
  wxAboutDialogInfo aboutInfo() const;
  // The row's tooltip: its whole reason (the Reason column may cut it short).
  wxString rowTooltipText(int row) const;
  // The row's context menu, its commands bound to `row`.
  std::unique_ptr<wxMenu> rowMenu(int row);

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
  // The tick rule (workflow/run/tickable.h) for one row, as its record stands.
  bool canTick(const std::shared_ptr<SensorData>& sensor) const override;

  // ---- the row's context menu (main_frame_row_menu.cpp)
  void onGridContextMenu(wxGridEvent& event);
  void popupRowMenu(int row, const wxPoint& position);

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
  std::shared_ptr<const tolvane::FirmwarePolicy> readFirmwarePolicy() override;

  // ---- run commands (main_frame_run_control.cpp); the runs are m_windowRun's
  // Stop and Run settings follow the window's state.
  void enableRunControlWidgets();
  // Esc stops a run wherever the focus is in the window.
  void onFrameCharHook(wxKeyEvent& event);

  // ---- state
  zsdk::SensorRegistry& m_fSensorList;
  // Owned by sensorGrid, which deletes it after its own last use of it.
  SensorFwuGridTable* sensorTable = nullptr;
  std::vector<std::shared_ptr<SensorData>> m_sensorsToBeUpdatedList;
  bool m_mustRunDiscovery = true;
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

  std::unique_ptr<StoreClient> m_storeClient;
  std::unique_ptr<WindowRun> m_windowRun;

  // What the parts ask of the window (main_frame_part_hooks.cpp).
  int rowCount() const override;
  std::shared_ptr<SensorData> rowAt(int row) const override;
  void rowsChanged() override { updateWidgetsEnabled(); }
  bool runUnderWay() const override { return m_windowRun && m_windowRun->isUpdating(); }
  bool readyToRetry(const wxString& firmwareFile) override;
  std::shared_ptr<SensorData> rowById(const wxString& id) const override;
  int rowOf(const std::shared_ptr<SensorData>& record) const override;
  void rowChanged(const std::shared_ptr<SensorData>& record) override;
  void rowStarted(const std::shared_ptr<SensorData>& record) override;
  void repaintRows() override;
  void commandsChanged() override { updateWidgetsEnabled(); }
  void runStateEnded() override;
  void runBegan(const std::vector<std::shared_ptr<SensorData>>& records) override;
  SensorData::Family firmwareFamily() const override { return m_currentFirmwareFamily; }

 private:
  void attachSensorTable();
  void createUserDataDir();
  // Opens the store of record (imports the earlier reports once), makes the
  // store client on it and names each run that was cut off since the window
  // last looked.
  void openStore();
};
