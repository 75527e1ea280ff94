// What the command line shows of outside texts: every character that could
// move the cursor, recolour, reorder or swallow a line is written as an
// escape, while ordinary text of any script is kept as it is.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <utility>
#include <vector>

#include "visible_text.h"

namespace {

using tolvane::visibleJson;
using tolvane::visibleText;

TEST(VisibleText, EscapesEveryControlAndEveryByteThatIsNotUtf8) {
  using namespace std::string_literals;
  const std::vector<std::pair<std::string, std::string>> cases{
      // Kept: ASCII, other scripts, 2- to 4-byte forms, and the format
      // characters next to the bidi ranges.
      {"s-01 (2.4.1)", "s-01 (2.4.1)"},
      {"caf\xc3\xa9 \xe2\x82\xac \xe6\x97\xa5 \xf0\x9f\x94\xa7", "caf\xc3\xa9 \xe2\x82\xac \xe6\x97\xa5 \xf0\x9f\x94\xa7"},
      {"a\xc2\xa0" "b", "a\xc2\xa0" "b"},        // U+00A0, just past C1
      {"\xe2\x80\x8d\xe2\x80\xaf\xe2\x81\xa5", "\xe2\x80\x8d\xe2\x80\xaf\xe2\x81\xa5"},  // U+200D, U+202F, U+2065
      // C0 and DEL.
      {"a\nb\rc\td", "a\\nb\\rc\\td"},
      {"\x1b[2J\x7f", "\\x1B[2J\\x7F"},
      {"nul\0end"s, "nul\\x00end"},
      // C1, as UTF-8.
      {"\xc2\x80\xc2\x85\xc2\x9b\xc2\x9f", "\\u0080\\u0085\\u009B\\u009F"},
      // Every bidirectional control, at the ends of each range.
      {"\xd8\x9c", "\\u061C"},
      {"\xe2\x80\x8e\xe2\x80\x8f", "\\u200E\\u200F"},
      {"\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad\xe2\x80\xae", "\\u202A\\u202B\\u202C\\u202D\\u202E"},
      {"\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9", "\\u2066\\u2067\\u2068\\u2069"},
      {"s1\xe2\x80\xae" "fdp.exe", "s1\\u202Efdp.exe"},
      // Not UTF-8: each offending byte alone, what follows read afresh.
      {"\x9b" "31m", "\\x9B31m"},                      // an 8-bit CSI
      {"\x80x", "\\x80x"},                             // a stray continuation byte
      {"\xc3(", "\\xC3("},                             // a lead without its continuation
      {"end\xe2\x80", "end\\xE2\\x80"},                 // cut short at the end
      {"\xc0\xaf\xe0\x80\xaf", "\\xC0\\xAF\\xE0\\x80\\xAF"},  // overlong forms
      {"\xed\xa0\x80", "\\xED\\xA0\\x80"},              // a surrogate
      {"\xf4\x90\x80\x80\xff", "\\xF4\\x90\\x80\\x80\\xFF"},  // beyond U+10FFFF, and 0xFF
      {"\xe2\x80\xae\x85", "\\u202E\\x85"},             // a control, then a stray byte
  };
  for (const auto& [text, shown] : cases) {
    EXPECT_EQ(visibleText(text), shown) << shown;
    // A line may pass twice (an outcome line, then the display): no change.
    EXPECT_EQ(visibleText(visibleText(text)), shown) << shown;
  }
}

TEST(VisibleJson, WritesTheHiddenControlsAsJsonEscapesOfTheSameText) {
  const std::string id = "s1\xe2\x80\xae" "fdp\xc2\x9b" "x \xe6\x97\xa5\xe2\x81\xa6";
  const nlohmann::json doc{{"id", id}, {"reason", "a\x1b[2Jb"}};
  const std::string shown = visibleJson(doc.dump(2));
  EXPECT_NE(shown.find(R"("s1\u202Efdp\u009Bx )" "\xe6\x97\xa5" R"(\u2066")"), std::string::npos) << shown;
  for (const char* raw : {"\xe2\x80\xae", "\xc2\x9b", "\xe2\x81\xa6", "\x1b"}) {
    EXPECT_EQ(shown.find(raw), std::string::npos) << shown;
  }
  // The same document to any reader.
  EXPECT_EQ(nlohmann::json::parse(shown), doc);
}

}  // namespace
