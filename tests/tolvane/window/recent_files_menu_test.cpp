// The recent-file list: its file on disk, its limit of five, and the File
// menu entries built from it.
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "captured_lines.h"
#include "../file_size_limit.h"
#include "firmware_file_fixture.h"

namespace fs = std::filesystem;

namespace {

// Adds helpers to the firmware-file fixture: restarting the window over given list bytes, opening
// files that must raise no dialog, and reading the list file's inode.
class RecentFilesMenuTest : public FirmwareFileTest {
 protected:
  // A new window that loads `bytes` as its list's file.
  void restartWithList(const std::string& bytes) {
    // The window is closed first and opened after the write, so only the new window reads the list
    // once it holds `bytes`.
    closeWindow();
    writeList(bytes);
    openWindow();
  }

  // Opens a firmware file of the test home, which must be accepted.
  std::string open(const std::string& name) {
    const std::string path = firmwareFile(name);
    DialogCatcher dialogs;
    EXPECT_TRUE(frame->setFirmwareFile(path)) << name;
    EXPECT_TRUE(dialogs.seen.empty()) << name;
    return path;
  }

  // Gives 0 when the list file cannot be stat'ed, for example when it is absent. Comparing inodes
  // tells a replaced file from one rewritten in place.
  static ino_t listInode() {
    struct stat info {};
    return ::stat(listPath().c_str(), &info) == 0 ? info.st_ino : 0;
  }
};

// Puts a newline after each path, oldest first as the list file holds them. An empty vector gives
// an empty string.
std::string lines(const std::vector<std::string>& paths) {
  std::string text;
  for (const auto& path : paths) text += path + "\n";
  return text;
}

TEST_F(RecentFilesMenuTest, MenuHoldsOneEntryPerFileBetweenTwoSeparatorsAboveQuit) {
  // For zero files the per-user data folder is removed so that no list file exists. The other
  // counts restart the window over that many lines.
  for (const int n : {0, 1, 3, 5}) {
    SCOPED_TRACE(std::to_string(n) + " files");
    std::vector<std::string> oldestFirst;
    for (int i = 1; i <= n; ++i) oldestFirst.push_back("/fw/file" + std::to_string(i) + ".bin");
    if (n == 0) {
      closeWindow();
      fs::remove_all(dataDir());
      openWindow();
    } else {
      restartWithList(lines(oldestFirst));
    }
    const std::vector<std::string> newestFirst(oldestFirst.rbegin(), oldestFirst.rend());
    EXPECT_EQ(fileMenu(), fileMenuWith(newestFirst));
    // With files present the recent part holds one item more than the files, so 3 files give 4
    // items. With none it holds no items.
    EXPECT_EQ(frame->recentFiles().menuItems().size(), n == 0 ? 0u : n + 1u);
  }
}

TEST_F(RecentFilesMenuTest, ListFileContentGivesTheseEntries) {
  const std::string longLine(100000, 'x');
  // 3 << 20 is 3,145,728 bytes. Its case expects the line to be dropped with no warning and the
  // line after it to be kept.
  const std::string hugeLine(3 << 20, 'y');  // beyond what is read of a recent-file list
  const struct {
    const char* name;
    std::string bytes;
    std::vector<std::string> newestFirst;
    // In the long-lines case the count of 4 comes from four lines: the 100000-byte line, the line
    // starting with invalid UTF-8, the line holding a NUL byte and the line of control bytes.
    int unreadable = 0;  // lines that cannot be paths, reported in one line
  } cases[] = {
      {"seven lines: the last five",
       lines({"/p/1.bin", "/p/2.bin", "/p/3.bin", "/p/4.bin", "/p/5.bin", "/p/6.bin", "/p/7.bin"}),
       {"/p/7.bin", "/p/6.bin", "/p/5.bin", "/p/4.bin", "/p/3.bin"}},
      {"comments, blank lines and surrounding white space",
       "# a comment\n\n   \n\t  # an indented comment\n  /p/with space.bin \t\n/p/b.frm\n",
       {"/p/b.frm", "/p/with space.bin"}},
      {"CR LF, CR and no final line end",
       "/p/a.bin\r\n/p/b.bin\r/p/c.bin",
       {"/p/c.bin", "/p/b.bin", "/p/a.bin"}},
      {"duplicates stay",
       lines({"/p/a.bin", "/p/b.bin", "/p/a.bin"}),
       {"/p/a.bin", "/p/b.bin", "/p/a.bin"}},
      {"case and separators make different entries",
       lines({"/p/A.bin", "/p/a.bin", "/p//a.bin"}),
       {"/p//a.bin", "/p/a.bin", "/p/A.bin"}},
      {"long lines, invalid UTF-8 and binary bytes",
       "/p/good1.bin\n" + longLine + "\n\xff\xfe/p/bad.bin\n/p/n" + std::string(1, '\0') +
           "ul.bin\n\x01\x02\x03\n/p/good2.bin\n",
       {"/p/good2.bin", "/p/good1.bin"},
       4},
      {"a huge first line", hugeLine + "\n/p/tail.bin\n", {"/p/tail.bin"}},
  };
  // Each case restarts the window over its bytes, then checks what went to standard output, the
  // menu that was built, and that the file is unchanged.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CapturedStdout captured;
    restartWithList(c.bytes);
    const std::vector<std::string> printed = captured.lines();
    // All unreadable lines are reported together in one warning that names their count and the
    // list path. Cases without any expect no output at all.
    EXPECT_EQ(printed, c.unreadable == 0
                         ? std::vector<std::string>{}
                         : std::vector<std::string>{"WARNING: skipped " +
                                                    std::to_string(c.unreadable) +
                                                    " unreadable lines of the recent-file "
                                                    "list " + listPath()});
    EXPECT_EQ(fileMenu(), fileMenuWith(c.newestFirst));
    EXPECT_EQ(listBytes(), c.bytes) << "reading never writes";
  }
}

TEST_F(RecentFilesMenuTest, LongListFileKeepsItsLinesUntilTheNextOpen) {
  const std::vector<std::string> seven{"/p/1.bin", "/p/2.bin", "/p/3.bin", "/p/4.bin",
                                       "/p/5.bin", "/p/6.bin", "/p/7.bin"};
  restartWithList(lines(seven));
  EXPECT_EQ(listBytes(), lines(seven));
  const std::string fresh = open("fresh.bin");
  // Reading kept all seven lines on disk. The first save keeps only five lines: the four newest
  // old paths, then the new one.
  EXPECT_EQ(listBytes(), lines({"/p/4.bin", "/p/5.bin", "/p/6.bin", "/p/7.bin", fresh}));
}

TEST_F(RecentFilesMenuTest, SixthFileDropsTheOldest) {
  std::vector<std::string> opened;
  // With six opens and a limit of five, the first path is gone from both the menu and the file.
  // The file lists oldest first, and the menu lists newest first.
  for (int i = 1; i <= 6; ++i) opened.push_back(open("f" + std::to_string(i) + ".bin"));
  EXPECT_EQ(fileMenu(), fileMenuWith({opened[5], opened[4], opened[3], opened[2], opened[1]}));
  EXPECT_EQ(listBytes(), lines({opened[1], opened[2], opened[3], opened[4], opened[5]}));
}

TEST_F(RecentFilesMenuTest, OpeningAnOlderEntryMovesItToTheTop) {
  const std::string a = open("a.bin");
  const std::string b = open("b.frm");
  const std::string c = open("c.bin");
  EXPECT_EQ(fileMenu(), fileMenuWith({c, b, a}));

  // Reopening a listed file moves it to the newest place instead of adding a second line.
  open("a.bin");
  EXPECT_EQ(fileMenu(), fileMenuWith({a, c, b}));
  EXPECT_EQ(listBytes(), lines({b, c, a}));

  // Entry 1 (Ctrl+L) again: same order, the file written anew.
  const ino_t before = listInode();
  pick(recentEntry(1));
  EXPECT_EQ(frame->m_currentFirmwareFileName, a);
  EXPECT_EQ(fileMenu(), fileMenuWith({a, c, b}));
  EXPECT_EQ(listBytes(), lines({b, c, a}));
  // A new inode shows that the save wrote another file and put it in place of the list. No file is
  // left at the list path with .tmp appended.
  EXPECT_NE(listInode(), before) << "replaced through a new file, not rewritten in place";
  EXPECT_FALSE(fs::exists(listPath() + ".tmp"));
}

TEST_F(RecentFilesMenuTest, DuplicateLinesMergeWhenTheFileIsOpenedAgain) {
  const std::string a = firmwareFile("a.bin");
  const std::string b = firmwareFile("b.bin");
  // Duplicates read from the file stay in the menu until the next save. Opening a merges its two
  // lines into one newest entry.
  restartWithList(lines({a, b, a}));
  EXPECT_EQ(fileMenu(), fileMenuWith({a, b, a}));
  open("a.bin");
  EXPECT_EQ(fileMenu(), fileMenuWith({a, b}));
  EXPECT_EQ(listBytes(), lines({b, a}));
}

TEST_F(RecentFilesMenuTest, PickingAnEntryOpensItAndADeletedOneStays) {
  const std::string a = open("a.bin");
  const std::string b = open("b.frm");
  // Entry 2 is the older of the two files, here a. Picking it opens a and moves it to the top.
  pick(recentEntry(2));
  EXPECT_EQ(frame->m_currentFirmwareFileName, a);
  EXPECT_EQ(frame->m_currentFirmwareFamily, SensorData::G2);
  EXPECT_EQ(statusText(), "Firmware opened: " + a);
  EXPECT_EQ(fileMenu(), fileMenuWith({a, b}));

  // With b deleted, picking its entry shows one error dialog and keeps a open. The menu and the
  // list file stay as they were, so the missing path is not dropped.
  fs::remove(b);
  const std::string listBefore = listBytes();
  DialogCatcher dialogs;
  pick(recentEntry(2));
  ASSERT_EQ(dialogs.seen.size(), 1u);
  EXPECT_EQ(dialogs.seen[0].message, "Firmware file " + b + " doesn't exist");
  EXPECT_EQ(dialogs.seen[0].caption, "Error opening firmware file");
  EXPECT_EQ(frame->m_currentFirmwareFileName, a);
  EXPECT_EQ(fileMenu(), fileMenuWith({a, b}));
  EXPECT_EQ(listBytes(), listBefore);
}

TEST_F(RecentFilesMenuTest, SavingGoesThroughATemporaryFileThatIsNeverRead) {
  // Left by an interrupted save.
  writeList("");
  // A stale temporary file sits beside the list under the fixed .tmp name. It must not be read as
  // the list, so the window shows no entries.
  std::ofstream(listPath() + ".tmp") << "/p/half-written.bin\n";
  restartWithList("");
  EXPECT_EQ(fileMenu(), fileMenuWith({}));

  const std::string a = open("a.bin");
  EXPECT_EQ(listBytes(), lines({a}));
  // Each save writes a temporary file of its own and leaves none behind; the
  // stale one is not ours to remove.
  for (const auto& e : fs::directory_iterator(dataDir())) {
    const std::string name = e.path().filename().string();
    // Only the stale history.txt.tmp may remain. Any other name ending in .tmp would have been
    // left behind by a save.
    EXPECT_TRUE(!name.ends_with(".tmp") || name == "history.txt.tmp") << name << " was left behind";
  }

  // A per-user folder removed meanwhile is made again.
  fs::remove_all(dataDir());
  // After the data folder is removed, the next save creates it again and writes the whole list, a
  // then b.
  const std::string b = open("b.bin");
  EXPECT_EQ(listBytes(), lines({a, b}));
}

TEST_F(RecentFilesMenuTest, FailedSaveKeepsTheOldFileAndSaysSoOnce) {
  // Long names, so the new recent-file list outgrows a file size limit that the old
  // recent-file list and the captured lines stay below: the save fails as on a full
  // disk, as root too.
  const std::string a = open(std::string(240, 'a') + ".bin");
  const std::string b = firmwareFile(std::string(240, 'b') + ".bin");
  {
    DialogCatcher dialogs;
    CapturedStdout out;
    {
      // The limit is 11 bytes short of the new list, which is the old bytes plus b's path and a
      // newline, so that write cannot complete.
      FileSizeLimit room(listBytes().size() + b.size() - 10);
      EXPECT_TRUE(frame->setFirmwareFile(b)) << "the file opens; only the recent-file list is not saved";
    }
    const auto printed = out.lines();
    int errors = 0;
    // rfind starting at position 0 matches only lines that begin with "ERROR: ".
    for (const auto& line : printed) errors += line.rfind("ERROR: ", 0) == 0 ? 1 : 0;
    EXPECT_EQ(errors, 1) << ::testing::PrintToString(printed);
    EXPECT_TRUE(dialogs.seen.empty());
  }
  // The failed save left the old file holding only a.
  EXPECT_EQ(listBytes(), lines({a}));

  // Once there is room the next save writes the whole recent-file list.
  const std::string c = open("c.bin");
  // b stays in the list held in memory despite the failed save, so the next save writes a, b and
  // c.
  EXPECT_EQ(listBytes(), lines({a, b, c}));
}

}  // namespace
