// Start-up without the sensor library: an error dialog, then exit status 1.
// This executable runs with the simulator hidden from the library search path.
#include <gtest/gtest.h>
#include <zsdk/registry.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "gui_test_support.h"

namespace {

// Writes what the dialog would have shown to standard error, where the
// death test's parent reads it.
class ReportingCatcher : public DialogCatcher {
 protected:
  int Enter(wxDialog* dialog) override {
    const int answer = DialogCatcher::Enter(dialog);
    const auto& box = seen.back();
    wxString extended;
    if (auto* message = dynamic_cast<wxMessageDialogBase*>(dialog)) extended = message->GetExtendedMessage();
    extended.Replace("\n", "|");
    std::fprintf(stderr, "DIALOG[%s][%s]%s%s\nEXTENDED[%s]\n", box.message.utf8_str().data(),
                 box.caption.utf8_str().data(), (box.style & wxICON_ERROR) ? " error-icon" : "",
                 (box.style & wxOK) ? " ok-button" : "", extended.utf8_str().data());
    return answer;
  }
};

void constructMainFrameReportingDialogs() {
  ReportingCatcher dialogs;
  new MainFrame(nullptr, wxID_ANY, wxEmptyString, TOLVANE_TEST_APP_DIR);
  std::fprintf(stderr, "constructor returned\n");
  std::exit(7);
}

TEST(MissingLibraryTest, ErrorDialogThenExitStatusOne) {
  ASSERT_EQ(zsdk::zsdk_lib(), nullptr) << "the simulator must not be on the search path here";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::filesystem::path dataDir = testHomeDir() + "/.local/share/tolvane";

  EXPECT_EXIT(constructMainFrameReportingDialogs(), ::testing::ExitedWithCode(1),
              "DIALOG\\[Missing required shared libraries \\(libquarn\\.so\\)\\. Quitting\\.\\]"
              "\\[Error starting Tolvane\\] error-icon ok-button");
  // Below the message, which stays as it is: where the library is looked
  // for, what to do in the command line's words, and how to try the simulator.
  EXPECT_EXIT(constructMainFrameReportingDialogs(), ::testing::ExitedWithCode(1),
              "EXTENDED\\[Tolvane looks for libquarn\\.so through the system's library search: "
              "the folders in LD_LIBRARY_PATH.*To install it, put the maker's libquarn\\.so in a "
              "folder listed in /etc/ld\\.so\\.conf\\.d/ and run ldconfig, or add its folder to "
              "LD_LIBRARY_PATH\\..*tolvane-sim-demo");
  // The constructor stops at the check: no per-user data folder.
  EXPECT_FALSE(std::filesystem::exists(dataDir));
}

}  // namespace
