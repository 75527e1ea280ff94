// The question before flashing, asked whenever standard input is a terminal,
// on the controlling terminal: it shows the plan, then names the count, the
// file and its SHA-256; anything but yes flashes nothing; -y, a dry run and
// a standard input that is no terminal skip it.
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
    TerminalSession session = sessionFor(std::move(extra), answer);
    session.stderrToFile = stderrToFile;
    return runCliOnTerminal(session);
  }
  TerminalSession sessionFor(std::vector<std::string> extra, const std::string& answer) {
    TerminalSession session;
    session.args = {"update", g2File, "--all", "--poll-interval", "0.3", "--version-check-timeout", "3"};
    session.args.insert(session.args.end(), extra.begin(), extra.end());
    session.env = env();
    session.waitFor = "[y/N] ";
    session.answer = answer;
    return session;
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
    EXPECT_NE(r.screen.find("Not confirmed: nothing was flashed"), std::string::npos) << r.screen;
    // Nothing failed and nothing was interrupted, but nothing was done either.
    EXPECT_EQ(r.status, 1) << r.screen;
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

TEST_F(ConfirmPromptTest, AskedWheneverStandardInputIsATerminal) {
  const TerminalResult dry = onTerminal({"--dry-run"}, "");
  EXPECT_EQ(dry.status, 0) << dry.screen;
  EXPECT_EQ(dry.screen.find("[y/N]"), std::string::npos) << dry.screen;

  // Standard error into a log, or both into `tee`: the question and its
  // answer still go through the terminal, and never into the log.
  for (const bool both : {false, true}) {
    SCOPED_TRACE(both ? "2>&1 | tee" : "2>err.log");
    TerminalSession session = sessionFor({}, "n\r");
    session.stderrToFile = !both;
    session.outputToFile = both;
    const TerminalResult r = runCliOnTerminal(session);
    EXPECT_EQ(r.status, 1) << r.screen << r.err;
    EXPECT_NE(r.screen.find("[y/N] "), std::string::npos) << r.screen;
    EXPECT_EQ(r.err.find("[y/N]"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Not confirmed: nothing was flashed"), std::string::npos) << r.err;
    EXPECT_FALSE(flashed());
  }

  // Under --json the answer no is a document too, with the status it exits with.
  const TerminalResult refused = onTerminal({"--json"}, "n\r", true);
  EXPECT_EQ(refused.status, 1) << refused.screen << refused.err;
  EXPECT_NE(refused.screen.find("\"error\": \"Not confirmed: nothing was flashed\",\r\n  \"exitStatus\": 1"),
            std::string::npos)
      << refused.screen;
  EXPECT_FALSE(flashed());

  // A terminal, but no controlling one to ask on: nothing is flashed unasked.
  TerminalSession orphan = sessionFor({}, "");
  orphan.noControllingTerminal = true;
  const TerminalResult noTty = runCliOnTerminal(orphan);
  EXPECT_EQ(noTty.status, 2) << noTty.screen;
  EXPECT_NE(noTty.screen.find("cannot be opened to ask before flashing; nothing was flashed (give -y to flash "
                              "without the question)"),
            std::string::npos)
      << noTty.screen;
  EXPECT_FALSE(flashed());

  // A script's standard input is no terminal: never asked.
  const CliResult script = run({"update", g2File, "--all", "--version-check-timeout", "3"});
  EXPECT_EQ(script.status, 0) << script.err;
  EXPECT_TRUE(flashed());
}

// The question shows what the run will do to each sensor before anyone says
// yes: the counts, then each class, the left-out ones with their reasons.
TEST_F(ConfirmPromptTest, TheQuestionShowsThePlanByClass) {
  scenario(R"({ "sensors": [
    { "id": "up", "sensorType": 305, "firmwareVersion": "2.4.1" },
    { "id": "same", "sensorType": 305, "firmwareVersion": "2.5.0" },
    { "id": "down", "sensorType": 305, "firmwareVersion": "2.6.0" },
    { "id": "beta", "sensorType": 305, "firmwareVersion": "v2-beta" },
    { "id": "g3", "sensorType": 2720 } ] })");
  const auto screenOf = [&](std::vector<std::string> extra) {
    const TerminalResult r = onTerminal(std::move(extra), "\r");
    EXPECT_EQ(r.status, 1) << r.screen;
    std::string screen = r.screen;
    std::erase(screen, '\r');
    return screen;
  };
  const std::string known = screenOf({"--file-version", "2.5.0", "--allow-older", "--allow-reinstall"});
  EXPECT_NE(known.find("The plan: 1 to upgrade, 1 to reinstall, 1 to downgrade, 2 left out\n"
                       "To upgrade:\n  up (2.4.1 -> 2.5.0)\n"
                       "To reinstall (already at the file's version):\n  same (2.5.0)\n"
                       "To downgrade:\n  down (2.6.0 -> 2.5.0)\n"
                       "Left out:\n  beta: refused by policy (cannot order versions v2-beta and 2.5.0)\n"
                       "  g3: family does not fit ("),
            std::string::npos)
      << known;
  EXPECT_NE(known.find("Update 3 sensors with "), std::string::npos) << known;

  const std::string unknown = screenOf({});
  EXPECT_NE(unknown.find("The plan: 4 not checked, 1 left out\n"
                         "Not checked (the firmware file's version is not known, so an upgrade cannot be told "
                         "from a downgrade; --file-version names it):\n"
                         "  up (2.4.1)\n  same (2.5.0)\n  down (2.6.0)\n  beta (v2-beta)\n"
                         "Left out:\n  g3: family does not fit ("),
            std::string::npos)
      << unknown;
  EXPECT_FALSE(flashed());
}

}  // namespace
