#include "app.h"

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
#include "main_frame.h"
#include "app_paths.h"
#include "locale_setup.h"

namespace tolvane {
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
    std::printf("tolvane %s\n", APP_VERSION);
  } else {
    return std::nullopt;
  }
  return std::fflush(stdout) == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
}

bool hasDisplay() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return true;
  }
  return false;
}

class Tolvane : public wxApp {
 public:
  Tolvane(wxString homeDir, AppHooks hooks) : appHomeDir(std::move(homeDir)), m_hooks(hooks) {}

  bool OnInit() override {
    wxInitAllImageHandlers();
    mainFrame = new MainFrame(nullptr, wxID_ANY, wxEmptyString, appHomeDir);
    mainFrame->setAppVersion(APP_VERSION);
    mainFrame->setAppName(APP_NAME);
    SetTopWindow(mainFrame);
    mainFrame->Show(true);
    if (m_hooks.discoverAtStart) {
      wxCommandEvent discover(wxEVT_MENU, mainFrame->GetMenuBar()->FindMenuItem("File", "Discover"));
      mainFrame->GetEventHandler()->ProcessEvent(discover);
    }
    if (m_hooks.exitWhenIdle) {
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
  // are answered before), handed over after OnInit and before the main loop;
  // further arguments are ignored.
  int OnRun() override {
    if (argc > 1) SetFirmwareFileName(argv[1]);
    return wxApp::OnRun();
  }

  void SetFirmwareFileName(const wxString& fileName) { mainFrame->setFirmwareFile(fileName); }

 private:
  wxString appHomeDir;
  AppHooks m_hooks;
  MainFrame* mainFrame = nullptr;
  bool idleSeen = false;
};

}  // namespace

int runWindowProgram(int argc, char** argv, const char* installDataDir, AppHooks hooks) {
  if (const auto status = answerInformationOption(argc, argv)) return *status;
  // Before the toolkit is touched: without a display GTK would end the
  // process with a trace trap, and before the library's load line.
  if (!hasDisplay()) {
    std::fprintf(stderr, "%s\n", NO_DISPLAY_LINE);
    return EXIT_FAILURE;
  }
  useUserLocale();
  // The binding's load line comes first on standard output.
  zsdk::initialize();

  const std::string home = appHomeDir(currentExecutable(argc > 0 ? argv[0] : nullptr), installDataDir);
  zsdk::writeLine("Application home folder: " + home);

  wxApp::SetInstance(new Tolvane(wxString::FromUTF8(home), hooks));
  std::vector<std::wstring> arguments = argumentsAsUtf8(argc, argv);
  std::vector<wxChar*> argumentPointers;
  for (auto& argument : arguments) argumentPointers.push_back(argument.data());
  argumentPointers.push_back(nullptr);
  return wxEntry(argc, argumentPointers.data());
}

}  // namespace tolvane
