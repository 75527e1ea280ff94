// The recent-file list in memory: parsing its text, remembering, trimming.
#include "recent_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tolvane {
namespace {

using namespace std::string_literals;
using Entries = std::vector<std::string>;

// Every case must parse with no skipped lines and no error. LF, CR and CRLF each end a line, so
// "\n\r" and "\r\r\n" leave a blank line that is dropped; lines that are blank, hold only white
// space (vertical tab and form feed included) or start with # after white space are dropped, while
// inner spaces, a # after the first character, duplicates and differing case or separators are all
// kept as written.
TEST(RecentFilesTest, ParseSplitsTrimsAndSkips) {
  const struct {
    const char* name;
    std::string content;
    Entries entries;
  } cases[] = {
      {"empty", "", {}},
      {"line feeds", "/fw/a.bin\n/fw/b.frm\n", {"/fw/a.bin", "/fw/b.frm"}},
      {"crlf", "/fw/a.bin\r\n/fw/b.frm\r\n", {"/fw/a.bin", "/fw/b.frm"}},
      {"carriage returns", "/fw/a.bin\r/fw/b.frm\r", {"/fw/a.bin", "/fw/b.frm"}},
      {"mixed, last line unterminated",
       "/fw/a.bin\r\n/fw/b.frm\r/fw/c.bin\n/fw/d.frm",
       {"/fw/a.bin", "/fw/b.frm", "/fw/c.bin", "/fw/d.frm"}},
      {"lf then cr is two breaks", "/fw/a.bin\n\r/fw/b.frm", {"/fw/a.bin", "/fw/b.frm"}},
      {"cr cr lf", "/fw/a.bin\r\r\n/fw/b.frm", {"/fw/a.bin", "/fw/b.frm"}},
      {"blank and white-space lines", "\n\n   \n\t\n/fw/a.bin\n \t \x0b\x0c\r\n", {"/fw/a.bin"}},
      {"comments, also indented",
       "# recent firmware\n   # indented\n\t#tab\n/fw/a.bin\n#/fw/old.bin\n",
       {"/fw/a.bin"}},
      {"surrounding white space trimmed",
       "  /fw/a.bin  \n\t/fw/b.frm\t\r\n",
       {"/fw/a.bin", "/fw/b.frm"}},
      {"inner space and # kept", "/fw/my fw.bin\n/fw/#2.frm\n", {"/fw/my fw.bin", "/fw/#2.frm"}},
      {"duplicates kept",
       "/fw/a.bin\n/fw/a.bin\n/fw/b.frm\n/fw/a.bin\n",
       {"/fw/a.bin", "/fw/a.bin", "/fw/b.frm", "/fw/a.bin"}},
      {"case and separators differ",
       "/fw/A.bin\n/fw/a.bin\n/fw//a.bin\n",
       {"/fw/A.bin", "/fw/a.bin", "/fw//a.bin"}},
      {"UTF-8 paths",
       "/home/jürgen/fw/Prüf.bin\n/fw/日本.frm\n/fw/\xf0\x9f\x98\x80.bin\n/fw/\xf4\x8f\xbf\xbf\n",
       {"/home/jürgen/fw/Prüf.bin", "/fw/日本.frm", "/fw/\xf0\x9f\x98\x80.bin",
        "/fw/\xf4\x8f\xbf\xbf"}},
  };
  for (const auto& c : cases) {
    const RecentFilesRead read = parseRecentFiles(c.content);
    EXPECT_EQ(read.entries, c.entries) << c.name;
    EXPECT_EQ(read.skippedLines, 0u) << c.name;
    EXPECT_EQ(read.error, "") << c.name;
  }
}

// Each bad line sits between two good ones and ends in CRLF, so every case checks that exactly one
// line is counted in skippedLines and both neighbours still load. The cases cover control bytes,
// bytes that are not well-formed UTF-8 by the names given, and a line one byte over
// MAX_RECENT_FILE_LINE.
TEST(RecentFilesTest, LinesThatCannotBePathsAreCountedAndTheRestLoads) {
  const struct {
    const char* name;
    std::string line;
  } cases[] = {
      {"NUL byte", "/fw/a\0b.bin"s},
      {"control byte", "/fw/\x01.bin"},
      {"escape sequence", "\x1b[31m/fw/a.bin"},
      {"DEL", "/fw/a\x7f.bin"},
      {"not UTF-8", "/fw/\xff\xfe.bin"},
      {"lone continuation byte", "/fw/\x80.bin"},
      {"overlong slash", "/fw/\xc0\xaf.bin"},
      {"surrogate", "/fw/\xed\xa0\x80.bin"},
      {"above U+10FFFF", "/fw/\xf4\x90\x80\x80.bin"},
      {"five-byte form", "/fw/\xf8\x88\x80\x80\x80.bin"},
      {"truncated at the line end", "/fw/a.bin\xe2\x82"},
      {"too long", std::string(MAX_RECENT_FILE_LINE + 1, 'a')},
  };
  for (const auto& c : cases) {
    // The good line after the bad one shows that skipping does not swallow the next line.
    const RecentFilesRead read = parseRecentFiles("/fw/a.bin\n" + c.line + "\r\n/fw/b.frm\n");
    EXPECT_EQ(read.entries, (Entries{"/fw/a.bin", "/fw/b.frm"})) << c.name;
    EXPECT_EQ(read.skippedLines, 1u) << c.name;
  }
}

// The first line is exactly MAX_RECENT_FILE_LINE bytes once the two leading spaces and the tab are
// trimmed, so it is kept even though its raw text is longer; the second is one byte over and is
// skipped.
TEST(RecentFilesTest, LengthLimitAppliesToTheTrimmedLine) {
  const std::string longest(MAX_RECENT_FILE_LINE, 'a');
  const RecentFilesRead read = parseRecentFiles("  " + longest + "\t\n" + longest + "a\n");
  EXPECT_EQ(read.entries, Entries{longest});
  EXPECT_EQ(read.skippedLines, 1u);
}

// After rememberFile, the path appears only once and at the end, the newest place, with every
// earlier copy removed and the other entries kept in order; matching is byte for byte, so a
// different letter case or a doubled separator is another path.
TEST(RecentFilesTest, RememberMovesThePathToTheNewestPlace) {
  const struct {
    const char* name;
    Entries before;
    const char* path;
    Entries after;
  } cases[] = {
      {"into an empty list", {}, "/fw/a.bin", {"/fw/a.bin"}},
      {"already newest", {"/fw/a.bin", "/fw/b.bin"}, "/fw/b.bin", {"/fw/a.bin", "/fw/b.bin"}},
      {"older entry moves up",
       {"/fw/a.bin", "/fw/b.bin", "/fw/c.bin"},
       "/fw/a.bin",
       {"/fw/b.bin", "/fw/c.bin", "/fw/a.bin"}},
      {"every duplicate merged",
       {"/fw/a.bin", "/fw/b.bin", "/fw/a.bin", "/fw/c.bin", "/fw/a.bin"},
       "/fw/a.bin",
       {"/fw/b.bin", "/fw/c.bin", "/fw/a.bin"}},
      {"letter case differs", {"/fw/A.bin"}, "/fw/a.bin", {"/fw/A.bin", "/fw/a.bin"}},
      {"separators differ", {"/fw//a.bin"}, "/fw/a.bin", {"/fw//a.bin", "/fw/a.bin"}},
  };
  for (const auto& c : cases) {
    Entries files = c.before;
    rememberFile(files, c.path);
    EXPECT_EQ(files, c.after) << c.name;
  }
}

// Lists of five or fewer stay as they are; longer ones lose entries from the front, the oldest,
// until five remain, e.g. seven keeps /3.bin to /7.bin.
TEST(RecentFilesTest, TrimKeepsTheNewestFive) {
  const Entries seven{"/1.bin", "/2.bin", "/3.bin", "/4.bin", "/5.bin", "/6.bin", "/7.bin"};
  const struct {
    std::size_t size;
    Entries kept;
  } cases[] = {
      {0, {}},
      {3, {"/1.bin", "/2.bin", "/3.bin"}},
      {5, {"/1.bin", "/2.bin", "/3.bin", "/4.bin", "/5.bin"}},
      {6, {"/2.bin", "/3.bin", "/4.bin", "/5.bin", "/6.bin"}},
      {7, {"/3.bin", "/4.bin", "/5.bin", "/6.bin", "/7.bin"}},
  };
  for (const auto& c : cases) {
    // The first c.size entries of seven, in order.
    Entries files(seven.begin(), seven.begin() + static_cast<std::ptrdiff_t>(c.size));
    trimRecentFiles(files);
    EXPECT_EQ(files, c.kept) << c.size << " entries";
  }
}

// Trimming after each rememberFile keeps the list at five, so the sixth file pushes out /1.bin.
TEST(RecentFilesTest, SixthFileDropsTheOldest) {
  Entries files;
  for (const char* path : {"/1.bin", "/2.frm", "/3.bin", "/4.frm", "/5.bin", "/6.frm"}) {
    rememberFile(files, path);
    trimRecentFiles(files);
  }
  EXPECT_EQ(files, (Entries{"/2.frm", "/3.bin", "/4.frm", "/5.bin", "/6.frm"}));
}

}  // namespace
}  // namespace tolvane
