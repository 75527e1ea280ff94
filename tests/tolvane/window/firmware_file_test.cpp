// Choosing the firmware file: extensions and families, refusals that change
// nothing, paths refused for their characters or what is at them, what an
// accepted file shows, relative paths and the open dialog.
#include <sys/stat.h>
#include <unistd.h>
#include <wx/settings.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "captured_lines.h"
#include "firmware_file_fixture.h"
#include "file_digest.h"

namespace fs = std::filesystem;

namespace {

// The compatibility label shown for a `.bin` file; the next line is the one for a `.frm` file. The
// cases below compare `compatibilityText` against these exact strings.
const char* const kG2Label = "QVRxx0x series (QVR305, QVR2700, QVR2701, QVR3400)";
const char* const kG3Label = "QVRxx2x series (QVR2720, QVR3420)";

// Everything a refused file must leave as it was.
struct Shown {
  // The path the window holds as its current firmware file; empty until one is accepted.
  wxString fileName;
  SensorData::Family family;
  wxString compatibility;
  wxString fileField;
  wxString status;
  std::string listFile;
  // One text per File-menu item, as `fileMenu()` builds them, so a changed recent-file entry or
  // help string shows up as a difference.
  std::vector<std::string> menu;
  // The defaulted comparison checks all seven fields, so one `EXPECT_EQ(shown(), before)` covers
  // the window, the status bar, the list's file and the menu at once.
  bool operator==(const Shown&) const = default;
};

// GoogleTest finds this printer through argument-dependent lookup, since it sits in the same
// namespace as `Shown`, and uses it when a comparison fails. The menu is printed as its item count
// only, to keep the failure line short.
void PrintTo(const Shown& s, std::ostream* os) {
  *os << "{file=" << s.fileName << " family=" << s.family << " compatibility=" << s.compatibility
      << " field=" << s.fileField << " status=" << s.status << " list=" << s.listFile
      << " menu items=" << s.menu.size() << "}";
}

class FirmwareFileSelectionTest : public FirmwareFileTest {
 protected:
  // Takes a snapshot of everything a refused file must leave alone. Each refusal test takes one
  // before its attempt and compares it with one taken after.
  Shown shown() const {
    return {frame->m_currentFirmwareFileName,
            frame->m_currentFirmwareFamily,
            frame->compatibilityText->GetLabel(),
            frame->firmwareFileNameTextCtrl->GetValue(),
            statusText(),
            listBytes(),
            fileMenu()};
  }
};

// The last dot after the first character decides the family, in any letter case. "fw.frm.bin" ends
// in ".bin", so it is G2. ".hidden.frm" has a later dot, so its leading one is ignored and it is
// G3.
TEST_F(FirmwareFileSelectionTest, ExtensionDecidesTheFamilyInAnyLetterCase) {
  const struct {
    const char* name;
    SensorData::Family family;
    const char* line;
    const char* label;
  } cases[] = {
      {"FW.BIN", SensorData::G2, "Opened firmware for QVRxx0x series", kG2Label},
      {"update.Frm", SensorData::G3, "Opened firmware for QVRxx2x series", kG3Label},
      {"fw.frm.bin", SensorData::G2, "Opened firmware for QVRxx0x series", kG2Label},
      // Leading dots do not count, a later one does.
      {".hidden.frm", SensorData::G3, "Opened firmware for QVRxx2x series", kG3Label},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = firmwareFile(c.name);
    DialogCatcher dialogs;
    CapturedStdout out;
    EXPECT_TRUE(frame->setFirmwareFile(path));
    EXPECT_EQ(out.lines(), std::vector<std::string>{c.line});
    EXPECT_TRUE(dialogs.seen.empty());
    EXPECT_EQ(frame->m_currentFirmwareFamily, c.family);
    EXPECT_EQ(frame->m_currentFirmwareFileName, path);
    EXPECT_EQ(frame->compatibilityText->GetLabel(), c.label);
    EXPECT_EQ(frame->firmwareFileNameTextCtrl->GetValue(), path);
    EXPECT_EQ(statusText(), "Firmware opened: " + path);
    // The newest entry is at the back of `files()`, while the menu lists it first.
    EXPECT_EQ(frame->recentFiles().files().back(), path);
    // The list's file must end with this path and its newline. For example, a 10-character path
    // compares the last 11 bytes.
    EXPECT_EQ(listBytes().substr(listBytes().size() - path.size() - 1), path + "\n");
  }
}

TEST_F(FirmwareFileSelectionTest, RefusedFileChangesNothing) {
  // Catches the dialogs of the first, accepted open, so that nothing blocks and that open leaves
  // no dialog for the cases to count.
  DialogCatcher first;
  ASSERT_TRUE(frame->setFirmwareFile(firmwareFile("base.frm")));
  const struct {
    const char* name;
    bool exists;
    const char* message;  // %s: the path
  } cases[] = {
      {".bin", true, "Unknown firmware file: %s"},
      {"fw.bin.txt", true, "Unknown firmware file: %s"},
      {"fw", true, "Unknown firmware file: %s"},
      {"missing.bin", false, "Firmware file %s doesn't exist"},
      // Existence is tested first.
      {"missing.txt", false, "Firmware file %s doesn't exist"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = testHomeDir() + "/" + c.name;
    // Removing the path first keeps a leftover from an earlier run from making a "missing" case
    // exist. `firmwareFile` then creates it only for the cases that should exist.
    fs::remove(path);
    if (c.exists) firmwareFile(c.name);
    const Shown before = shown();
    DialogCatcher dialogs;
    CapturedStdout out;
    EXPECT_FALSE(frame->setFirmwareFile(path));
    // A refusal here writes nothing to standard output; the dialog is its only report.
    EXPECT_TRUE(out.lines().empty());
    ASSERT_EQ(dialogs.seen.size(), 1u);
    // `wxString::Format` puts the path where the message has `%s`. The "missing.txt" case shows
    // that existence is checked before the extension.
    EXPECT_EQ(dialogs.seen[0].message, wxString::Format(c.message, path));
    EXPECT_EQ(dialogs.seen[0].caption, "Error opening firmware file");
    EXPECT_TRUE(dialogs.seen[0].style & wxICON_ERROR);
    EXPECT_TRUE(dialogs.seen[0].style & wxOK);
    EXPECT_EQ(shown(), before);
  }
}

// A file the site's policy refuses, or a policy that cannot be read, is
// named in a dialog; the file is not taken and the list's file keeps every
// byte it had.
TEST_F(FirmwareFileSelectionTest, AFileThePolicyRefusesIsNeitherTakenNorRemembered) {
  DialogCatcher first;
  ASSERT_TRUE(frame->setFirmwareFile(firmwareFile("base.frm")));
  // Two files with their own versions. Their SHA-256 digests are what the policy cases below name.
  const std::string withdrawn = firmwareFile("withdrawn.bin", "2.3.0");
  const std::string unsigned_ = firmwareFile("unsigned.bin", "2.6.0");
  const std::string site = testHomeDir() + "/site-policy.json";
  // Points the window at a policy file that each case rewrites before its attempt.
  frame->useSystemPolicyPath(site);
  const struct {
    const char* what;
    std::string policy;
    std::string file;
    std::string caption;
    std::string message;
  } cases[] = {
      {"blocked", R"({"blocked": [{"sha256": ")" + *tolvane::fileSha256(withdrawn) +
                      R"(", "reason": "withdrawn: loses calibration"}]})",
       withdrawn, "Error opening firmware file",
       "Firmware file " + withdrawn + " is refused by the firmware policy: blocked because withdrawn: loses calibration"},
      {"not approved", R"({"requireApproved": true, "approved": [{"sha256": ")" + *tolvane::fileSha256(withdrawn) +
                           R"("}]})",
       unsigned_, "Error opening firmware file",
       "Firmware file " + unsigned_ + " is refused by the firmware policy: not approved"},
      {"unknown key", R"({"requireApproved": true, "allowDowngrades": false})", unsigned_,
       "Firmware policy error", "policy file " + site + ": unknown key \"allowDowngrades\""},
  };
  // The first case blocks the withdrawn file's digest. The second requires approval but approves
  // only the withdrawn digest, so `unsigned_` is refused. The third has a key the policy reader
  // rejects, which gives the policy's own caption instead.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::ofstream(site) << c.policy;
    const Shown before = shown();
    DialogCatcher dialogs;
    CapturedStdout out;
    EXPECT_FALSE(frame->setFirmwareFile(c.file));
    ASSERT_EQ(dialogs.seen.size(), 1u);
    EXPECT_EQ(dialogs.seen[0].caption, c.caption);
    // The expected message is a `std::string`, so it is converted from UTF-8 before being compared
    // with the dialog's wxString.
    EXPECT_EQ(dialogs.seen[0].message, wxString::FromUTF8(c.message));
    EXPECT_TRUE(dialogs.seen[0].style & wxICON_ERROR);
    EXPECT_EQ(shown(), before) << "the list's file, the menu and the file field are as they were";
    // The newest recent entry is still the `base.frm` accepted before the loop.
    EXPECT_EQ(frame->recentFiles().files().back(), testHomeDir() + "/base.frm");
  }
  // Removes the policy file, so it is not read by later tests.
  fs::remove(site);
}

// A path with a control character in it, or with no regular file at it, is
// refused before anything else looks at it: it never reaches the recent-file list
// file nor, through Apply updates, the sensor library. Each one is there on
// disk and named .bin, so only these checks stand in its way.
class RefusedPathTest : public FirmwareFileSelectionTest {
 protected:
  // Clears the trace variable, so later tests of the same process do not write to this test's
  // trace file.
  void TearDown() override {
    FirmwareFileSelectionTest::TearDown();
    unsetenv("QUARN_SIM_TRACE");
  }

  static std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
};

TEST_F(RefusedPathTest, NeitherRememberedNorSentToTheLibrary) {
  const std::string dir = testHomeDir() + "/refused";
  fs::remove_all(dir);
  // Makes `x.bin` itself a folder, so the `.bin` name exists but is not a regular file.
  fs::create_directories(dir + "/folder/x.bin");
  fs::create_directories(dir + "/fifo");
  // Puts a FIFO named `x.bin` in its own folder; 0600 gives only the owner read and write.
  ASSERT_EQ(::mkfifo((dir + "/fifo/x.bin").c_str(), 0600), 0);
  // The seeded list holds one entry with no file behind it and one real file. It must be left byte
  // for byte as it is.
  const std::string seeded = "/fw/old-a.bin\n" + firmwareFile("old-b.frm") + "\n";
  // The window is closed while the list is written and opened again, so it loads the seeded list
  // at start-up.
  closeWindow();
  writeList(seeded);
  openWindow();

  const std::string trace = testHomeDir() + "/refused-paths.trace";
  fs::remove(trace);
  // The trace variable is set before the scenario and the discovery, so the trace covers every
  // library call from discovery on.
  setenv("QUARN_SIM_TRACE", trace.c_str(), 1);
  useScenario("refused-paths", R"({ "sensors": [ { "id": "g2", "sensorType": 305,
    "update": { "progressSequence": [100], "rebootMs": 0 } } ] })");
  discover();
  // Ticks the only row, so that a refused path, had it been taken, would reach this sensor through
  // Apply updates.
  wxCommandEvent selectAll(wxEVT_MENU, frame->selectAllMenuItem->GetId());
  frame->GetEventHandler()->ProcessEvent(selectAll);
  ASSERT_TRUE(row(0)->update()) << "a refused path taken would be sent to this sensor";
  // A snapshot of the trace. After each refusal it must still match exactly, which shows the
  // library got no further call.
  const std::string traced = readAll(trace);
  ASSERT_NE(traced, "") << "the trace runs from discovery on";

  const std::string controlLine = "Firmware path refused, it holds a control character: ";
  const std::string kindLine = "Firmware path refused, it is not a regular file: ";
  const struct {
    const char* name;
    std::string path;
    std::string line;     // the one line on standard output
    std::string message;  // the dialog's
  } cases[] = {
      {"line break", dir + "/fw\nlf.bin", controlLine + dir + "/fw\\nlf.bin",
       "Unknown firmware file: " + dir + "/fw\\nlf.bin"},
      {"tab", dir + "/fw\ttab.bin", controlLine + dir + "/fw\\ttab.bin",
       "Unknown firmware file: " + dir + "/fw\\ttab.bin"},
      {"C1 next line", dir + "/fw\xc2\x85nel.bin", controlLine + dir + "/fw\\u0085nel.bin",
       "Unknown firmware file: " + dir + "/fw\\u0085nel.bin"},
      {"folder", dir + "/folder/x.bin", kindLine + dir + "/folder/x.bin",
       "Firmware file " + dir + "/folder/x.bin is not a regular file"},
      {"FIFO", dir + "/fifo/x.bin", kindLine + dir + "/fifo/x.bin",
       "Firmware file " + dir + "/fifo/x.bin is not a regular file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The folder and FIFO cases already exist, so only the control-character paths get a file
    // written. Using `symlink_status` checks existence without following a link.
    if (!fs::exists(fs::symlink_status(c.path))) std::ofstream(c.path) << "QUARN-SIM-FIRMWARE\n";
    const Shown before = shown();
    DialogCatcher dialogs;
    CapturedStdout out;
    EXPECT_FALSE(frame->setFirmwareFile(wxString::FromUTF8(c.path)));
    EXPECT_EQ(out.lines(), std::vector<std::string>{c.line});
    ASSERT_EQ(dialogs.seen.size(), 1u);
    EXPECT_EQ(dialogs.seen[0].message.utf8_string(), c.message);
    EXPECT_EQ(dialogs.seen[0].caption, "Error opening firmware file");
    EXPECT_TRUE(dialogs.seen[0].style & wxICON_ERROR);
    EXPECT_EQ(shown(), before);
    EXPECT_EQ(listBytes(), seeded);

    // Apply updates is tried after each refusal. With no accepted firmware file, no run may start
    // and no library call may be traced.
    applyUpdates();
    flushEvents();
    EXPECT_FALSE(frame->windowRun().isUpdating());
    EXPECT_EQ(readAll(trace), traced) << "no call after the refusal";
  }
}

// The type-2710 row belongs to neither family and stays enabled for both files. A row the other
// family greys is also unticked.
TEST_F(FirmwareFileSelectionTest, OpenedFileGreysTheRowsOfTheOtherFamily) {
  useScenario("families", R"({ "sensors": [ { "id": "g2", "sensorType": 305 },
    { "id": "g3", "sensorType": 2720 }, { "id": "unknown", "sensorType": 2710 } ] })");
  discover();
  wxCommandEvent selectAll(wxEVT_MENU, frame->selectAllMenuItem->GetId());
  frame->GetEventHandler()->ProcessEvent(selectAll);
  // The expected colours come from the system settings, not fixed values, so the check holds under
  // any theme.
  const wxColour normal = wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT);
  const wxColour grey = wxSystemSettings::GetColour(wxSYS_COLOUR_GRAYTEXT);

  // In the second step the G3 row is enabled again but stays unticked: the first step unticked it,
  // and re-enabling a row does not tick it.
  const struct {
    const char* file;
    bool enabled[3];
    bool ticked[3];
  } steps[] = {
      {"fw.bin", {true, false, true}, {true, false, true}},
      {"fw.frm", {false, true, true}, {false, false, true}},
  };
  DialogCatcher dialogs;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.file);
    ASSERT_TRUE(frame->setFirmwareFile(firmwareFile(step.file)));
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(row(i)->isEnabled(), step.enabled[i]) << "row " << i;
      EXPECT_EQ(row(i)->update(), step.ticked[i]) << "row " << i;
      EXPECT_EQ(frame->sensorGrid->GetCellTextColour(i, Col::COL_SERIAL),
                step.enabled[i] ? normal : grey)
          << "row " << i;
    }
  }
}

// A relative path is stored as given, in the member, the field, the status bar and the list's
// file, and is not made absolute.
TEST_F(FirmwareFileSelectionTest, RelativePathIsKeptRelative) {
  const fs::path previous = fs::current_path();
  const fs::path work = fs::path(testHomeDir()) / "work";
  fs::create_directories(work / "rel");
  // The relative name resolves against this working folder. The previous one is restored at the
  // end of the test.
  fs::current_path(work);
  std::ofstream("rel/fw.bin") << "QUARN-SIM-FIRMWARE version=1.0.0\n";

  DialogCatcher dialogs;
  EXPECT_TRUE(frame->setFirmwareFile("rel/fw.bin"));
  EXPECT_EQ(frame->m_currentFirmwareFileName, "rel/fw.bin");
  EXPECT_EQ(frame->firmwareFileNameTextCtrl->GetValue(), "rel/fw.bin");
  EXPECT_EQ(statusText(), "Firmware opened: rel/fw.bin");
  EXPECT_EQ(listBytes(), "rel/fw.bin\n");
  EXPECT_EQ(fileMenu(), fileMenuWith({"rel/fw.bin"}));

  // From another working folder the entry names nothing.
  fs::current_path(testHomeDir());
  // From the home folder, "rel/fw.bin" names no file, so picking the entry shows the "doesn't
  // exist" dialog. The entry stays in the menu.
  pick(recentEntry(1));
  fs::current_path(previous);
  ASSERT_EQ(dialogs.seen.size(), 1u);
  EXPECT_EQ(dialogs.seen[0].message, "Firmware file rel/fw.bin doesn't exist");
  EXPECT_EQ(fileMenu(), fileMenuWith({"rel/fw.bin"}));
}

TEST_F(FirmwareFileSelectionTest, OpenDialogRemembersTheFolderOfEveryChosenFile) {
  fs::create_directories(testHomeDir() + "/chosen");
  const std::string notes = firmwareFile("notes.txt");
  const std::string firmware = firmwareFile("chosen/dialog.frm");
  FileDialogAnswer dialogs;
  const auto openFromMenu = [&] {
    wxCommandEvent click(wxEVT_MENU, frame->openFirmwareMenuItem->GetId());
    frame->GetEventHandler()->ProcessEvent(click);
  };

  // `answer` is still empty, so the dialog is cancelled. Cancelling sets no starting folder, and
  // no message dialog appears.
  openFromMenu();  // cancelled
  ASSERT_EQ(dialogs.fileDialogs.size(), 1u);
  const auto& shownFirst = dialogs.fileDialogs[0];
  EXPECT_EQ(shownFirst.title, "Open firmware");
  EXPECT_EQ(shownFirst.wildcard,
            "All supported firmware types (*.frm, *.bin)|*.frm;*.bin|"
            "QVRxx2x sensor firmware (*.frm)|*.frm|QVRxx0x sensor firmware (*.bin)|*.bin");
  EXPECT_TRUE(shownFirst.open);
  EXPECT_TRUE(shownFirst.mustExist);
  EXPECT_EQ(frame->lastUsedDirectory(), "");
  EXPECT_TRUE(dialogs.seen.empty());

  // A refused file still makes its folder the next starting folder.
  dialogs.answer = notes;
  // `notes.txt` is refused for its extension, yet its folder becomes the starting folder. The
  // current firmware file stays empty.
  openFromMenu();
  ASSERT_EQ(dialogs.seen.size(), 1u);
  EXPECT_EQ(dialogs.seen[0].message, "Unknown firmware file: " + notes);
  EXPECT_EQ(frame->lastUsedDirectory(), testHomeDir());
  EXPECT_EQ(frame->m_currentFirmwareFileName, "");

  dialogs.answer = firmware;
  openFromMenu();
  // The third dialog opened in the folder kept from the refused file.
  ASSERT_EQ(dialogs.fileDialogs.size(), 3u);
  EXPECT_EQ(dialogs.fileDialogs[2].directory, testHomeDir());
  EXPECT_EQ(frame->m_currentFirmwareFileName, firmware);
  EXPECT_EQ(frame->m_currentFirmwareFamily, SensorData::G3);
  // The accepted file's folder replaces the previous starting folder.
  EXPECT_EQ(frame->lastUsedDirectory(), testHomeDir() + "/chosen");
}

}  // namespace
