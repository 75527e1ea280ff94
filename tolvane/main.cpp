// Entry of the Tolvane window.
#include <wx/app.h>
#include <wx/image.h>
#include <zsdk/log.h>
#include <zsdk/registry.h>

#include <cstdlib>
#include <string>
#include <utility>

#include "app_info.h"
#include "app_paths.h"
#include "locale_setup.h"
#include "main_frame.h"

#ifndef TOLVANE_INSTALL_DATA_DIR
#define TOLVANE_INSTALL_DATA_DIR ""
#endif

namespace {

// TOLVANE_EXIT_WHEN_IDLE=1: announce the first idle turn after the window is
// shown and quit through the ordinary path. The start-up benchmark uses it.
bool exitWhenIdleRequested() {
  const char* value = std::getenv("TOLVANE_EXIT_WHEN_IDLE");
  return value != nullptr && *value != '\0' && std::string(value) != "0";
}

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

  // The first command-line argument, handed over after OnInit and before the
  // main loop; further arguments are ignored.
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
  tolvane::useUserLocale();
  // The binding's load line comes first on standard output.
  zsdk::initialize();

  const std::string home = tolvane::appHomeDir(
      tolvane::currentExecutable(argc > 0 ? argv[0] : nullptr), TOLVANE_INSTALL_DATA_DIR);
  zsdk::writeLine("Application home folder: " + home);

  wxApp::SetInstance(new Tolvane(wxString::FromUTF8(home)));
  return wxEntry(argc, argv);
}
