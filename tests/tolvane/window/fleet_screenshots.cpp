// Tool, not a test: a fleet run of the real window against the simulator,
// saving three screenshots into <out-dir>: the Run settings dialog
// (run-settings.png), a run at 4 at once with a sensor that failed
// (run-four-at-once.png) and the summary at its end (run-summary.png).
// Usage: tolvane_fleet_screenshots <out-dir>   (needs a DISPLAY, e.g. xvfb-run,
// and the simulator on the library search path)
#include <wx/app.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/log.h>
#include <zsdk/registry.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "main_frame.h"
#include "run_settings_dialog.h"
#include "run_summary_dialog.h"
#include "window_screenshot.h"

namespace {

class FleetFrame : public MainFrame {
 public:
  using MainFrame::MainFrame;

  SensorFwuGridTable* table() const { return static_cast<SensorFwuGridTable*>(sensorGrid->GetTable()); }
  // A command of the menu bar, as a click gives it.
  void click(wxMenuItem* item) {
    wxCommandEvent command(wxEVT_MENU, item->GetId());
    ProcessWindowEvent(command);
  }
  wxMenuItem* discoverItem() const { return discoverMenuItem; }
  wxMenuItem* selectAllItem() const { return selectAllMenuItem; }
  wxMenuItem* applyUpdatesItem() const { return applyUpdatesMenuItem; }
};

bool pumpUntil(const std::function<bool()>& done, std::chrono::seconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    wxTheApp->Yield(true);
    wxTheApp->ProcessIdle();
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

void settle() { pumpUntil([] { return false; }, std::chrono::seconds(1)); }

bool shoot(wxWindow& window, const std::string& path) {
  const bool saved = saveWindowScreenshot(window, path);
  std::printf("%s: %s\n", saved ? "saved" : "FAILED", path.c_str());
  return saved;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <out-dir>\n", argv[0]);
    return 2;
  }
  const std::string out = argv[1];
  // A home of its own: the run's store and reports go there.
  const std::string home = std::filesystem::temp_directory_path() / ("tolvane-fleet-shots-" + std::to_string(::getpid()));
  std::filesystem::create_directories(home);
  setenv("HOME", home.c_str(), 1);
  unsetenv("XDG_DATA_HOME");
  std::string sensors;
  for (int i = 1; i <= 12; ++i) {
    char id[32];
    std::snprintf(id, sizeof id, "zq-305-%04d", i);
    const std::string update = i == 3 ? R"("refuseStarts": 3)"
                               : i == 7 ? R"("durationMs": 9000, "failAtPercent": 30, "rebootMs": 0)"
                                        : R"("durationMs": 9000, "rebootMs": 0)";
    sensors += std::string(i > 1 ? "," : "") + R"({ "id": ")" + id + R"(", "sensorType": 305, "update": { )" +
               update + " } }";
  }
  const std::string scenario = home + "/fleet.json";
  std::ofstream(scenario) << R"({ "sensors": [)" << sensors << "] }";
  setenv("QUARN_SIM_SCENARIO", scenario.c_str(), 1);
  const std::string firmware = home + "/demo-g2-2.5.0.bin";
  std::ofstream(firmware) << "QUARN-SIM-FIRMWARE family=G2 version=2.5.0\n";

  zsdk::initialize();
  wxApp::SetInstance(new wxApp());
  if (!wxEntryStart(argc, argv)) return 1;
  wxInitAllImageHandlers();
  delete wxLog::SetActiveTarget(new wxLogStderr());

  auto* frame = new FleetFrame(nullptr, wxID_ANY, wxEmptyString, TOLVANE_TEST_APP_DIR);
  frame->setAppName("Tolvane");
  frame->setAppVersion("1.1.0");
  frame->windowRun().settings().startRetryWait = std::chrono::milliseconds(100);
  frame->Show();
  frame->Raise();
  bool ok = true;
  frame->click(frame->discoverItem());
  ok = ok && pumpUntil([&] { return !frame->discoveryUnderWay(); }, std::chrono::seconds(30));
  ok = ok && frame->setFirmwareFile(firmware);
  frame->click(frame->selectAllItem());
  settle();

  {
    auto* dialog = new RunSettingsDialog(frame, tolvane::RunSettings{4, 1, 0, ""});
    dialog->CentreOnParent();
    dialog->Show();
    settle();
    ok = shoot(*dialog, out + "/run-settings.png") && ok;
    frame->windowRun().settings() = dialog->settings();
    dialog->Destroy();
  }

  frame->click(frame->applyUpdatesItem());
  // The canary has passed, four update at once, and one has failed.
  ok = ok && pumpUntil([&] { return frame->table()->GetSensor(2)->status() == SensorData::UPDATE_FAILED &&
                                    frame->table()->GetSensor(4)->updateProgress() >= 40; },
                       std::chrono::seconds(60));
  ok = shoot(*frame, out + "/run-four-at-once.png") && ok;

  ok = ok && pumpUntil([&] { return frame->windowRun().summary() != nullptr && frame->windowRun().summary()->IsShown(); },
                       std::chrono::seconds(120));
  settle();
  if (frame->windowRun().summary() != nullptr) ok = shoot(*frame->windowRun().summary(), out + "/run-summary.png") && ok;

  pumpUntil([&] { return !frame->windowRun().isUpdating(); }, std::chrono::seconds(30));
  frame->Destroy();
  wxTheApp->ProcessIdle();
  wxEntryCleanup();
  std::filesystem::remove_all(home);
  return ok ? 0 : 1;
}
