// Paths that are not ASCII, from the home folder to the sensor library: the
// bytes that come in are the bytes that go out.
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "captured_lines.h"
#include "firmware_file_fixture.h"

namespace fs = std::filesystem;

namespace {

// How the simulator's trace writes a text: bytes outside printable ASCII,
// '"' and '\' as \xNN.
std::string traceText(const std::string& bytes) {
  std::string text = "\"";
  for (const unsigned char c : bytes) {
    if (c < 0x20 || c >= 0x7f || c == '"' || c == '\\') {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      text += escaped;
    } else {
      text += static_cast<char>(c);
    }
  }
  return text + "\"";
}

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A home folder named "jürgen" (UTF-8 bytes) and a firmware file "Prüf.bin".
class NonAsciiPathsTest : public FirmwareFileTest {
 protected:
  void SetUp() override {
    home = testHomeDir() + "/j\xc3\xbcrgen";
    fs::remove_all(home);
    fs::create_directories(home + "/fw");
    firmware = home +
               "/fw/Pr\xc3\xbc"
               "f.bin";
    std::ofstream(firmware) << "QUARN-SIM-FIRMWARE version=2.5.0\n";
    setenv("HOME", home.c_str(), 1);
    FirmwareFileTest::SetUp();
  }

  void TearDown() override {
    FirmwareFileTest::TearDown();
    setenv("HOME", testHomeDir().c_str(), 1);
    unsetenv("QUARN_SIM_TRACE");
  }

  std::string userDataDir() const { return home + "/.local/share/tolvane"; }

  std::string home;
  std::string firmware;
};

TEST_F(NonAsciiPathsTest, PathReachesRecentFilesMenuPanelAndLibraryUnchanged) {
  EXPECT_EQ(frame->userDataDir().utf8_string(), userDataDir());
  EXPECT_EQ(frame->recentFiles().listFile(), userDataDir() + "/history.txt");
  EXPECT_TRUE(fs::is_directory(userDataDir()));

  DialogCatcher dialogs;
  ASSERT_TRUE(frame->setFirmwareFile(wxString::FromUTF8(firmware)));
  EXPECT_TRUE(dialogs.seen.empty());
  EXPECT_EQ(readAll(userDataDir() + "/history.txt"), firmware + "\n");
  EXPECT_EQ(recentEntry(1)->GetHelp().utf8_string(), firmware);
  EXPECT_EQ(recentEntry(1)->GetItemLabel().utf8_string(),
            "&1. Pr\xc3\xbc"
            "f.bin\tCtrl+L");
  EXPECT_EQ(frame->firmwareFileNameTextCtrl->GetValue().utf8_string(), firmware);
  EXPECT_EQ(statusText().utf8_string(), "Firmware opened: " + firmware);

  // Picked again from the menu, the path still names the file.
  pick(recentEntry(1));
  EXPECT_TRUE(dialogs.seen.empty());

  const std::string trace = home + "/trace.txt";
  setenv("QUARN_SIM_TRACE", trace.c_str(), 1);
  useScenario("non-ascii", R"({ "sensors": [ { "id": "nx", "sensorType": 305,
    "update": { "progressSequence": [100] } } ] })");
  discover();
  wxCommandEvent selectAll(wxEVT_MENU, frame->selectAllMenuItem->GetId());
  frame->GetEventHandler()->ProcessEvent(selectAll);
  applyUpdates();
  waitForRunEnd();
  EXPECT_EQ(row(0)->status(), SensorData::UPDATE_COMPLETED_AND_REBOOTED);
  const std::string expectedCall = "_UpdateFirmware id=\"nx\" path=" + traceText(firmware) + "\n";
  EXPECT_NE(readAll(trace).find(expectedCall), std::string::npos)
      << "expected " << expectedCall << "in\n"
      << readAll(trace);
}

// The built program in the bare "C" locale of a service: the first argument
// reaches the recent-file list's file in the user's folder byte for byte.
TEST_F(NonAsciiPathsTest, ProgramTakesTheArgumentUnchangedInTheCLocale) {
  // A dialog would wait for ever; `timeout` ends the program then.
  const std::string command =
      "timeout 60 env -u LANG -u LANGUAGE LC_ALL=C TOLVANE_EXIT_WHEN_IDLE=1 '" +
      std::string(TOLVANE_TEST_ENTRY) + "' '" + firmware + "' 2>/dev/null";
  const auto [exitStatus, out] = runShellCommand(command);
  EXPECT_EQ(exitStatus, 0) << out;
  EXPECT_NE(out.find("Opened firmware for QVRxx0x series\n"), std::string::npos) << out;
  EXPECT_EQ(readAll(userDataDir() + "/history.txt"), firmware + "\n");
}

}  // namespace
