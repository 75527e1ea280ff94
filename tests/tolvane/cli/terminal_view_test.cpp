// A fleet run as a person sees it on a terminal: tolvane-cli on a
// pseudo-terminal, its bytes played through a small screen of the test's
// own, and the same run into pipes.
#include "cli_fixture.h"
#include "terminal_runner.h"

namespace {

constexpr std::size_t kColumns = 160;

// The screen a terminal of kColumns columns shows after `bytes`, rows that
// scrolled off included: carriage return, line feed, erase to the end of the
// line, and wrapping at the last column. Any other control sequence is
// collected in `unknown`.
std::vector<std::string> screenOf(const std::string& bytes, std::string& unknown) {
  std::vector<std::string> rows{""};
  std::size_t row = 0;
  std::size_t col = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == '\r') {
      col = 0;
    } else if (c == '\n') {
      if (++row == rows.size()) rows.emplace_back();
    } else if (c == '\x1b') {
      if (bytes.compare(i, 3, "\x1b[K") == 0) {
        rows[row].resize(std::min(rows[row].size(), col));
        i += 2;
      } else {
        unknown += bytes.substr(i, 8);
      }
    } else {
      if (col == kColumns) {
        col = 0;
        if (++row == rows.size()) rows.emplace_back();
      }
      if (rows[row].size() <= col) rows[row].resize(col + 1, ' ');
      rows[row][col++] = c;
    }
  }
  while (!rows.empty() && rows.back().empty()) rows.pop_back();
  return rows;
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class TerminalViewTest : public CliTest {
 protected:
  // 200 quick sensors, four of them planted faults.
  void plantedFleet() {
    json sensors = json::array();
    for (int i = 1; i <= 200; ++i) {
      json s{{"id", "s" + std::to_string(i)}, {"serial", "SN" + std::to_string(i)}, {"sensorType", 305},
             {"update", {{"progressSequence", {100}}, {"rebootMs", 0}, {"newVersion", "2.5.0"}}}};
      if (i == 20) s["update"] = {{"progressSequence", {50}}, {"failAtPercent", 40}, {"failStatus", 2}};
      if (i == 60) s["update"] = {{"refuseStarts", 3}};
      if (i == 100) s["refuseConnection"] = true;
      if (i == 150) s["update"] = {{"progressSequence", {10}}};
      sensors.push_back(s);
    }
    scenario(json{{"sensors", sensors}}.dump());
  }
  std::vector<std::string> args() const {
    return {"update", g2File, "--all", "--yes", "--parallel", "8", "--poll-interval", "0.3", "--stall-limit", "2",
            "--version-check-timeout", "3"};
  }
  static void expectOutcomesAndSummary(const std::vector<std::string>& lines) {
    for (const char* line : {"s20: failed (progress status 2 (NOT_CONNECTED) after 0 %)",
                             "s60: start refused (3 start attempts refused)", "s100: left out (not connected)",
                             "s150: stalled (no progress for 2 s at 10 %)",
                             "s1: completed (firmware 2.4.1 -> 2.5.0)", "s200: completed (firmware 2.4.1 -> 2.5.0)"}) {
      EXPECT_TRUE(contains(lines, line)) << line;
    }
    // One outcome line per sensor; no start or percentage line at --parallel 8.
    std::size_t outcomes = 0;
    for (const auto& line : lines) {
      if (line.rfind("s", 0) == 0 && line.find(": ") != std::string::npos) ++outcomes;
      EXPECT_EQ(line.find("Starting firmware update"), std::string::npos) << line;
      const bool percentLine = line.size() > 2 && line.back() == '%' && line[line.size() - 2] != ' ';
      EXPECT_FALSE(percentLine) << line;
    }
    EXPECT_EQ(outcomes, 200u);
    const auto summary = std::find(lines.begin(), lines.end(),
                                   "Summary: 196 completed, 1 failed, 1 stalled, 1 start refused, 1 not connected "
                                   "(200 sensors)");
    ASSERT_NE(summary, lines.end());
    const std::vector<std::string> rest(summary + 1, lines.end());
    ASSERT_EQ(rest.size(), 7u) << ::testing::PrintToString(rest);
    EXPECT_EQ(rest[0], "Did not complete:");
    EXPECT_EQ(rest[1], "  s20: failed (progress status 2 (NOT_CONNECTED) after 0 %)");
    EXPECT_EQ(rest[2], "  s60: start refused (3 start attempts refused)");
    EXPECT_EQ(rest[3], "  s150: stalled (no progress for 2 s at 10 %)");
    EXPECT_EQ(rest[4], "  s100: not connected");
    EXPECT_EQ(rest[5].rfind("Report: ", 0), 0u) << rest[5];
    EXPECT_EQ(rest[6], "To retry the sensors that did not complete: tolvane-cli update --retry 1 (it keeps this "
                       "run's 8 at once; an option given again replaces one)");
  }
};

TEST_F(TerminalViewTest, AFleetRunOnATerminalEndsWithOutcomesAndSummaryAndNoStaleLine) {
  plantedFleet();
  TerminalSession session;
  session.args = args();
  session.env = env();
  session.columns = kColumns;
  session.limit = std::chrono::seconds(240);
  const TerminalResult r = runCliOnTerminal(session);
  EXPECT_EQ(r.status, 1);
  // The live line was drawn while the run went on...
  EXPECT_NE(r.screen.find(" of 200 done, "), std::string::npos);
  std::string unknown;
  const auto screen = screenOf(r.screen, unknown);
  EXPECT_EQ(unknown, "") << "control sequences beyond \\r and erase-line";
  // ...and nothing of it is left on the screen, nor split into another line.
  for (const auto& row : screen) {
    EXPECT_EQ(row.find(" of 200 done"), std::string::npos) << row;
    EXPECT_EQ(row.find(" under way"), std::string::npos) << row;
  }
  expectOutcomesAndSummary(screen);
}

TEST_F(TerminalViewTest, TheSameRunIntoPipesHasNoControlSequence) {
  plantedFleet();
  const CliResult r = run(args());
  EXPECT_EQ(r.status, 1);
  for (const std::string* text : {&r.out, &r.err}) {
    EXPECT_EQ(text->find('\x1b'), std::string::npos);
    EXPECT_EQ(text->find('\r'), std::string::npos);
  }
  EXPECT_EQ(r.err, "");
  expectOutcomesAndSummary(linesOf(r.out));
}

}  // namespace
