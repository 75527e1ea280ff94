// The recent-file list on disk: reading, and replacing it whole or not at all.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "../../file_size_limit.h"
#include "recent_files.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using Entries = std::vector<std::string>;
using ::testing::HasSubstr;

std::string readBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeBytes(const fs::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

std::string joinLines(const Entries& entries) {
  std::string text;
  for (const auto& entry : entries) text += entry + "\n";
  return text;
}

class RecentFilesFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tolvane-recent-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root = pattern;
    listFile = (root / "history.txt").string();
    temporary = listFile + ".tmp";
  }
  void TearDown() override {
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(root);
  }

  // A save that failed must name what it could not write and leave the old
  // list as it was, without a half-written temporary file.
  void expectOldListKept(const std::optional<std::string>& error) {
    ASSERT_TRUE(error.has_value());
    EXPECT_THAT(*error, HasSubstr(listFile));
    EXPECT_EQ(readBytes(listFile), oldContent);
    EXPECT_EQ(temporaries(), 0);
  }

  // Temporary files of saves ("<list file>.XXXXXX.tmp") left in the folder.
  int temporaries() const {
    int count = 0;
    for (const auto& e : fs::directory_iterator(root)) {
      const std::string name = e.path().filename().string();
      if (e.is_regular_file() && name.starts_with("history.txt.") && name.ends_with(".tmp") &&
          name != "history.txt.tmp") {
        ++count;
      }
    }
    return count;
  }

  fs::path root;
  std::string listFile;
  std::string temporary;
  const std::string oldContent = "/fw/old-a.bin\n/fw/old-b.frm\n";
  const Entries newEntries{"/fw/new-a.bin", "/fw/new-b.frm"};
};

TEST_F(RecentFilesFileTest, MissingFileIsAnEmptyList) {
  const RecentFilesRead read = readRecentFiles(listFile);
  EXPECT_TRUE(read.entries.empty());
  EXPECT_EQ(read.skippedLines, 0u);
  EXPECT_EQ(read.error, "");
}

TEST_F(RecentFilesFileTest, UnreadableFileIsAnErrorNamingThePath) {
  fs::create_directory(listFile);
  const RecentFilesRead read = readRecentFiles(listFile);
  EXPECT_TRUE(read.entries.empty());
  EXPECT_THAT(read.error, HasSubstr(listFile));
  EXPECT_THAT(read.error, HasSubstr("folder"));
}

// A FIFO would block a plain open until some writer came.
TEST_F(RecentFilesFileTest, FifoIsRefusedWithoutWaitingForAWriter) {
  ASSERT_EQ(::mkfifo(listFile.c_str(), 0600), 0);
  const RecentFilesRead read = readRecentFiles(listFile);
  EXPECT_TRUE(read.entries.empty());
  EXPECT_THAT(read.error, HasSubstr(listFile));
  EXPECT_THAT(read.error, HasSubstr("not a regular file"));
}

TEST_F(RecentFilesFileTest, SevenLinesAreAllReadAndTrimmedOnSave) {
  const Entries seven{"/1.bin", "/2.frm", "/3.bin", "/4.frm", "/5.bin", "/6.frm", "/7.bin"};
  writeBytes(listFile, joinLines(seven));
  Entries entries = readRecentFiles(listFile).entries;
  EXPECT_EQ(entries, seven);
  trimRecentFiles(entries);
  EXPECT_EQ(entries, (Entries{"/3.bin", "/4.frm", "/5.bin", "/6.frm", "/7.bin"}));

  // Saving the untrimmed list writes the newest five all the same.
  ASSERT_EQ(writeRecentFiles(listFile, seven), std::nullopt);
  EXPECT_EQ(readBytes(listFile), joinLines(entries));
}

TEST_F(RecentFilesFileTest, UnreadableLinesAreSkippedAndTheRestLoads) {
  writeBytes(listFile, "/fw/a.bin\r\n/fw/\xff.bin\r\n/fw/b\0.bin\r\n/fw/c.frm\r\n"s);
  const RecentFilesRead read = readRecentFiles(listFile);
  EXPECT_EQ(read.entries, (Entries{"/fw/a.bin", "/fw/c.frm"}));
  EXPECT_EQ(read.skippedLines, 2u);
  EXPECT_EQ(read.error, "");
}

TEST_F(RecentFilesFileTest, Utf8PathsSurviveARoundTripByteForByte) {
  const Entries entries{"/home/jürgen/fw/Prüf.bin", "/fw/日本/ファーム.frm",
                        "/fw/\xf0\x9f\x98\x80 fw.bin", "relative/fw.bin"};
  ASSERT_EQ(writeRecentFiles(listFile, entries), std::nullopt);
  EXPECT_EQ(readBytes(listFile), joinLines(entries));
  EXPECT_EQ(readRecentFiles(listFile).entries, entries);
}

TEST_F(RecentFilesFileTest, OversizedFileLoadsItsLastLines) {
  // Numbered lines of one width, so a piece of a line or a gap would show.
  Entries lines;
  std::string content;
  while (content.size() <= 2 * MAX_RECENT_FILES_READ) {
    lines.push_back("/fw/firmware-" + std::to_string(100000 + lines.size()) + ".bin");
    content += lines.back() + "\n";
  }
  writeBytes(listFile, content);
  const RecentFilesRead read = readRecentFiles(listFile);
  // Every whole line of the last MAX_RECENT_FILES_READ bytes, in file order.
  const std::size_t whole = MAX_RECENT_FILES_READ / (lines.front().size() + 1);
  EXPECT_EQ(read.entries, Entries(lines.end() - static_cast<std::ptrdiff_t>(whole), lines.end()));
  EXPECT_EQ(read.skippedLines, 0u);
}

// Where the read window of an oversized file begins decides whether its first
// line is whole: a line cut in two is dropped, a whole one is kept.
TEST_F(RecentFilesFileTest, OversizedFileKeepsAWholeFirstLine) {
  const std::string first = "/fw/first.bin";
  const struct {
    const char* name;
    std::string before;  // the end of the text ahead of the read window
    std::size_t cut;     // bytes of `first` that fall ahead of the window
    bool kept;
  } cases[] = {
      {"window starts after a line feed", "\n", 0, true},
      {"window starts after a lone carriage return", "\r", 0, true},
      {"window starts inside a crlf", "\r\n", 0, true},
      {"window starts inside the line", "\n", 1, false},
  };
  for (const auto& c : cases) {
    // The window holds the rest of `first` and then only blank lines.
    std::string window = first.substr(c.cut) + "\n";
    window += std::string(MAX_RECENT_FILES_READ - window.size(), '\n');
    std::string ahead = "/fw/ahead.bin" + c.before + first.substr(0, c.cut);
    if (c.before == "\r\n") {
      // Put the "\n" of the pair inside the window.
      ahead.pop_back();
      window = "\n" + window.substr(0, window.size() - 1);
    }
    writeBytes(listFile, ahead + window);
    const RecentFilesRead read = readRecentFiles(listFile);
    EXPECT_EQ(read.entries, c.kept ? Entries{first} : Entries{}) << c.name;
    EXPECT_EQ(read.skippedLines, 0u) << c.name;
  }
}

TEST_F(RecentFilesFileTest, SaveCreatesMissingFoldersAndKeepsFiveLines) {
  const std::string nested = (root / "a" / "b" / "history.txt").string();
  const Entries six{"/1.bin", "/2.frm", "/3.bin", "/4.frm", "/5.bin", "/6.frm"};
  ASSERT_EQ(writeRecentFiles(nested, six), std::nullopt);
  EXPECT_EQ(readBytes(nested), joinLines({"/2.frm", "/3.bin", "/4.frm", "/5.bin", "/6.frm"}));
  EXPECT_EQ(std::distance(fs::directory_iterator(root / "a" / "b"), fs::directory_iterator()), 1);
}

// Each save writes a temporary file of its own: what an older write left
// at the old fixed name is neither used nor in the way.
TEST_F(RecentFilesFileTest, SaveIsNotDisturbedByAStaleTemporaryFile) {
  writeBytes(listFile, oldContent);
  writeBytes(temporary, std::string(10000, 'x') + "\n/fw/stale.bin\n");
  ASSERT_EQ(writeRecentFiles(listFile, newEntries), std::nullopt);
  EXPECT_EQ(readBytes(listFile), joinLines(newEntries));
  EXPECT_EQ(temporaries(), 0);
}

// A link left at the temporary name never redirects the write elsewhere.
TEST_F(RecentFilesFileTest, SaveDoesNotWriteThroughALinkAtTheTemporaryName) {
  const fs::path elsewhere = root / "elsewhere.txt";
  writeBytes(elsewhere, "not the list\n");
  fs::create_symlink(elsewhere, temporary);
  ASSERT_EQ(writeRecentFiles(listFile, newEntries), std::nullopt);
  EXPECT_EQ(readBytes(elsewhere), "not the list\n");
  EXPECT_EQ(readBytes(listFile), joinLines(newEntries));
  EXPECT_FALSE(fs::is_symlink(listFile));
}

TEST_F(RecentFilesFileTest, FailedSaveOnAReadOnlyFolderKeepsTheOldList) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root; the other faults cover it";
  writeBytes(listFile, oldContent);
  fs::permissions(root, fs::perms::owner_read | fs::perms::owner_exec);
  expectOldListKept(writeRecentFiles(listFile, newEntries));
}

TEST_F(RecentFilesFileTest, AFolderAtTheOldTemporaryNameStaysAndIsNotInTheWay) {
  writeBytes(listFile, oldContent);
  fs::create_directory(temporary);
  ASSERT_EQ(writeRecentFiles(listFile, newEntries), std::nullopt);
  EXPECT_EQ(readBytes(listFile), joinLines(newEntries));
  EXPECT_TRUE(fs::is_directory(temporary)) << "what was not ours stays";
}

TEST_F(RecentFilesFileTest, FailedRenameOntoAFolderRemovesTheTemporaryFile) {
  fs::create_directory(listFile);
  writeBytes(fs::path(listFile) / "keep.txt", "mine");
  const auto error = writeRecentFiles(listFile, newEntries);
  ASSERT_TRUE(error.has_value());
  EXPECT_THAT(*error, HasSubstr(listFile));
  EXPECT_EQ(readBytes(fs::path(listFile) / "keep.txt"), "mine");
  EXPECT_EQ(temporaries(), 0);
}

TEST_F(RecentFilesFileTest, FailedFolderCreationNamesTheFolder) {
  writeBytes(root / "data", "a file where a folder should be");
  const std::string blocked = (root / "data" / "history.txt").string();
  const auto error = writeRecentFiles(blocked, newEntries);
  ASSERT_TRUE(error.has_value());
  EXPECT_THAT(*error, HasSubstr((root / "data").string()));
  EXPECT_EQ(readBytes(root / "data"), "a file where a folder should be");
}

TEST_F(RecentFilesFileTest, FailedWriteKeepsTheOldList) {
  writeBytes(listFile, oldContent);
  std::optional<std::string> error;
  {
    FileSizeLimit limit;
    error = writeRecentFiles(listFile, newEntries);
  }
  expectOldListKept(error);
}

}  // namespace
}  // namespace tolvane
