// Entry of the Tolvane window.
#include <wx/app.h>
#include <wx/image.h>
#include <zsdk/log.h>
#include <zsdk/registry.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app_info.h"
#include "workflow/app_paths.h"
#include "workflow/locale_setup.h"
#include "main_frame.h"

#ifndef TOLVANE_INSTALL_DATA_DIR
#define TOLVANE_INSTALL_DATA_DIR ""
#endif

namespace {

// The arguments read as UTF-8, as paths are on this system. Left to the
// toolkit they would be read in the character set of the user's environment,
// which turns a non-ASCII path into another path in a bare "C" locale.
std::vector<std::wstring> argumentsAsUtf8(int argc, char** argv) {
  std::vector<std::wstring> arguments;
  for (int i = 0; i < argc; ++i) {
    wxString text = wxString::FromUTF8(argv[i]);
    if (text.empty() && *argv[i] != '\0') text = wxString(argv[i], wxConvLocal);
    arguments.push_back(text.ToStdWstring());
  }
  return arguments;
}

constexpr const char* kUsage =
    "Usage: tolvane [FIRMWARE_FILE]\n"
    "Opens the window that discovers the optical line sensors on the network and\n"
    "updates their firmware. FIRMWARE_FILE is opened as the firmware file (.bin for\n"
    "G2 sensors, .frm for G3); give a file named --help as ./--help.\n"
    "\n"
    "Options, as the first argument only:\n"
    "  --help     Show this help and exit\n"
    "  --version  Show the version and exit\n"
    "\n"
    "For scripts and machines without a desktop, tolvane-cli does the same job\n"
    "from the command line: see tolvane-cli --help.\n";

// --help and --version as the first argument: answered before the sensor
// library loads (its line would come first) and before any display is
// needed, so both work over ssh and in scripts. No value otherwise.
std::optional<int> answerInformationOption(int argc, char** argv) {
  if (argc < 2) return std::nullopt;
  const std::string_view first = argv[1];
  if (first == "--help") {
    std::fputs(kUsage, stdout);
  } else if (first == "--version") {
    std::printf("tolvane %s\n", tolvane::APP_VERSION);
  } else {
    return std::nullopt;
  }
  return std::fflush(stdout) == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}

bool envFlag(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' && std::string(value) != "0";
}

// TOLVANE_EXIT_WHEN_IDLE=1: announce the first idle turn after the window is
// shown and quit through the ordinary path. The start-up benchmark uses it.
bool exitWhenIdleRequested() { return envFlag("TOLVANE_EXIT_WHEN_IDLE"); }

// TOLVANE_DISCOVER_AT_START=1: run the Discover command once the window is
// shown. With TOLVANE_EXIT_WHEN_IDLE the window then closes while the worker
// runs, which the tests use to check that quitting stops it.
bool discoverAtStartRequested() { return envFlag("TOLVANE_DISCOVER_AT_START"); }

}  // namespace

class Tolvane : public wxApp {
 public:
  explicit Tolvane(wxString homeDir) : appHomeDir(std::move(homeDir)) {}

  bool OnInit() override {
    wxInitAllImageHandlers();
    mainFrame = new MainFrame(nullptr, wxID_ANY, wxEmptyString, appHomeDir);
    mainFrame->setAppVersion(tolvane::APP_VERSION);
    mainFrame->setAppName(tolvane::APP_NAME);
    SetTopWindow(mainFrame);
    mainFrame->Show(true);
    if (discoverAtStartRequested()) {
      wxCommandEvent discover(wxEVT_MENU,
                              mainFrame->GetMenuBar()->FindMenuItem("File", "Discover"));
      mainFrame->GetEventHandler()->ProcessEvent(discover);
    }
    if (exitWhenIdleRequested()) {
      mainFrame->Bind(wxEVT_IDLE, [this](wxIdleEvent& event) {
        event.Skip();
        if (idleSeen) return;
        idleSeen = true;
        zsdk::writeLine("Tolvane idle after start-up");
        mainFrame->Close();
      });
    }
    return true;
  }

  // The first command-line argument (other than --help and --version, which
  // main answers), handed over after OnInit and before the main loop; further
  // arguments are ignored.
  int OnRun() override {
    if (argc > 1) SetFirmwareFileName(argv[1]);
    return wxApp::OnRun();
  }

  void SetFirmwareFileName(const wxString& fileName) { mainFrame->setFirmwareFile(fileName); }

 private:
  wxString appHomeDir;
  MainFrame* mainFrame = nullptr;
  bool idleSeen = false;
};

int main(int argc, char** argv) {
  if (const auto status = answerInformationOption(argc, argv)) return *status;
  tolvane::useUserLocale();
  // The binding's load line comes first on standard output.
  zsdk::initialize();

  const std::string home = tolvane::appHomeDir(
      tolvane::currentExecutable(argc > 0 ? argv[0] : nullptr), TOLVANE_INSTALL_DATA_DIR);
  zsdk::writeLine("Application home folder: " + home);

  wxApp::SetInstance(new Tolvane(wxString::FromUTF8(home)));
  std::vector<std::wstring> arguments = argumentsAsUtf8(argc, argv);
  std::vector<wxChar*> argumentPointers;
  for (auto& argument : arguments) argumentPointers.push_back(argument.data());
  argumentPointers.push_back(nullptr);
  return wxEntry(argc, argumentPointers.data());
}
