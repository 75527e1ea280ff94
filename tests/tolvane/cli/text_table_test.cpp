// The terminal's tables: columns padded to their widest cell in characters,
// and on a narrow terminal the columns that give way cut, never the others.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "cli/text_table.h"

namespace tolvane::cli {
namespace {

using Rows = std::vector<std::vector<std::string>>;

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::size_t characters(const std::string& line) {
  std::size_t n = 0;
  for (const char c : line) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

const Rows HISTORY{{"RUN", "ID", "REASON", "FIRMWARE", "SHA-256"},
                   {"12", "zq-305-0001", "", "/srv/firmware/plant-2/demo-g2-2.5.0.bin",
                    "effa454c85c6078cbd47cc4c097599dba8f5c5b6807b0b2c5c078b645824f01b"},
                   {"9", "zq-2700-0002", "progress status 2 (NOT_CONNECTED) after 40 %",
                    "/srv/firmware/plant-2/demo-g2-2.5.0.bin",
                    "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"}};
const std::vector<GivingColumn> GIVING{{4, 8, false}, {3, 12, true}, {2, 16, false}};

TEST(TextTableTest, ColumnsLineUpByCharactersAndNothingIsCutWithoutAWidth) {
  const auto lines = linesOf(textTable({{"ID", "CITY", "X"}, {"a", "Zürich", "1"}, {"bb", "Oslo", "2"}}));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "ID  CITY    X");
  EXPECT_EQ(lines[1], "a   Zürich  1");
  EXPECT_EQ(lines[2], "bb  Oslo    2");
  // Without a width every cell is whole, whatever columns may give way.
  const std::string whole = textTable(HISTORY, {0, GIVING});
  EXPECT_NE(whole.find("effa454c85c6078cbd47cc4c097599dba8f5c5b6807b0b2c5c078b645824f01b"), std::string::npos);
  EXPECT_NE(whole.find("/srv/firmware/plant-2/demo-g2-2.5.0.bin"), std::string::npos);
}

TEST(TextTableTest, OnANarrowTerminalTheGivingColumnsAreCutInTheirOrder) {
  struct Case {
    std::size_t width;
    std::vector<std::string> present;  // in the second data row
    std::vector<std::string> absent;
  };
  const std::vector<Case> cases{
      // The digest gives way first, keeping its start.
      {130, {"0123456789abcdef0123456…", "/srv/firmware/plant-2/demo-g2-2.5.0.bin", "(NOT_CONNECTED) after 40 %"},
       {"0123456789abcdef01234567"}},
      // Then the firmware's folder, keeping the file name; the digest stops at its least width.
      {100, {"0123456…", "…lant-2/demo-g2-2.5.0.bin", "(NOT_CONNECTED) after 40 %"}, {"/srv/firmware", "01234567"}},
      // Then the reason, keeping its start.
      {60, {"progress status", "…2-2.5.0.bin", "0123456…"}, {"NOT_CONNECTED"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("width " + std::to_string(c.width));
    const auto lines = linesOf(textTable(HISTORY, {c.width, GIVING}));
    ASSERT_EQ(lines.size(), 3u);
    for (const auto& line : lines) EXPECT_LE(characters(line), std::max<std::size_t>(c.width, 12 + 2 + 3 + 2 + 16 + 2 + 12 + 2 + 8));
    for (const auto& text : c.present) EXPECT_NE(lines[2].find(text), std::string::npos) << text << " in " << lines[2];
    for (const auto& text : c.absent) EXPECT_EQ(lines[2].find(text), std::string::npos) << text << " in " << lines[2];
    // The columns that do not give way are whole, and every row lines up.
    EXPECT_NE(lines[2].find("zq-2700-0002"), std::string::npos);
    EXPECT_EQ(characters(lines[1].substr(0, lines[1].rfind("  "))), characters(lines[2].substr(0, lines[2].rfind("  "))));
  }
}

TEST(TextTableTest, WhatACellCouldDoToTheTerminalIsShownEscapedAndCountedAsShown) {
  const auto lines = linesOf(textTable({{"ID", "NAME"}, {"a\u202Eb", "x"}, {"c", "y"}}));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1].find("\u202E"), std::string::npos);
  EXPECT_EQ(lines[1].find('x'), lines[2].find('y')) << lines[1] << "\n" << lines[2];
}

}  // namespace
}  // namespace tolvane::cli
