// The question before flashing, asked only of a person at a terminal: it
// names the count, the file and its SHA-256; anything but yes flashes
// nothing; -y, a dry run and a standard error that is no terminal skip it.
#include "cli_fixture.h"
#include "terminal_runner.h"

namespace {

class ConfirmPromptTest : public CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    scenario(R"({ "sensors": [
      { "id": "a", "sensorType": 305, "update": { "progressSequence": [100], "rebootMs": 0, "newVersion": "2.5.0" } },
      { "id": "b", "sensorType": 305, "update": { "progressSequence": [100], "rebootMs": 0, "newVersion": "2.5.0" } },
      { "id": "g3", "sensorType": 2720 } ] })");
  }
  TerminalResult onTerminal(std::vector<std::string> extra, const std::string& answer, bool stderrToFile = false) {
    TerminalSession session;
    session.args = {"update", g2File, "--all", "--poll-interval", "0.3", "--version-check-timeout", "3"};
    session.args.insert(session.args.end(), extra.begin(), extra.end());
    session.env = env();
    session.waitFor = "[y/N] ";
    session.answer = answer;
    session.stderrToFile = stderrToFile;
    return runCliOnTerminal(session);
  }
  bool flashed() const { return traceText().find("_UpdateFirmware") != std::string::npos; }
  // The file's SHA-256, from the dry run's plan.
  std::string sha256() {
    const CliResult plan = run({"update", g2File, "--all", "--dry-run", "--json"});
    return json::parse(plan.out)["firmwareSha256"].get<std::string>();
  }
};

TEST_F(ConfirmPromptTest, AnythingButYesFlashesNothing) {
  const std::string question = "Update 2 sensors with " + g2File + " (SHA-256 " + sha256() + ")? [y/N] ";
  for (const std::string answer : {"n\r", "\r", "yess\r", "\x04"}) {
    const TerminalResult r = onTerminal({}, answer);
    EXPECT_NE(r.screen.find(question), std::string::npos) << r.screen;
    EXPECT_NE(r.screen.find("Not confirmed: no sensor was updated"), std::string::npos) << r.screen;
    EXPECT_EQ(r.status, 130) << r.screen;
    EXPECT_FALSE(flashed()) << r.screen;
  }
}

TEST_F(ConfirmPromptTest, YesFlashesAndMayBeGivenUpFront) {
  for (const auto& [extra, answer] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{}, "y\r"}, {{}, " YES \r"}, {{"-y"}, ""}, {{"--yes"}, ""}}) {
    std::filesystem::remove(trace);
    const TerminalResult r = onTerminal(extra, answer);
    EXPECT_EQ(r.status, 0) << r.screen;
    EXPECT_TRUE(flashed()) << r.screen;
    EXPECT_EQ(r.screen.find("[y/N]") == std::string::npos, !extra.empty()) << r.screen;
  }
}

TEST_F(ConfirmPromptTest, NoQuestionForADryRunOrWithoutATerminalForIt) {
  const TerminalResult dry = onTerminal({"--dry-run"}, "");
  EXPECT_EQ(dry.status, 0) << dry.screen;
  EXPECT_EQ(dry.screen.find("[y/N]"), std::string::npos) << dry.screen;

  const TerminalResult redirected = onTerminal({}, "", true);
  EXPECT_EQ(redirected.status, 0) << redirected.screen << redirected.err;
  EXPECT_EQ((redirected.screen + redirected.err).find("[y/N]"), std::string::npos);
  EXPECT_TRUE(flashed());
}

}  // namespace
