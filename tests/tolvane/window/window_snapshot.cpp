// Tool, not a test: shows the real main window with a few sensor rows and a
// .bin firmware open, and saves a screenshot of it (ImageMagick `import`).
// Usage: tolvane_window_snapshot <out.png> [rows]   (needs a DISPLAY, e.g.
// xvfb-run); rows beyond the four demo rows are further connected sensors.
#include <wx/app.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/utils.h>
#include <zsdk/registry.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "main_frame.h"
#include "window_screenshot.h"

namespace {

class SnapshotFrame : public MainFrame {
 public:
  using MainFrame::MainFrame;

  // Fills the table with four fixed demo rows plus generated ones, fakes an opened G2 firmware
  // file and brings the widgets up to date, without running discovery.
  void fillDemo(int rowCount) {
    struct Row {
      wxString id;
      wxString serial;
      wxString model;
      wxString fw;
      SensorData::Status status;
      int progress;
      SensorData::Family family;
      bool ticked;
    };
    std::vector<Row> rows = {
        {"zq-305-0001", "21050001", "QVR305", "2.4.1", SensorData::CONNECTED, 0, SensorData::G2,
         true},
        {"zq-2700-0002", "27000002", "QVR2700", "2.4.1", SensorData::UPDATING, 35, SensorData::G2,
         true},
        {"zq-2720-0003", "27200003", "QVR2720", "3.0.2", SensorData::CONNECTED, 0, SensorData::G3,
         false},
        {"zq-305-0004", "Not set", "N/A", "", SensorData::DISCONNECTED, 0, SensorData::Unknown,
         false},
    };
    // Rows beyond the demo's: further connected G2 sensors.
    for (int extra = 5; extra <= rowCount; ++extra) {
      rows.push_back({wxString::Format("zq-305-%04d", extra), wxString::Format("2105%04d", extra),
                      "QVR305", "2.4.1", SensorData::CONNECTED, 0, SensorData::G2, false});
    }
    // Each row becomes its own SensorData; every row is enabled, and setUpdate takes the ticked
    // flag.
    for (const auto& r : rows) {
      auto record = std::make_shared<SensorData>();
      record->setId(r.id);
      record->setSerial(r.serial);
      record->setModel(r.model);
      record->setCurrentFw(r.fw);
      record->setUpdateProgress(r.progress);
      record->setStatus(r.status);
      record->setFamily(r.family);
      record->setUpdate(r.ticked);
      record->setEnabled(true);
      sensorTable->AddSensor(record);
    }
    // Discovery is switched off and the firmware name is set directly, so no file at that path is
    // read.
    m_mustRunDiscovery = false;
    m_currentFirmwareFileName = "/home/user/firmware/demo-g2-2.5.0.bin";
    m_currentFirmwareFamily = SensorData::G2;
    // The text control and compatibility label are filled by hand to match the faked firmware.
    firmwareFileNameTextCtrl->SetValue(m_currentFirmwareFileName);
    compatibilityText->SetLabel("QVRxx0x series (QVR305, QVR2700, QVR2701, QVR3400)");
    SetStatusText(wxString::Format("Discovered %zu sensors", rows.size()));
    // Columns are fitted after all rows are in, then the widgets' enabled state is recomputed for
    // the filled table.
    m_columnFitter->fitAll();
    updateWidgetsEnabled();
  }
};

// Yields and runs idle handling every 20 ms until the duration is over, so the window is mapped
// and painted before the screenshot is taken.
void pumpEvents(std::chrono::milliseconds duration) {
  const auto end = std::chrono::steady_clock::now() + duration;
  while (std::chrono::steady_clock::now() < end) {
    wxTheApp->Yield(true);
    wxTheApp->ProcessIdle();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <out.png> [rows]\n", argv[0]);
    return 2;
  }
  const std::string out = argv[1];
  // atoi gives 0 for text that is not a number, which leaves the four demo rows.
  const int rows = argc > 2 ? std::atoi(argv[2]) : 4;
  zsdk::initialize();
  // The app instance must be set before wxEntryStart initialises the toolkit.
  wxApp::SetInstance(new wxApp());
  if (!wxEntryStart(argc, argv)) return 1;
  wxInitAllImageHandlers();
  // SetActiveTarget returns the previous log target, which is deleted here; logging then goes to
  // standard error.
  delete wxLog::SetActiveTarget(new wxLogStderr());

  auto* frame = new SnapshotFrame(nullptr, wxID_ANY, wxEmptyString, TOLVANE_TEST_APP_DIR);
  frame->setAppName("Tolvane");
  frame->setAppVersion("1.1.0");
  frame->fillDemo(rows);
  frame->Show();
  frame->Raise();
  // 1.5 s of event pumping before the window is captured.
  pumpEvents(std::chrono::milliseconds(1500));

  const bool saved = saveWindowScreenshot(*frame, out);
  std::printf("%s: %s\n", saved ? "saved" : "FAILED", out.c_str());

  frame->Destroy();
  wxTheApp->ProcessIdle();
  wxEntryCleanup();
  // The exit status reports whether the screenshot was saved: 0 if so, else 1.
  return saved ? 0 : 1;
}
