// The firmware policy from the command line: a refused file starts nothing
// (the simulator is never asked to flash), a further policy cannot loosen
// the site's, `policy check` and `policy approve`, and the downgrade check.
// The site's policy is stood in for by the test build of the program, the
// only one that takes its path from the environment.
#include "cli_fixture.h"
#include "workflow/file_digest.h"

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
  EXPECT_EQ(check.out, g2File + ": not approved\n");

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
  const Case cases[] = {
      {{}, 0, g2File + ": unknown\n", ""},
      {{"--policy", approved}, 0, g2File + ": approved as G2 2.5.0\n", ""},
      {{"--policy", blocked}, 1, g2File + ": blocked because line 4 only\n", ""},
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

}  // namespace
