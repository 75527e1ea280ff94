// Shared by the window benchmarks: the real MainFrame under a (virtual)
// display, with the simulator as sensor library, in a private home folder.
#pragma once

#include <wx/menuitem.h>

#include <chrono>
#include <string>

#include "main_frame.h"
#include "virtual_display.h"

namespace window_bench {

// The real MainFrame; only access changes.
class BenchFrame : public MainFrame {
 public:
  using MainFrame::MainFrame;
  using MainFrameBase::applyUpdatesMenuItem;
  using MainFrameBase::discoverMenuItem;
  using MainFrameBase::selectAllMenuItem;
  using MainFrameBase::statusBar;

  // The menu command, handled at once as a click would be.
  void command(wxMenuItem* item);
  wxString statusText() const;
  // The grid's table, the rows the window shows.
  SensorFwuGridTable* table() const { return static_cast<SensorFwuGridTable*>(sensorGrid->GetTable()); }
};

class WindowBenchSession {
 public:
  // A display (Xvfb when there is none), HOME in a new temporary folder, the
  // sensor library loaded, the wx application started.
  WindowBenchSession(int& argc, char** argv);
  // Removes the home folder unless keepHome() was called.
  ~WindowBenchSession();
  WindowBenchSession(const WindowBenchSession&) = delete;
  WindowBenchSession& operator=(const WindowBenchSession&) = delete;

  // Empty when the session is usable, else why not.
  const std::string& error() const { return m_error; }
  const std::string& home() const { return m_home; }
  // The window's standard-output lines go into this file (see QuietWindowLines).
  std::string linesFile() const { return m_home + "/window-lines.txt"; }
  void keepHome() { m_keepHome = true; }

  // Writes `json` as a scenario in the home and makes it the simulator's.
  void useScenario(const std::string& name, const std::string& json) const;
  // A firmware file of the simulator's format in the home; gives its path.
  std::string firmwareFile(const std::string& name) const;

  // A new main window, shown, with its first paint done; `Frame` may be a
  // BenchFrame that opens more of MainFrame.
  template <class Frame = BenchFrame>
  Frame* openFrame() const {
    auto* frame = new Frame(nullptr, wxID_ANY, wxEmptyString, wxString::FromUTF8(m_appDir));
    frame->Show();
    runFor(std::chrono::milliseconds(300));
    return frame;
  }
  // Destroys the window and lets the toolkit delete it.
  static void closeFrame(BenchFrame* frame);
  // Runs the event loop for `duration`.
  static void runFor(std::chrono::milliseconds duration);

 private:
  VirtualDisplay m_display;
  std::string m_home;
  std::string m_appDir;
  std::string m_error;
  bool m_wxStarted = false;
  bool m_keepHome = false;
};

// While it lives, standard output (the window's and the binding's lines)
// goes to the session's lines file, not between the benchmark's own lines.
class QuietWindowLines {
 public:
  explicit QuietWindowLines(const WindowBenchSession& session);
  ~QuietWindowLines();
  QuietWindowLines(const QuietWindowLines&) = delete;
  QuietWindowLines& operator=(const QuietWindowLines&) = delete;

 private:
  int m_saved = -1;
};

}  // namespace window_bench
