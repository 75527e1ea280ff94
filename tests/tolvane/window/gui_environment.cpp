// The wx application of a window-test process. HOME points at a private
// folder, so the per-user data folder is created there; a death-test child
// inherits the folder through TOLVANE_TEST_HOME.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/log.h>
#include <zsdk/registry.h>

#include <wx/evtloop.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "gui_test_support.h"

namespace {

std::string g_home;
// True only when this process made the folder; a death-test child that inherited it leaves it for
// the parent to remove.
bool g_ownHome = false;

class GuiEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* inherited = std::getenv("TOLVANE_TEST_HOME");
    // An empty TOLVANE_TEST_HOME counts as unset.
    if (inherited != nullptr && *inherited != '\0') {
      g_home = inherited;
    } else {
      char pattern[] = "/tmp/tolvane-test-home-XXXXXX";
      // mkdtemp fills in the XXXXXX of pattern in place; a null result fails the environment's
      // setup.
      ASSERT_NE(mkdtemp(pattern), nullptr);
      g_home = pattern;
      g_ownHome = true;
      // Exported so that child processes find the same folder.
      setenv("TOLVANE_TEST_HOME", g_home.c_str(), 1);
    }
    setenv("HOME", g_home.c_str(), 1);

    zsdk::initialize();
    wxApp::SetInstance(new wxApp());
    // Static so the arguments handed to wxEntryStart outlive SetUp.
    static char arg0[] = "tolvane_gui_tests";
    static char* argv[] = {arg0, nullptr};
    int argc = 1;
    ASSERT_TRUE(wxEntryStart(argc, argv));
    wxInitAllImageHandlers();
    // Toolkit messages go to standard error, never into a modal window.
    delete wxLog::SetActiveTarget(new wxLogStderr());
  }

  void TearDown() override {
    flushEvents();
    wxEntryCleanup();
    if (g_ownHome) {
      std::error_code ec;
      std::filesystem::remove_all(g_home, ec);
    }
  }
};

// Registered during static initialisation, before any test runs; gtest takes ownership of the
// environment.
[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new GuiEnvironment());

}  // namespace

void flushEvents() {
  // Three rounds, because handling one event or idle step can post further work.
  for (int i = 0; i < 3; ++i) {
    wxTheApp->ProcessPendingEvents();
    wxTheApp->ProcessIdle();
  }
}

std::string testHomeDir() { return g_home; }

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Timers and posted events are dispatched by a running loop only.
  wxEventLoop loop;
  wxEventLoopActivator activate(&loop);
  for (;;) {
    while (loop.Pending()) loop.Dispatch();
    wxTheApp->ProcessPendingEvents();
    loop.ProcessIdle();
    if (done()) return true;
    // done is tested before the deadline, so even a zero timeout gets one full pass.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

std::string useScenario(const std::string& name, const std::string& json) {
  const std::string path = g_home + "/" + name + ".json";
  std::ofstream(path) << json;
  setenv("QUARN_SIM_SCENARIO", path.c_str(), 1);
  return path;
}

void useDefaultFleet() { unsetenv("QUARN_SIM_SCENARIO"); }

ShellRun runShellCommand(const std::string& command) {
  // exitStatus stays -1 when popen fails or the command did not exit normally.
  ShellRun run{-1, {}};
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) run.out += buffer;
  const int status = pclose(pipe);
  if (WIFEXITED(status)) run.exitStatus = WEXITSTATUS(status);
  return run;
}
