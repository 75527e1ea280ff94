// The wx application of a window-test process. HOME points at a private
// folder, so the per-user data folder is created there; a death-test child
// inherits the folder through TOLVANE_TEST_HOME.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/log.h>
#include <zsdk/registry.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "gui_test_support.h"

namespace {

std::string g_home;
bool g_ownHome = false;

class GuiEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* inherited = std::getenv("TOLVANE_TEST_HOME");
    if (inherited != nullptr && *inherited != '\0') {
      g_home = inherited;
    } else {
      char pattern[] = "/tmp/tolvane-test-home-XXXXXX";
      ASSERT_NE(mkdtemp(pattern), nullptr);
      g_home = pattern;
      g_ownHome = true;
      setenv("TOLVANE_TEST_HOME", g_home.c_str(), 1);
    }
    setenv("HOME", g_home.c_str(), 1);

    zsdk::initialize();
    wxApp::SetInstance(new wxApp());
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

[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new GuiEnvironment());

}  // namespace

void flushEvents() {
  for (int i = 0; i < 3; ++i) {
    wxTheApp->ProcessPendingEvents();
    wxTheApp->ProcessIdle();
  }
}

std::string testHomeDir() { return g_home; }
