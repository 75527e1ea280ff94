// Tool, not a test: the whole job in the real main window, driven through its
// menu commands and the event loop: Discover, a firmware file, Select all,
// Apply updates, then the end of the run. Saves a screenshot of each stage
// and prints every row's final state. scripts/run-tolvane.sh runs it when
// there is no display.
//
// Usage: tolvane_demo_run <firmware-file> <out-dir>   (needs a DISPLAY)
// The sensors are the simulator's (QUARN_SIM_SCENARIO picks a scenario).
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/timer.h>
#include <zsdk/log.h>
#include <zsdk/registry.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "app_info.h"
#include "gui_test_support.h"
#include "window_screenshot.h"

namespace {

using namespace std::chrono_literals;
using Col = SensorFwuGridTable::ColumnId;

class CheckTimer : public wxTimer {
 public:
  explicit CheckTimer(std::function<void()> check) : m_check(std::move(check)) {}
  void Notify() override { m_check(); }

 private:
  std::function<void()> m_check;
};

// Runs the event loop until `done` holds (checked every 20 ms) or `timeout`
// has passed; true when `done` held.
bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  if (done()) return true;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  wxGUIEventLoop loop;
  CheckTimer timer([&] {
    if (done() || std::chrono::steady_clock::now() >= deadline) loop.Exit();
  });
  timer.Start(20);
  loop.Run();
  timer.Stop();
  return done();
}

// Lets deferred refreshes and repaints happen.
void settle() {
  runUntil([] { return false; }, 300ms);
}

class Demo {
 public:
  Demo(std::string firmware, std::filesystem::path outDir)
      : m_firmware(std::move(firmware)), m_outDir(std::move(outDir)) {}

  bool run() {
    m_frame = new TestMainFrame(nullptr, wxID_ANY, wxEmptyString, TOLVANE_TEST_APP_DIR);
    m_frame->setAppVersion(tolvane::APP_VERSION);
    m_frame->setAppName(tolvane::APP_NAME);
    m_frame->Show();
    m_frame->Raise();
    settle();

    command(m_frame->discoverMenuItem);
    if (!runUntil([&] { return !m_frame->discoveryUnderWay(); }, 30s)) {
      return fail("discovery did not finish within 30 s");
    }
    settle();
    if (!shot("1-discovered.png", "after discovery")) return false;

    if (!m_frame->setFirmwareFile(wxString::FromUTF8(m_firmware))) {
      return fail("the firmware file " + m_firmware + " could not be opened");
    }
    command(m_frame->selectAllMenuItem);
    settle();
    if (!shot("2-firmware-opened.png", "firmware file opened, rows ticked")) return false;

    command(m_frame->applyUpdatesMenuItem);
    if (!m_frame->windowRun().isUpdating()) return fail("no row could be updated");
    const auto queued = static_cast<int>(m_frame->m_sensorsToBeUpdatedList.size());
    if (!shootMiddleOfRun(queued)) return false;
    if (!runUntil([&] { return runEnded(); }, 10min)) {
      printRows();
      return fail("the update run did not end within 10 minutes");
    }
    settle();
    if (!shot("4-finished.png", "at the end of the update run")) return false;
    printRows();

    m_frame->Close();
    m_frame = nullptr;
    settle();
    return true;
  }

  // True while a run goes on, as after a run that did not end in time.
  bool updating() const { return m_frame != nullptr && m_frame->windowRun().isUpdating(); }

 private:
  void command(wxMenuItem* item) {
    wxCommandEvent event(wxEVT_MENU, item->GetId());
    m_frame->GetEventHandler()->ProcessEvent(event);
  }

  // The queue is done and the run's record written (the last version read back).
  bool runEnded() const {
    return !m_frame->windowRun().isUpdating() && m_frame->statusBar->GetStatusText(0) == "Update finished" &&
           m_frame->windowRun().runs().empty();
  }

  bool anyRow(const std::function<bool(const SensorData&)>& test) const {
    for (int row = 0; row < m_frame->table()->GetNumberRows(); ++row) {
      const auto record = m_frame->table()->GetSensor(row);
      if (record && test(*record)) return true;
    }
    return false;
  }

  bool showsProgress() const {
    return anyRow([](const SensorData& r) {
      return r.status() == SensorData::UPDATING && r.updateProgress() > 0;
    });
  }

  bool someUpdateEnded() const {
    return anyRow([](const SensorData& r) {
      const auto s = r.status();
      return s == SensorData::UPDATE_COMPLETED_AND_REBOOTED || s == SensorData::UPDATE_FAILED ||
             s == SensorData::UPDATE_TIMEOUT_ERROR;
    });
  }

  // The best picture of a run under way shows one row updating and, with
  // more than one queued, another already ended; the first progress is taken
  // in case no such moment comes.
  bool shootMiddleOfRun(int queued) {
    const char* name = "3-updating.png";
    const char* what = "in the middle of the update run";
    runUntil([&] { return showsProgress() || runEnded(); }, 10min);
    settle();
    if (!save(name)) return false;
    if (queued > 1 && !someUpdateEnded()) {
      runUntil([&] { return (showsProgress() && someUpdateEnded()) || runEnded(); }, 10min);
      if (!runEnded()) {
        settle();
        if (!save(name)) return false;
      }
    }
    announce(name, what);
    return true;
  }

  bool shot(const std::string& name, const std::string& what) {
    if (!save(name)) return false;
    announce(name, what);
    return true;
  }

  bool save(const std::string& name) const {
    const auto path = (m_outDir / name).string();
    return saveWindowScreenshot(*m_frame, path) || fail("could not save " + path);
  }

  void announce(const std::string& name, const std::string& what) const {
    zsdk::writeLine("demo: " + what + ": " + (m_outDir / name).string());
  }

  // The visible columns as the grid shows them.
  void printRows() const {
    const std::vector<int> cols{Col::COL_SERIAL, Col::COL_MODEL, Col::COL_CURRENT_FW,
                                Col::COL_STATUS_STR};
    std::vector<std::vector<wxString>> lines;
    std::vector<wxString> header;
    for (int col : cols) header.push_back(m_frame->sensorGrid->GetColLabelValue(col));
    lines.push_back(header);
    for (int row = 0; row < m_frame->sensorGrid->GetNumberRows(); ++row) {
      std::vector<wxString> cells;
      for (int col : cols) cells.push_back(m_frame->sensorGrid->GetCellValue(row, col));
      lines.push_back(cells);
    }
    std::vector<size_t> widths(cols.size(), 0);
    for (const auto& line : lines) {
      for (size_t i = 0; i < line.size(); ++i) widths[i] = std::max(widths[i], line[i].length());
    }
    zsdk::writeLine("demo: final state of every row:");
    for (const auto& line : lines) {
      wxString text = "  ";
      for (size_t i = 0; i < line.size(); ++i) {
        text += line[i];
        if (i + 1 < line.size()) text += wxString(' ', widths[i] - line[i].length() + 2);
      }
      zsdk::writeLine(text.utf8_string());
    }
  }

  bool fail(const std::string& why) const {
    zsdk::writeLine("demo: FAILED: " + why + "; status bar: " +
                    m_frame->statusBar->GetStatusText(0).utf8_string());
    return false;
  }

  std::string m_firmware;
  std::filesystem::path m_outDir;
  TestMainFrame* m_frame = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <firmware-file> <out-dir>\n", argv[0]);
    return 2;
  }
  const std::string firmware = std::filesystem::absolute(argv[1]).string();
  const std::filesystem::path outDir = argv[2];
  std::error_code ec;
  std::filesystem::create_directories(outDir, ec);
  if (ec) {
    std::fprintf(stderr, "demo: cannot create %s: %s\n", outDir.c_str(), ec.message().c_str());
    return 1;
  }
  // A home of its own: the demo's firmware file stays out of the user's
  // recent-file list.
  char home[] = "/tmp/tolvane-demo-home-XXXXXX";
  if (mkdtemp(home) == nullptr) return 1;
  setenv("HOME", home, 1);

  zsdk::initialize();
  if (zsdk::zsdk_lib() == nullptr) {
    zsdk::writeLine("demo: FAILED: the sensor library (libquarn.so) is not on the search path");
    return 1;
  }
  wxApp::SetInstance(new wxApp());
  if (!wxEntryStart(argc, argv)) return 1;
  wxInitAllImageHandlers();
  delete wxLog::SetActiveTarget(new wxLogStderr());

  bool ok = false;
  bool stillUpdating = false;
  {
    // A message box would wait for a click nobody makes: answered with OK.
    DialogCatcher dialogs;
    Demo demo(firmware, outDir);
    ok = demo.run();
    stillUpdating = demo.updating();
    for (const auto& seen : dialogs.seen) {
      zsdk::writeLine("demo: dialog \"" + seen.caption.utf8_string() + "\": " +
                      seen.message.utf8_string());
    }
  }
  std::filesystem::remove_all(home, ec);
  // Polling threads of a run that never ended would keep the process alive.
  if (stillUpdating) std::_Exit(1);
  wxEntryCleanup();
  return ok ? 0 : 1;
}
