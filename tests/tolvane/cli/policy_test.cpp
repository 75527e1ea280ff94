// The firmware policy from the command line: a refused file starts nothing
// (the simulator is never asked to flash), a further policy cannot loosen
// the site's, `policy check` and `policy approve`, and the downgrade check.
// The site's policy is stood in for by the test build of the program, the
// only one that takes its path from the environment.
#include "cli_fixture.h"
#include "file_digest.h"

namespace {

const char* kTwoG2 = R"({ "sensors": [
  { "id": "old", "serial": "2001", "sensorType": 305, "firmwareVersion": "2.4.1",
    "update": { "progressSequence": [100], "rebootMs": 0, "newVersion": "2.5.0" } },
  { "id": "new", "serial": "2002", "sensorType": 305, "firmwareVersion": "2.6.0",
    "update": { "progressSequence": [100], "rebootMs": 0, "newVersion": "2.5.0" } }
] })";

class PolicyCliTest : public CliTest {
 protected:
  void SetUp() override {
    CliTest::SetUp();
    scenario(kTwoG2);
    sha = *tolvane::fileSha256(g2File);
  }
  // The test build, with `systemPolicy` as the site's policy.
  CliResult runWithSite(const std::string& systemPolicy, const std::vector<std::string>& args) {
    auto e = env();
    e["TOLVANE_TEST_SYSTEM_POLICY"] = writeFile("site.json", systemPolicy);
    return runCli(args, e, TOLVANE_CLI_TEST_POLICY);
  }
  bool flashedAny() const { return traceText().find("_UpdateFirmware") != std::string::npos; }
  std::string sha;
};

TEST_F(PolicyCliTest, ABlockedFileExitsTwoBeforeAnySensorStarts) {
  const std::string site = R"({"blocked": [{"sha256": ")" + sha + R"(", "reason": "withdrawn: loses calibration"}]})";
  for (const bool dryRun : {false, true}) {
    SCOPED_TRACE(dryRun ? "dry run" : "run");
    std::vector<std::string> args{"update", g2File, "--all"};
    if (dryRun) args.push_back("--dry-run");
    const CliResult r = runWithSite(site, args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "tolvane-cli: firmware file " + g2File +
                         " refused by the policy: blocked because withdrawn: loses calibration\n");
    EXPECT_FALSE(flashedAny());
  }
}

// Every loosening a further policy tries: approving another file, not
// requiring approval, allowing downgrades. The site's rules hold.
TEST_F(PolicyCliTest, AFurtherPolicyCannotLoosenTheSitesPolicy) {
  const std::string loose = writeFile(
      "loose.json", R"({"requireApproved": false, "allowDowngrade": true, "approved": [{"sha256": ")" + sha +
                        R"(", "name": "mine", "version": "2.7.0"}]})");
  const std::string strict = R"({"requireApproved": true, "approved": []})";
  const CliResult refused = runWithSite(strict, {"update", g2File, "--all", "--policy", loose});
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.err.find("refused by the policy: not approved"), std::string::npos) << refused.err;
  EXPECT_FALSE(flashedAny());
  auto e = env();
  e["TOLVANE_POLICY"] = loose;
  e["TOLVANE_TEST_SYSTEM_POLICY"] = writeFile("site.json", strict);
  const CliResult check = runCli({"policy", "check", g2File}, e, TOLVANE_CLI_TEST_POLICY);
  EXPECT_EQ(check.status, 1);
  EXPECT_EQ(check.out, "Policies in force: site policy " + e["TOLVANE_TEST_SYSTEM_POLICY"] + "; further policy " +
                           loose + "\n" + g2File + ": not approved\n");

  // The site approves the file as 2.5.0 and forbids downgrades; --allow-older
  // and the further policy's version do not get the newer sensor flashed.
  const std::string noDowngrade = R"({"allowDowngrade": false, "approved": [{"sha256": ")" + sha +
                                  R"(", "name": "G2 2.5.0", "version": "2.5.0"}]})";
  const CliResult run =
      runWithSite(noDowngrade, {"update", g2File, "--all", "--allow-older", "--policy", loose, "--json"});
  EXPECT_EQ(run.status, 3) << run.err;
  EXPECT_EQ(traceText().find("_UpdateFirmware id=\"new\""), std::string::npos);
  EXPECT_NE(traceText().find("_UpdateFirmware id=\"old\""), std::string::npos);
  const json report = json::parse(run.out);
  EXPECT_EQ(report["policy"]["fileVerdict"], "approved as G2 2.5.0");
  EXPECT_EQ(report["policy"]["fileVersion"], "2.5.0");
  EXPECT_EQ(report["policy"]["allowOlder"], true);
  EXPECT_EQ(report["policy"]["downgradesAllowed"], false);
  ASSERT_EQ(report["policy"]["files"].size(), 2u);
  EXPECT_EQ(report["policy"]["files"][1]["path"], loose);
  EXPECT_EQ(report["policy"]["files"][1]["sha256"], *tolvane::fileSha256(loose));
  EXPECT_EQ(report["sensors"][0]["policyVerdict"], "upgrade from 2.4.1 to 2.5.0");
  EXPECT_EQ(report["sensors"][1]["outcome"], "refused by policy");
  EXPECT_EQ(report["sensors"][1]["reason"],
            "would downgrade from 2.6.0 to 2.5.0; the policy forbids downgrades");
}

TEST_F(PolicyCliTest, CheckSaysTheVerdictAndApprovePrintsAnEntryItTakes) {
  const CliResult approve = run({"policy", "approve", g2File, "--name", "G2 2.5.0", "--file-version", "2.5.0"});
  ASSERT_EQ(approve.status, 0) << approve.err;
  const std::string approved = writeFile("approved.json", R"({"approved": [)" + approve.out + "]}");
  const std::string blocked =
      writeFile("blocked.json", R"({"blocked": [{"sha256": ")" + sha + R"(", "reason": "line 4 only"}]})");
  const std::string broken = writeFile("broken.json", R"({"approved": [], "requireApprove": true})");
  struct Case {
    std::vector<std::string> extra;
    int status;
    std::string out;
    std::string err;
  };
  // Which rules spoke comes first: "unknown" under none means no policy applies.
  const std::string none = "Policies in force: no site policy; no further policy\n";
  const std::string further = "Policies in force: no site policy; further policy ";
  const Case cases[] = {
      {{}, 0, none + g2File + ": unknown\n", ""},
      {{"--policy", approved}, 0, further + approved + "\n" + g2File + ": approved as G2 2.5.0\n", ""},
      {{"--policy", blocked}, 1, further + blocked + "\n" + g2File + ": blocked because line 4 only\n", ""},
      {{"--policy", broken}, 2, "", "tolvane-cli: policy file " + broken + ": unknown key \"requireApprove\"\n"},
      {{"--policy", home + "/none.json"}, 2, "",
       "tolvane-cli: policy file " + home + "/none.json: cannot be read: No such file or directory\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"policy", "check", g2File};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const CliResult r = run(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
  // The shipped program has no way to be pointed at another site policy.
  auto e = env();
  e["TOLVANE_TEST_SYSTEM_POLICY"] = blocked;
  EXPECT_EQ(runCli({"policy", "check", g2File}, e).status, 0);
}

TEST_F(PolicyCliTest, ASensorANewerVersionIsLeftOutUnlessOlderIsAllowed) {
  const CliResult unchecked = run({"update", g2File, "--all", "--dry-run"});
  EXPECT_EQ(unchecked.status, 0) << unchecked.err << unchecked.out;
  EXPECT_NE(unchecked.out.find("Downgrade check not made"), std::string::npos) << unchecked.out;

  // Left out, not failed: the sensor was never tried (exit 3).
  const CliResult left = run({"update", g2File, "--all", "--file-version", "2.5.0"});
  EXPECT_EQ(left.status, 3) << left.err;
  EXPECT_NE(left.out.find("new: left out (would downgrade from 2.6.0 to 2.5.0)"), std::string::npos) << left.out;
  EXPECT_EQ(traceText().find("_UpdateFirmware id=\"new\""), std::string::npos);

  const CliResult asked = run({"update", g2File, "--all", "--file-version", "2.5.0", "--allow-older"});
  EXPECT_EQ(asked.status, 0) << asked.out << asked.err;
  EXPECT_NE(traceText().find("_UpdateFirmware id=\"new\""), std::string::npos);
}

// A fleet where the file's read-back proves a downgrade: "m-04" comes back
// older than it was, "at" already runs the file's version.
const char* kDowngrading = R"({ "sensors": [
  { "id": "m-04", "serial": "3001", "sensorType": 305, "firmwareVersion": "2.6.0",
    "update": { "progressSequence": [100], "rebootMs": 0, "newVersion": "2.1.0" } },
  { "id": "at", "serial": "3002", "sensorType": 305, "firmwareVersion": "2.5.0",
    "update": { "progressSequence": [100], "rebootMs": 0, "newVersion": "2.5.0" } }
] })";

// Under allowDowngrade false, a file of unknown version could take any sensor
// back: refused before discovery, a dry run too, with how to name it.
TEST_F(PolicyCliTest, AFileOfUnknownVersionIsRefusedWhereDowngradesAreForbidden) {
  scenario(kDowngrading);
  const CliResult approve = run({"policy", "approve", g2File, "--name", "G2"});
  ASSERT_EQ(approve.status, 0);
  EXPECT_EQ(approve.err,
            "WARNING: the entry names no version (--file-version): a site whose policy forbids downgrades "
            "will refuse the file\n");
  const std::string refused = "tolvane-cli: firmware file " + g2File +
                              " refused: the policy forbids downgrades and the file's version is not known; "
                              "give it with --file-version V, or as the \"version\" of the file's \"approved\" "
                              "entry (tolvane-cli policy approve FILE --file-version V)\n";
  const std::string sites[] = {
      R"({"allowDowngrade": false})",
      // Approved exactly as `policy approve` without a version makes it.
      R"({"allowDowngrade": false, "requireApproved": true, "approved": [)" + approve.out + "]}",
  };
  for (const auto& site : sites) {
    for (const bool dryRun : {false, true}) {
      SCOPED_TRACE(site + (dryRun ? " dry run" : ""));
      std::vector<std::string> args{"update", g2File, "--all", "-q"};
      if (dryRun) args.push_back("--dry-run");
      const CliResult r = runWithSite(site, args);
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.err, refused);
      EXPECT_FALSE(flashedAny());
    }
  }
  // Named, the version lets the run go: the newer sensor is left out.
  const CliResult named = runWithSite(sites[0], {"update", g2File, "--all", "--file-version", "2.5.0"});
  EXPECT_EQ(named.status, 3) << named.err;
  EXPECT_FALSE(flashedAny());
}

// The version read back is the proof: older than before is a failure of its
// own, whatever the plan believed, unless that downgrade was asked for and
// allowed with the file's version known.
TEST_F(PolicyCliTest, AnOlderVersionReadBackIsADowngradeFailure) {
  scenario(kDowngrading);
  struct Case {
    const char* what;
    std::string site;  // empty: no site policy
    std::vector<std::string> extra;
    int status;
    std::string outcome, reason;
  };
  const Case cases[] = {
      {"no policy, no version", "", {}, 1, "downgraded", "read back 2.1.0, was 2.6.0"},
      {"a wrong version under a forbidding site", R"({"allowDowngrade": false})", {"--file-version", "9.9"}, 1,
       "downgraded", "read back 2.1.0, was 2.6.0; the policy forbids downgrades"},
      {"asked and allowed", "", {"--file-version", "2.1.0", "--allow-older"}, 0, "completed", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args{"update", g2File, "--sensor", "m-04", "--json", "--version-check-timeout", "5"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const CliResult r = c.site.empty() ? run(args) : runWithSite(c.site, args);
    EXPECT_EQ(r.status, c.status) << r.err;
    const json report = json::parse(r.out);
    EXPECT_EQ(report["sensors"][0]["outcome"], c.outcome);
    EXPECT_EQ(report["sensors"][0]["reason"], c.reason.empty() ? json() : json(c.reason));
    EXPECT_EQ(report["sensors"][0]["firmwareAfter"], "2.1.0");
    if (c.status == 1) {
      EXPECT_NE(r.err.find("ERROR: sensor m-04 was downgraded: " + c.reason), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("Did not complete:\n  m-04: downgraded (" + c.reason + ")"), std::string::npos) << r.err;
    }
  }
  // As a canary it fails, and holds the next sensor back.
  const CliResult canary = run({"update", g2File, "--all", "--canary", "1", "--version-check-timeout", "5"});
  EXPECT_EQ(canary.status, 1) << canary.err;
  EXPECT_NE(canary.out.find("at: not started (the canary (m-04) failed: read back 2.1.0, was 2.6.0)"),
            std::string::npos)
      << canary.out;
  EXPECT_EQ(traceText().find("_UpdateFirmware id=\"at\""), std::string::npos);
}

TEST_F(PolicyCliTest, ASensorAtTheFilesVersionIsNotFlashedAgainUnlessAsked) {
  scenario(kDowngrading);
  const CliResult left = run({"update", g2File, "--sensor", "at", "--file-version", "2.5.0"});
  EXPECT_EQ(left.status, 0) << left.err;
  EXPECT_NE(left.out.find("at: left out (already at 2.5.0)"), std::string::npos) << left.out;
  EXPECT_FALSE(flashedAny());
  // Its version stays as it was: the read-back need not wait long for a change.
  const CliResult asked = run({"update", g2File, "--sensor", "at", "--file-version", "2.5.0", "--allow-reinstall",
                               "--version-check-timeout", "1"});
  EXPECT_EQ(asked.status, 0) << asked.err;
  EXPECT_TRUE(flashedAny());
}

// What the policy refused cannot change on a retry with the same file: it is
// named once, as needing another file or a decision, and not taken again.
TEST_F(PolicyCliTest, ARetryDoesNotTakeWhatThePolicyRefused) {
  const std::string site = R"({"allowDowngrade": false})";
  const CliResult first = runWithSite(site, {"update", g2File, "--all", "--file-version", "2.5.0",
                                             "--version-check-timeout", "5"});
  ASSERT_EQ(first.status, 3) << first.err;
  EXPECT_NE(first.out.find("Not for a retry, they need another file or a decision: new (refused by policy)"),
            std::string::npos)
      << first.out;
  EXPECT_EQ(first.out.find("To retry"), std::string::npos) << first.out;

  std::filesystem::remove(trace);
  const CliResult retry = runWithSite(site, {"update", "--retry", "1"});
  EXPECT_EQ(retry.status, 0) << retry.err;
  EXPECT_EQ(retry.out,
            "Nothing to retry: the sensors of run 1 that did not complete need another file or a decision: new "
            "(refused by policy)\n");
  EXPECT_FALSE(flashedAny());
}

// A dry run's document says of each sensor whether it is planned and what
// flashing would do, or what leaves it out, without any reason text.
TEST_F(PolicyCliTest, ADryRunMarksEachSensorWithItsClass) {
  scenario(R"({ "sensors": [
    { "id": "up", "sensorType": 305, "firmwareVersion": "2.4.1" },
    { "id": "same", "sensorType": 305, "firmwareVersion": "2.5.0" },
    { "id": "down", "sensorType": 305, "firmwareVersion": "2.6.0" },
    { "id": "g3", "sensorType": 2720 } ] })");
  using Marks = std::map<std::string, std::pair<json, json>>;
  const auto marksOf = [&](std::vector<std::string> extra) {
    std::vector<std::string> args{"update", g2File, "--all", "--dry-run", "--json"};
    args.insert(args.end(), extra.begin(), extra.end());
    const CliResult r = run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    const json plan = json::parse(r.out);
    Marks marks;
    for (const auto& s : plan["sensors"]) marks[s["id"]] = {s["plan"], s["class"]};
    return marks;
  };
  EXPECT_EQ(marksOf({"--file-version", "2.5.0", "--allow-older"}),
            (Marks{{"up", {"planned", "upgrade"}},
                   {"same", {"leftOut", "up to date"}},
                   {"down", {"planned", "downgrade"}},
                   {"g3", {"leftOut", "family does not fit"}}}));
  EXPECT_EQ(marksOf({"--file-version", "2.5.0", "--allow-reinstall"}),
            (Marks{{"up", {"planned", "upgrade"}},
                   {"same", {"planned", "reinstall"}},
                   {"down", {"leftOut", "refused by policy"}},
                   {"g3", {"leftOut", "family does not fit"}}}));
  EXPECT_EQ(marksOf({})["down"], (std::pair<json, json>{"planned", "not checked"}));
}

}  // namespace
