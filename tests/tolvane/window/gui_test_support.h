// Shared pieces of the window tests: the wx application for the test process,
// a MainFrame with its layout's widgets and a few of its states opened up,
// and a modal dialog hook.
#pragma once

#include <wx/modalhook.h>
#include <wx/msgdlg.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "main_frame.h"
#include "sensor_fwu_grid_table.h"
#include "window_run.h"

// A run under way, or none, without one: the window's states during a run.
struct WindowRunProbe {
  static void setUpdating(WindowRun& run, bool updating) { run.m_isUpdating = updating; }
};

// The real MainFrame; only access changes.
class TestMainFrame : public MainFrame {
 public:
  using MainFrame::MainFrame;  // its constructors, not a member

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

  // The rest of the frame is reached through its parts (windowRun(),
  // storeClient(), ...), its widgets and its commands. These set the
  // window's own state by hand, as a finished step would leave it:
  using MainFrame::m_currentFirmwareFileName;  // a file name with no file behind it
  using MainFrame::m_currentFirmwareFamily;    // that file's family, not read from it
  using MainFrame::m_discoveryInProgress;      // a discovery under way without a worker
  using MainFrame::m_mustRunDiscovery;         // rows made by hand need no discovery
  using MainFrame::m_sensorsToBeUpdatedList;   // a queue the rows did not make
  using MainFrame::updateWidgetsEnabled;       // the commands follow state set by hand

  // The grid's table, the rows the window shows.
  SensorFwuGridTable* table() const { return static_cast<SensorFwuGridTable*>(sensorGrid->GetTable()); }
  // Clicks a command of the menu bar, as the user would.
  void clickMenu(wxMenuItem* item) {
    wxCommandEvent click(wxEVT_MENU, item->GetId());
    ProcessWindowEvent(click);
  }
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
