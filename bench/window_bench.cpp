/*
 * Builds the bench session in order: display, a temporary HOME, the simulator library, then
 * wxWidgets. Each failed step records m_error and skips the rest. The destructor undoes only what
 * started. Menu commands run synchronously through the frame's handler, and QuietWindowLines swaps
 * file descriptor 1 for the lines file and back.
 */
#include "window_bench.h"

#include <fcntl.h>
#include <unistd.h>
#include <wx/app.h>
#include <wx/evtloop.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/log.h>
#include <zsdk/registry.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <system_error>


namespace window_bench {

void BenchFrame::command(wxMenuItem* item) {
  wxCommandEvent event(wxEVT_MENU, item->GetId());
  // ProcessEvent handles the event now, not queued.
  GetEventHandler()->ProcessEvent(event);
}

wxString BenchFrame::statusText() const { return statusBar->GetStatusText(0); }

WindowBenchSession::WindowBenchSession(int& argc, char** argv) : m_appDir(BENCH_TOLVANE_APP_DIR) {
  if (!m_display.ok()) {
    m_error = "no DISPLAY and Xvfb could not be started";
    return;
  }
  // mkdtemp rewrites the XXXXXX in place, so this must be a writable array.
  char home[] = "/tmp/tolvane-bench-home-XXXXXX";
  if (mkdtemp(home) == nullptr) {
    m_error = "no temporary home folder";
    return;
  }
  m_home = home;
  // Set before the library and wx start, so both see the temporary home.
  setenv("HOME", home, 1);

  zsdk::initialize();
  if (zsdk::zsdk_lib() == nullptr) {
    m_error = "the simulator (libquarn.so) could not be loaded";
    return;
  }
  wxApp::SetInstance(new wxApp());
  if (!wxEntryStart(argc, argv)) {
    m_error = "wxWidgets could not start";
    return;
  }
  m_wxStarted = true;
  wxInitAllImageHandlers();
  // SetActiveTarget returns the previous target, deleted here.
  delete wxLog::SetActiveTarget(new wxLogStderr());
}

WindowBenchSession::~WindowBenchSession() {
  if (m_wxStarted) {
    // Idle processing deletes windows already destroyed before wx is torn down.
    wxTheApp->ProcessIdle();
    wxEntryCleanup();
  }
  // m_home stays empty when mkdtemp failed, so nothing is removed.
  if (!m_home.empty() && !m_keepHome) {
    std::error_code ec;
    std::filesystem::remove_all(m_home, ec);
  }
}

void WindowBenchSession::useScenario(const std::string& name, const std::string& json) const {
  const std::string path = m_home + "/" + name + ".json";
  // The temporary stream closes at the statement's end, so the file is complete before the
  // variable names it.
  std::ofstream(path) << json;
  setenv("QUARN_SIM_SCENARIO", path.c_str(), 1);
}

std::string WindowBenchSession::firmwareFile(const std::string& name) const {
  const std::string path = m_home + "/" + name;
  std::ofstream(path) << "QUARN-SIM-FIRMWARE version=9.9.9\n";
  return path;
}

void WindowBenchSession::closeFrame(BenchFrame* frame) {
  frame->Destroy();
  runFor(std::chrono::milliseconds(50));
}

void WindowBenchSession::runFor(std::chrono::milliseconds duration) {
  wxGUIEventLoop loop;
  wxTimer timer;
  timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) { loop.Exit(); });
  timer.StartOnce(static_cast<int>(duration.count()));
  loop.Run();
}

QuietWindowLines::QuietWindowLines(const WindowBenchSession& session) {
  std::cout.flush();
  std::fflush(stdout);
  const int fd = open(session.linesFile().c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  // On failure m_saved stays -1: output is not redirected and the destructor does nothing.
  if (fd < 0) return;
  m_saved = dup(STDOUT_FILENO);
  dup2(fd, STDOUT_FILENO);
  // Descriptor 1 now holds the file, so the extra descriptor is closed.
  close(fd);
}

QuietWindowLines::~QuietWindowLines() {
  if (m_saved < 0) return;
  // Flushed first so buffered window lines still reach the file.
  std::fflush(stdout);
  dup2(m_saved, STDOUT_FILENO);
  close(m_saved);
}

}  // namespace window_bench
