// The command line's options are checked before anything reaches a sensor:
// each mistake gets one clear line and exit status 2, and what is sound
// (options after the command, a version read from a file with CRLF line
// ends) is taken as meant.
#include <unistd.h>

#include "cli_fixture.h"

namespace {

class OptionChecksTest : public CliTest {};

TEST_F(OptionChecksTest, EachMistakeIsOneLineAndStartsNothing) {
  const std::string unreadable = home + "/unreadable.bin";
  // Reading it fails for root too (there is nothing mapped at address 0).
  ASSERT_EQ(::symlink("/proc/self/mem", unreadable.c_str()), 0);
  struct Case {
    std::vector<std::string> args;
    std::string line;  // the whole of standard error's first line
  };
  const std::vector<Case> cases{
      {{"update", g2File, "--all", "--max-failures", "-1"}, "--max-failures: Value -1 not in range 0 to 100000"},
      {{"update", g2File, "--all", "--canary", "-1"}, "--canary: Value -1 not in range 0 to 100000"},
      {{"update", g2File, "--all", "--stall-limit", "0"}, "--stall-limit: Value 0 not in range 1 to 86400"},
      {{"update", g2File, "--all", "--version-check-timeout", "-1"},
       "--version-check-timeout: Value -1 not in range 0 to 86400"},
      {{"update", g2File, "--all", "--poll-interval", "nan"}, "--poll-interval: Value nan not in range 0.3 to 60"},
      {{"update", g2File, "--all", "--poll-interval", "inf"}, "--poll-interval: Value inf not in range 0.3 to 60"},
      {{"update", g2File, "--all", "--poll-interval", "0.1"}, "--poll-interval: Value 0.1 not in range 0.3 to 60"},
      {{"update", g2File, "--all", "--target-version", " \r"}, "--target-version: the version is empty"},
      {{"update", g2File, "--all", "--target-version", "2.5\x01.0"},
       "--target-version: the version holds a control character: 2.5\\x01.0"},
      {{"update", g2File, "--all", "--file-version", "2.5\x1b.0"},
       "--file-version: the version holds a control character: 2.5\\x1B.0"},
      {{"update", g2File, "--all", "--canary", "1", "--version-check-timeout", "0"},
       "--version-check-timeout: 0 cannot go with --canary or --target-version, which need the new version "
       "read back"},
      {{"update", g2File, "--all", "--target-version", "2.5.0", "--version-check-timeout", "0"},
       "--version-check-timeout: 0 cannot go with --canary or --target-version, which need the new version "
       "read back"},
      {{"update", unreadable, "--all", "--dry-run"}, "tolvane-cli: cannot read the firmware file " + unreadable},
      {{"update", unreadable, "--all"}, "tolvane-cli: cannot read the firmware file " + unreadable},
      {{"frobnicate"},
       "tolvane-cli: unknown command frobnicate; the commands are discover, update, runs, report, history, "
       "inventory, release and policy"},
      {{"-v", "frobnicate", "--json"},
       "tolvane-cli: unknown command frobnicate; the commands are discover, update, runs, report, history, "
       "inventory, release and policy"},
      {{}, "tolvane-cli: a command is needed: discover, update, runs, report, history, inventory, release or policy"},
      {{"discover", "--bogus"}, "The following argument was not expected: --bogus"},
  };
  scenario(R"({ "sensors": [ { "id": "a", "sensorType": 305 } ] })");
  for (const auto& c : cases) {
    const CliResult r = run(c.args);
    const std::string shown = c.args.empty() ? "(none)" : c.args.back();
    EXPECT_EQ(r.status, 2) << shown;
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.line) << shown;
    EXPECT_LT(r.err.size(), 300u) << r.err;
    // Under --json, the same line as a document on standard output.
    const bool json = std::find(c.args.begin(), c.args.end(), "--json") != c.args.end();
    EXPECT_EQ(r.out, json ? "{\n  \"version\": 1,\n  \"error\": \"" + c.line.substr(std::string("tolvane-cli: ").size()) +
                                "\",\n  \"exitStatus\": 2\n}\n"
                          : "")
        << shown;
    EXPECT_FALSE(fs::exists(trace)) << shown << ": the sensor library was loaded";
  }
}

// 0 means none, as the report writes it; options follow the command as well
// as they come before it.
TEST_F(OptionChecksTest, NoneIsZeroAndOptionsMayFollowTheCommand) {
  scenario(R"({ "sensors": [ { "id": "a", "sensorType": 305 } ] })");
  const CliResult r = run({"update", g2File, "--all", "--max-failures", "0", "--canary", "0", "--dry-run",
                           "--json", "--version-check-timeout", "0"});
  ASSERT_EQ(r.status, 0) << r.err;
  const json plan = json::parse(r.out);
  EXPECT_EQ(plan["maxFailures"], 0);
  EXPECT_EQ(plan["canary"], 0);

  const CliResult verbose = run({"discover", "-vv"});
  EXPECT_EQ(verbose.status, 0) << verbose.err;
  EXPECT_NE(verbose.err.find("[pyZsdk] Library loaded"), std::string::npos) << verbose.err;
}

// A version read from a file with CRLF line ends, or typed with a space,
// is the version meant: the sensor at it is left out, the updated one
// completes rather than failing on the stray characters.
TEST_F(OptionChecksTest, TargetVersionIsTrimmed) {
  scenario(R"({ "sensors": [
    { "id": "there", "sensorType": 305, "firmwareVersion": "2.5.0" },
    { "id": "old", "sensorType": 305,
      "update": { "progressSequence": [100], "rebootMs": 0, "newVersion": "2.5.0" } } ] })");
  const CliResult r = run({"update", g2File, "--all", "--target-version", " 2.5.0 \r\n", "--poll-interval", "0.3",
                           "--version-check-timeout", "3", "--json"});
  EXPECT_EQ(r.status, 0) << r.err;
  const json report = json::parse(r.out);
  EXPECT_EQ(report["targetVersion"], "2.5.0");
  ASSERT_EQ(report["sensors"].size(), 2u) << report.dump(2);
  for (const auto& s : report["sensors"]) {
    EXPECT_EQ(s["outcome"], s["id"] == "there" ? "up to date" : "completed") << s.dump();
  }
  EXPECT_EQ(callIndex("_UpdateFirmware", "there"), -1);
}

}  // namespace
