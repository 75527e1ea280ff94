// Shared pieces of the window tests: the wx application for the test process,
// a MainFrame with its protected members opened up, and a modal dialog hook.
#pragma once

#include <wx/modalhook.h>
#include <wx/msgdlg.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "main_frame.h"

// The real MainFrame; only access changes.
class TestMainFrame : public MainFrame {
 public:
  using MainFrame::MainFrame;

  using MainFrameBase::aboutMenuItem;
  using MainFrameBase::appDir;
  using MainFrameBase::applyUpdatesMenuItem;
  using MainFrameBase::applyUpdatesToolId;
  using MainFrameBase::compatibilityText;
  using MainFrameBase::discoverMenuItem;
  using MainFrameBase::discoverToolId;
  using MainFrameBase::fileMenu;
  using MainFrameBase::firmwareFileNameTextCtrl;
  using MainFrameBase::openFirmwareButton;
  using MainFrameBase::openFirmwareMenuItem;
  using MainFrameBase::openFirmwareToolId;
  using MainFrameBase::quitMenuItem;
  using MainFrameBase::runSettingsMenuItem;
  using MainFrameBase::runSettingsToolId;
  using MainFrameBase::stopMenuItem;
  using MainFrameBase::stopToolId;
  using MainFrameBase::selectAllMenuItem;
  using MainFrameBase::sensorGrid;
  using MainFrameBase::statusBar;
  using MainFrameBase::toolBar;

  using MainFrame::aboutInfo;
  using MainFrame::m_fSensorList;
  using MainFrame::startPending;
  using MainFrame::m_runs;
  using MainFrame::onApplyUpdatesClicked;
  using MainFrame::onDiscoverClicked;
  using MainFrame::sensorDiscoveryThread;
  using MainFrame::startNextSensorUpdate;
  using MainFrame::m_appUserDataDir;
  using MainFrame::m_currentFirmwareFamily;
  using MainFrame::m_currentFirmwareFileName;
  using MainFrame::m_currentUpdatedSensor;
  using MainFrame::m_discoveryInProgress;
  using MainFrame::m_isUpdating;
  using MainFrame::m_lastUsedDirectory;
  using MainFrame::m_mustRunDiscovery;
  using MainFrame::m_sensorsToBeUpdatedList;
  using MainFrame::m_runSettings;
  using MainFrame::m_runSettingsFile;
  using MainFrame::m_runSummary;
  using MainFrame::rowsUnderWay;
  using MainFrame::sensorTable;
  using MainFrame::updateWidgetsEnabled;
  using MainFrame::rowTooltipText;
  using MainFrame::showSensorHistory;
  using MainFrame::showRunReport;
  using MainFrame::m_store;
  using MainFrame::m_cutOffBar;
  using MainFrame::m_recordDialog;
  using MainFrame::m_retryOf;
  using MainFrame::refreshHolds;
  using MainFrame::rowMenu;
  using MainFrame::m_holdsTimer;
  using MainFrame::m_holdsRefreshInterval;
};

// Answers every modal dialog with OK (or `answer`) without showing it, and
// remembers what each message dialog said.
class DialogCatcher : public wxModalDialogHook {
 public:
  struct Seen {
    wxString message;
    wxString caption;
    long style;
  };

  explicit DialogCatcher(int answer = wxID_OK) : m_answer(answer) { Register(); }
  ~DialogCatcher() override { Unregister(); }

  std::vector<Seen> seen;

 protected:
  int Enter(wxDialog* dialog) override {
    if (auto* box = dynamic_cast<wxMessageDialogBase*>(dialog)) {
      seen.push_back({box->GetMessage(), box->GetCaption(), box->GetMessageDialogStyle()});
    } else {
      seen.push_back({wxString(), dialog->GetTitle(), 0});
    }
    return m_answer;
  }
  void Exit(wxDialog* /*dialog*/) override {}

 private:
  int m_answer;
};

// Handles pending events and idle work (deferred calls, delayed deletions).
void flushEvents();

// The private home folder of this test process (HOME points there).
std::string testHomeDir();

// Runs the event loop (events, deferred calls, timers, idle work) until
// `done` holds or `timeout` has passed; true when `done` held.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

// Writes `json` as a simulator scenario named `name` in the test home and
// makes it the scenario of the next discovery; gives its path.
std::string useScenario(const std::string& name, const std::string& json);
// Back to the simulator's built-in fleet.
void useDefaultFleet();

// Runs `command` through the shell; its exit status (-1 when it did not exit
// normally) and its standard output.
struct ShellRun {
  int exitStatus;
  std::string out;
};
ShellRun runShellCommand(const std::string& command);
