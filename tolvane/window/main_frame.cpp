#include "main_frame.h"

#include <wx/bitmap.h>
#include <wx/icon.h>
#include <wx/msgdlg.h>
#include <wx/translation.h>
#include <wx/utils.h>
#include <zsdk/log.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "app_info.h"
#include "current_row_attr_provider.h"
#include "app_paths.h"
#include "discovery_events.h"
#include "row_tooltip.h"
#include "status_cell_renderer.h"
#include "tick_cell_renderer.h"
#include "cut_off_line.h"
#include "library_advice.h"
#include "store_thread.h"

wxString missingLibraryHelp() {
  const std::string name = zsdk::library_name();
  return wxString::Format(
      wxGetTranslation("Tolvane looks for %s through the system's library search: the folders in "
                       "LD_LIBRARY_PATH, then those listed in /etc/ld.so.conf.d/, then /lib and "
                       "/usr/lib.\n\nTo install it, %s.\n\nTo try Tolvane without sensors, "
                       "install the package tolvane-sim and start tolvane-sim-demo, which opens "
                       "this window on simulated sensors."),
      wxString::FromUTF8(name), wxString::FromUTF8(tolvane::libraryPlacementAdvice(name)));
}

MainFrame::MainFrame(wxWindow* parent, wxWindowID id, const wxString& title,
                     const wxString& appHomeDir, long style)
    : MainFrameBase(parent, id, title, appHomeDir, style), m_fSensorList(zsdk::sensorList()) {
  if (zsdk::zsdk_lib() == nullptr) {
    wxMessageDialog dialog(this,
                           wxString::Format(wxGetTranslation("Missing required shared libraries "
                                                             "(%s). Quitting."),
                                            wxString::FromUTF8(zsdk::library_name())),
                           wxGetTranslation("Error starting Tolvane"), wxOK | wxICON_ERROR);
    dialog.SetExtendedMessage(missingLibraryHelp());
    dialog.ShowModal();
    std::exit(1);
  }

  SetStatusText(wxGetTranslation("Start by discovering sensors or opening firmware"));
  m_applyUpdatesToolHelp = toolBar->GetToolShortHelp(applyUpdatesToolId);
  m_applyUpdatesMenuHelp = applyUpdatesMenuItem->GetHelp();

  attachSensorTable();

  // The workflow fields start from their member initialisers: no queue, no
  // update, no firmware, discovery still to run.

  m_appUserDataDir = wxString::FromUTF8(tolvane::userDataDir(tolvane::userHomeDir()));
  createUserDataDir();
  m_recentFiles = std::make_unique<RecentFilesMenu>(
      *this, *fileMenu, *quitMenuItem, tolvane::recentFilesPath(m_appUserDataDir.utf8_string()),
      [this](wxCommandEvent& event) { onRecentFileClicked(event); });
  openStore();
  m_windowRun = std::make_unique<WindowRun>(
      *this, static_cast<WindowRun::Window&>(*this), m_storeClient->store(), m_storeClient->openError(),
      m_appUserDataDir.utf8_string(), tolvane::runSettingsPath(m_appUserDataDir.utf8_string()));

  loadRecentFiles();
  // The File menu is complete only once the frame is; rebuild it afterwards.
  CallAfter(&MainFrame::updateRecentFilesMenu);

  updateWidgetsEnabled();

  Bind(EVT_SENSORS_DISCOVERED_ID, &MainFrame::onSensorsDiscoveredEvent, this);
  Bind(EVT_SENSOR_CREATED_ID, &MainFrame::onSensorCreatedEvent, this);
  Bind(EVT_SENSOR_STATUS_CHANGED_ID, &MainFrame::onSensorStatusChangedEvent, this);
  Bind(EVT_SENSOR_DISCOVERY_FINISHED_ID, &MainFrame::onSensorDiscoveryFinishedEvent, this);

  m_gridNavigation = std::make_unique<GridNavigation>(
      *sensorGrid, *sensorTable,
      GridNavigation::Commands{[this](int row) { toggleUpdateTick(row); },
                               [this](int row) { m_storeClient->showSensorHistory(row); },
                               [this](int row, const wxPoint& where) { popupRowMenu(row, where); }});
  Bind(wxEVT_CHAR_HOOK, &MainFrame::onFrameCharHook, this);
  sensorGrid->Bind(wxEVT_GRID_CELL_RIGHT_CLICK, &MainFrame::onGridContextMenu, this);
  fitToFont();
}

void MainFrame::openStore() {
  const std::string dataDir = m_appUserDataDir.utf8_string();
  auto opened = tolvane::RunStore::open(tolvane::chooseStorePath("", dataDir));
  auto storeThread = opened.store ? std::make_shared<tolvane::StoreThread>(std::move(opened.store)) : nullptr;
  // Without a store its error is said when a run would need it; the window
  // works on without it.
  m_storeClient = std::make_unique<StoreClient>(*this, *backgroundPanel, *mainSizer,
                                                static_cast<StoreClient::Window&>(*this), storeThread, opened.error);
  if (!storeThread) return;
  std::vector<tolvane::StoredRun> cutOff;
  std::string error;
  storeThread->call([&](tolvane::RunStore& store) -> tolvane::StoreThread::Result {
    store.importReports(tolvane::reportsDir(dataDir));
    error = store.lastError();
    cutOff = store.claimCutOffRuns(tolvane::Program::Window);
    if (error.empty()) error = store.lastError();
    return std::nullopt;
  });
  // Runs that may have been cut off cannot be named: said, never silence.
  if (!error.empty()) {
    zsdk::writeLine("ERROR: cut-off runs are not known: " + error);
    SetStatusText(wxString::FromUTF8("ERROR: cut-off runs are not known: " + error));
  }
  for (const auto& run : cutOff) zsdk::writeLine(tolvane::cutOffLine(run));
  // The window's own notice, also for a run the command line has named.
  m_storeClient->showCutOffRuns(std::move(cutOff));
}

MainFrame::~MainFrame() {
  m_storeClient->close();
  // GTK still reports the focus leaving the grid while the base classes tear
  // the window down.
  m_gridNavigation.reset();
  stopDiscoveryWorker();
  // Its runs end first: their ends still ask the store client.
  m_windowRun.reset();
  m_storeClient.reset();
}

bool MainFrame::Destroy() {
  m_storeClient->close();
  // A report still waiting for read-backs is written as it stands; once the
  // destructors run, a report still in the listener would race with them
  // (the object's vtable changes as each level is torn down).
  m_windowRun->close();
  return MainFrameBase::Destroy();
}

void MainFrame::attachSensorTable() {
  using Col = SensorFwuGridTable::ColumnId;
  sensorTable = new SensorFwuGridTable();
  sensorTable->SetAttrProvider(new CurrentRowAttrProvider(*sensorGrid));
  // The grid owns the table, so the table lives exactly as long as the grid.
  // Replacing the placeholder table resets widths, hidden columns and the
  // selection mode: they are set again below, the widths by fitToFont.
  sensorGrid->SetTable(sensorTable, true);
  m_columnFitter = std::make_unique<ColumnFitter>(*sensorGrid, *sensorTable);
  sensorGrid->EnableGridLines(false);
  sensorGrid->EnableDragRowSize(false);
  sensorGrid->SetSelectionMode(wxGrid::wxGridSelectRows);
  sensorGrid->SetCellHighlightPenWidth(0);
  sensorGrid->SetCellHighlightROPenWidth(0);
  sensorGrid->HideCol(Col::COL_STATUS);
  sensorGrid->HideCol(Col::COL_UPDATE_PROGRESS);
  sensorGrid->HideCol(Col::COL_FAMILY);
  sensorGrid->HideCol(Col::COL_ENABLED);
  auto* tickAttr = new wxGridCellAttr();
  tickAttr->SetAlignment(wxALIGN_CENTER, wxALIGN_CENTER);
  tickAttr->SetRenderer(new TickCellRenderer());
  sensorGrid->SetColAttr(Col::COL_UPDATE, tickAttr);
  auto* statusAttr = new wxGridCellAttr();
  statusAttr->SetRenderer(new StatusCellRenderer());
  sensorGrid->SetColAttr(Col::COL_STATUS_STR, statusAttr);
  bindRowTooltips(*sensorGrid, [this](int row) { return rowTooltipText(row); });
  sensorGrid->ForceRefresh();
}

void MainFrame::createUserDataDir() {
  const std::filesystem::path dir(m_appUserDataDir.utf8_string());
  std::error_code ec;
  if (std::filesystem::is_directory(dir, ec)) return;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    zsdk::writeLine("WARNING: couldn't create folder " + dir.string() + ": " + ec.message());
  }
}

void MainFrame::setAppVersion(const wxString& version) { m_appVersion = version; }

void MainFrame::setAppName(const wxString& name) { m_appName = name; }

void MainFrame::onQuitClicked(wxEvent& event) {
  if (m_windowRun->isUpdating()) {
    zsdk::writeLine(
        "Can't quit when firmware updating is in progress. Wait until updating is completed.");
    wxMessageBox(wxGetTranslation("Cannot quit while firmware update is in progress. Wait until "
                                  "update has completed."),
                 wxGetTranslation("Firmware update in progress"), wxOK | wxICON_EXCLAMATION, this);
    // Not passed on: the window stays open and the update goes on.
    if (auto* close = dynamic_cast<wxCloseEvent*>(&event); close != nullptr && close->CanVeto()) {
      close->Veto();
    }
    return;
  }
  // The worker must not call the library or post to the window once they
  // are gone; a discovery in progress ends within its current library call.
  stopDiscoveryWorker();
  zsdk::close();
  Destroy();
}

wxAboutDialogInfo MainFrame::aboutInfo() const {
  wxAboutDialogInfo info;
  info.SetIcon(wxIcon(appDir + "images/zelmaro-firmware-icon-64x64.png", wxBITMAP_TYPE_PNG));
  info.SetName(m_appName);
  info.SetVersion(m_appVersion);
  info.SetCopyright(tolvane::ABOUT_COPYRIGHT);
  info.SetWebSite(tolvane::ABOUT_WEB_SITE);
  info.SetDescription(wxGetTranslation("Update Zelmaro sensor firmware"));
  return info;
}

void MainFrame::onAboutClicked(wxCommandEvent& /*event*/) { wxAboutBox(aboutInfo(), this); }

wxString MainFrame::rowTooltipText(int row) const {
  const auto record = sensorTable->GetSensor(row);
  return record ? record->reasonText(m_currentFirmwareFamily) : wxString();
}
