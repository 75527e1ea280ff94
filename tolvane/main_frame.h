// The main window's controller: workflow state, start-up checks, quitting,
// the about box, widget states and row selection. Discovery, firmware file
// selection and the update queue live in main_frame_<concern>.cpp files.
#pragma once

#include <wx/aboutdlg.h>
#include <wx/string.h>
#include <zsdk/atomic_shared_ptr.h>
#include <zsdk/registry.h>

#include <memory>
#include <string>
#include <vector>

#include "main_frame_base.h"
#include "sensor_data.h"
#include "sensor_fwu_grid_table.h"

class SensorDiscoveryThread;
class SensorsDiscoveredEvent;
class SensorCreatedEvent;
class SensorStatusChangedEvent;
class SensorDiscoveryFinishedEvent;

class MainFrame : public MainFrameBase {
 public:
  // Ends the process with status 1 after an error dialog when the sensor
  // library is not loaded.
  MainFrame(wxWindow* parent, wxWindowID id = wxID_ANY, const wxString& title = wxEmptyString,
            const wxString& appDir = wxEmptyString, long style = 0);
  ~MainFrame() override;

  void setAppVersion(const wxString& version);
  void setAppName(const wxString& name);

  // Firmware file selection (main_frame_firmware_file.cpp).
  bool setFirmwareFile(const wxString& fileName);

  // Progress listener of the update queue; runs on a progress-polling thread
  // (main_frame_update_queue.cpp).
  void onSensorUpdateProgress(const std::string& sensorId, int progress);

 protected:
  // ---- handlers of this window (main_frame.cpp, main_frame_widget_states.cpp)
  void onQuitClicked(wxEvent& event) override;
  void onAboutClicked(wxCommandEvent& event) override;
  void onCellLeftClicked(wxGridEvent& event) override;
  void onCellSelected(wxGridEvent& event) override;
  void onSelectAllClicked(wxCommandEvent& event) override;

  // ---- widget states and selection (main_frame_widget_states.cpp)
  void updateWidgetsEnabled();
  void enableDiscoverWidgets(bool enable = true);
  void enableApplyUpdatesWidgets(bool enable = true);
  void enableMainWidgets(bool enable = true);
  void updateFirmwareSupport();
  void updateSensorsToBeUpdated();

  // ---- discovery (main_frame_discovery.cpp)
  void onSensorsDiscoveredEvent(SensorsDiscoveredEvent& event);
  void onSensorCreatedEvent(SensorCreatedEvent& event);
  void onSensorStatusChangedEvent(SensorStatusChangedEvent& event);
  void onSensorDiscoveryFinishedEvent(SensorDiscoveryFinishedEvent& event);

  // ---- firmware file and recent files (main_frame_firmware_file.cpp)
  std::vector<wxString> loadRecentFiles();
  void saveRecentFiles();
  void updateRecentFilesMenu();
  void onRecentFileClicked(wxCommandEvent& menuEvent);

  // ---- update queue (main_frame_update_queue.cpp)
  bool startNextSensorUpdate();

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
  wxString m_historyFile;
  std::vector<wxString> m_fileHistory;
  std::vector<wxMenuItem*> m_fileHistoryMenuItems;
  wxString m_appVersion;
  wxString m_appName;
  // The worker of the latest discovery (none before the first).
  std::shared_ptr<SensorDiscoveryThread> sensorDiscoveryThread;

 private:
  void attachSensorTable();
  void createUserDataDir();
};
