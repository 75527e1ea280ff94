// The site's firmware policy: what it says of a file and of a sensor, how a
// further policy restricts the system one, and what is wrong with a file
// that cannot be a policy.
#include "firmware_policy.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "file_digest.h"
#include "version_order.h"

namespace {

using tolvane::FileVerdict;

// Three different 64-digit hex strings, each one digit repeated: kSite and kStrict approve kGood,
// kSite blocks kBad, and neither names kOther.
const std::string kGood(64, 'a');
const std::string kBad(64, 'b');
const std::string kOther(64, 'c');

// A parse error is recorded as a non-fatal failure and a default policy returned, so the case goes
// on and fails on its own checks as well.
tolvane::FirmwarePolicy policyOf(const std::string& json) {
  auto read = tolvane::parsePolicy(json, "test.json");
  if (!read.policy) ADD_FAILURE() << read.error;
  return read.policy.value_or(tolvane::FirmwarePolicy{});
}

// kSite approves kGood as version 2.5.0 and blocks kBad, leaving the flags unset; kStrict approves
// kGood alone, requires approval and forbids downgrades.
const std::string kSite = R"({
  "approved": [{"sha256": ")" + kGood + R"(", "name": "G2 2.5.0", "version": "2.5.0"}],
  "blocked": [{"sha256": ")" + kBad + R"(", "reason": "withdrawn: loses calibration"}]
})";
const std::string kStrict = R"({"requireApproved": true, "allowDowngrade": false,
  "approved": [{"sha256": ")" + kGood + R"(", "name": "G2 2.5.0", "version": "2.5.0"}]})";

// The file's version as a run takes it: the policy's entry, else the one given.
std::optional<std::string> fileVersion(const FileVerdict& verdict, std::optional<std::string> given) {
  return verdict.version ? verdict.version : given;
}

// Each case checks the file's verdict, then the sensor's verdict from the sensor's version, the
// file's version, whether older was asked for and the policy's allowDowngrade.
TEST(FirmwarePolicyTest, VerdictOfFileAndSensor) {
  struct Case {
    const char* what;
    std::string policy;
    std::string sha;
    std::optional<std::string> sensorVersion;
    std::optional<std::string> givenVersion;  // --file-version or the target version
    bool allowOlder;
    std::string fileText;
    bool fileAllowed;
    std::string sensorText;
    bool leftOut;
  };
  // Without a file version the sensor text is DOWNGRADE_NOT_CHECKED and nothing is left out; with
  // one, versions are ordered per component, so 2.10.0 against 2.5.0 is a downgrade, left out
  // unless asked for and allowed by the policy.
  const Case cases[] = {
      {"approved, upgrade", kSite, kGood, "2.4.1", {}, false, "approved as G2 2.5.0", true,
       "upgrade from 2.4.1 to 2.5.0", false},
      {"blocked", kSite, kBad, "2.4.1", {}, false, "blocked because withdrawn: loses calibration", false,
       tolvane::DOWNGRADE_NOT_CHECKED, false},
      {"unknown, approval not required", kSite, kOther, "2.4.1", {}, false, "unknown", true,
       tolvane::DOWNGRADE_NOT_CHECKED, false},
      {"unknown under requireApproved", kStrict, kOther, "2.4.1", {}, false, "not approved", false,
       tolvane::DOWNGRADE_NOT_CHECKED, false},
      {"approved without a name", R"({"approved": [{"sha256": ")" + kGood + R"("}]})", kGood, "2.4.1", {},
       false, "approved", true, tolvane::DOWNGRADE_NOT_CHECKED, false},
      {"same version", kSite, kGood, "2.5.0", {}, false, "approved as G2 2.5.0", true, "same version 2.5.0",
       false},
      {"older file, not asked", kSite, kGood, "2.10.0", {}, false, "approved as G2 2.5.0", true,
       "would downgrade from 2.10.0 to 2.5.0", true},
      {"older file, asked", kSite, kGood, "2.10.0", {}, true, "approved as G2 2.5.0", true,
       "downgrade from 2.10.0 to 2.5.0, as asked", false},
      {"older file, asked, the policy forbids", kStrict, kGood, "2.10.0", {}, true, "approved as G2 2.5.0",
       true, "would downgrade from 2.10.0 to 2.5.0; the policy forbids downgrades", true},
      {"version given for an unknown file", kSite, kOther, "3.0", "2.9.9", false, "unknown", true,
       "would downgrade from 3.0 to 2.9.9", true},
      {"the policy's version holds over the given one", kSite, kGood, "2.6.0", "2.7.0", false,
       "approved as G2 2.5.0", true, "would downgrade from 2.6.0 to 2.5.0", true},
      {"a pre-release before its release", kSite, kOther, "2.5.0", "2.5.0-rc1", false, "unknown", true,
       "would downgrade from 2.5.0 to 2.5.0-rc1", true},
      {"a release after its pre-release", kSite, kOther, "2.5.0-rc2", "2.5.0", false, "unknown", true,
       "upgrade from 2.5.0-rc2 to 2.5.0", false},
      {"unorderable sensor version", kSite, kGood, "2.4.1b", {}, true, "approved as G2 2.5.0", true,
       "cannot order versions 2.4.1b and 2.5.0", true},
      {"unorderable file version", kSite, kOther, "2.4.1", "latest", false, "unknown", true,
       "cannot order versions 2.4.1 and latest", true},
      {"sensor version not read", kSite, kGood, {}, {}, false, "approved as G2 2.5.0", true,
       "cannot order versions: the sensor's version is not known", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto policy = policyOf(c.policy);
    const FileVerdict file = tolvane::fileVerdict(policy, c.sha);
    EXPECT_EQ(file.text(), c.fileText);
    EXPECT_EQ(file.allowed(), c.fileAllowed);
    // The file's version comes from fileVersion above, so a policy entry's version overrides the
    // one given.
    const auto sensor = tolvane::sensorVerdict(c.sensorVersion, fileVersion(file, c.givenVersion),
                                               c.allowOlder, policy.allowDowngrade);
    EXPECT_EQ(sensor.text, c.sensorText);
    EXPECT_EQ(sensor.leftOut, c.leftOut);
  }
}

// A site that forbids downgrades cannot let a file it cannot order through;
// after a flash, a version older than before is a downgrade unless the plan
// knew the file's version and it was asked for and allowed.
TEST(FirmwarePolicyTest, DowngradesFailClosed) {
  const auto forbids = policyOf(R"({"allowDowngrade": false})");
  EXPECT_EQ(tolvane::unknownVersionFault(forbids, std::nullopt, "fw.bin", "name it"),
            "firmware file fw.bin refused: the policy forbids downgrades and the file's version is not known; "
            "name it");
  EXPECT_EQ(tolvane::unknownVersionFault(forbids, "2.5.0", "fw.bin", "name it"), std::nullopt);
  // An empty policy does not forbid downgrades, so an unknown version is no fault under it.
  EXPECT_EQ(tolvane::unknownVersionFault(policyOf("{}"), std::nullopt, "fw.bin", "name it"), std::nullopt);

  using V = std::optional<std::string>;
  struct Case {
    const char* what;
    V before, after, file;
    bool allowOlder, policyAllows;
    V fault;
  };
  // For example, before 2.6.0, after 2.1.0, file 2.1.0, asked and allowed gives no fault, but
  // after 2.0.0 with the same plan does; a missing or unorderable version on either side gives
  // none.
  const Case cases[] = {
      {"unknown file version", "2.6.0", "2.1.0", {}, false, true, "read back 2.1.0, was 2.6.0"},
      {"the plan thought it an upgrade", "2.6.0", "2.1.0", "9.9", false, true, "read back 2.1.0, was 2.6.0"},
      {"the policy forbids it", "2.6.0", "2.1.0", {}, true, false,
       "read back 2.1.0, was 2.6.0; the policy forbids downgrades"},
      {"asked and allowed", "2.6.0", "2.1.0", "2.1.0", true, true, {}},
      {"asked, but another version came", "2.6.0", "2.0.0", "2.1.0", true, true, "read back 2.0.0, was 2.6.0"},
      {"known, but not asked", "2.6.0", "2.1.0", "2.1.0", false, true, "read back 2.1.0, was 2.6.0"},
      {"a pre-release of the same", "2.5.0", "2.5.0-rc1", {}, false, true, "read back 2.5.0-rc1, was 2.5.0"},
      {"an upgrade", "2.4.1", "2.5.0", {}, false, false, {}},
      {"unchanged", "2.5.0", "2.5.0", {}, false, false, {}},
      {"not read back", "2.6.0", {}, {}, false, false, {}},
      {"before not known", {}, "2.1.0", {}, false, false, {}},
      {"cannot be ordered", "v2-beta", "2.1.0", {}, false, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(tolvane::downgradeReadBack(c.before, c.after, c.file, c.allowOlder, c.policyAllows), c.fault);
  }
}

// Components compare as numbers and missing ones as zero (2.5 equals 2.5.0); a pre-release sorts
// before its release, numeric identifiers compare as numbers and before alphanumeric ones, and a
// shorter identifier list before a longer one.
TEST(FirmwarePolicyTest, VersionOrder) {
  struct Case {
    const char* a;
    const char* b;
    int order;  // -1, 0, 1; 2: cannot be ordered
  };
  // Refused rather than ordered: a component of twenty nines, a leading "v", an empty component,
  // an empty string and a trailing hyphen.
  const Case cases[] = {
      {"2.10.0", "2.9.1", 1},     {"2.5", "2.5.0", 0},          {"2.5.0-rc1", "2.5.0", -1},
      {"2.5.0-rc.2", "2.5.0-rc.10", -1}, {"2.5.0-alpha", "2.5.0-beta", -1}, {"2.5.0-1", "2.5.0-rc", -1},
      {"2.5.0-rc", "2.5.0-rc.1", -1}, {"1.99999999999999999999", "2", 2}, {"v2.5.0", "2.5.0", 2},
      {"2..5", "2.5", 2},         {"", "1", 2},                 {"2.5.0-", "2.5.0", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    const auto order = tolvane::compareVersions(c.a, c.b);
    const auto reverse = tolvane::compareVersions(c.b, c.a);
    // Both directions are checked: an unorderable pair gives no result either way, and an
    // orderable pair must give opposite signs.
    if (c.order == 2) {
      EXPECT_FALSE(order);
      EXPECT_FALSE(reverse);
      continue;
    }
    // Results are reduced to their sign, so any negative or positive value passes.
    ASSERT_TRUE(order && reverse);
    EXPECT_EQ(*order < 0 ? -1 : *order > 0 ? 1 : 0, c.order);
    EXPECT_EQ(*reverse < 0 ? -1 : *reverse > 0 ? 1 : 0, -c.order);
  }
}

// Each error starts "policy file PATH: "; rfind at position 0 is a starts-with check, so a case
// may give only the start of its line.
TEST(FirmwarePolicyTest, WhatIsWrongNamesTheFileAndTheKey) {
  char pattern[] = "/tmp/policy-test-XXXXXX";
  const std::string dir = mkdtemp(pattern);
  const auto write = [&](const std::string& name, const std::string& text) {
    std::ofstream(dir + "/" + name) << text;
    return dir + "/" + name;
  };
  struct Case {
    std::string path;
    std::string error;  // the whole line after "policy file PATH: ", or its start
  };
  const std::string sha = R"("sha256": ")" + kGood + R"(")";
  // Keys in errors are written as a JSON path with list indexes, as in "blocked"[0]."reason".
  const Case cases[] = {
      {write("malformed.json", R"({"approved": [)"), "not valid JSON: parse error at line 1, column 15"},
      {write("unknown.json", R"({"requireApproved": true, "allowDowngrades": false})"),
       R"(unknown key "allowDowngrades")"},
      {write("entry.json", R"({"approved": [{)" + sha + R"(, "notes": "x"}]})"),
       R"(unknown key "approved"[0]."notes")"},
      {write("reason.json", R"({"blocked": [{)" + sha + R"(}]})"), R"(missing key "blocked"[0]."reason")"},
      {write("sha.json", R"({"blocked": [{"sha256": "abc", "reason": "r"}]})"),
       R"("blocked"[0]."sha256" must be 64 hexadecimal digits)"},
      {write("flag.json", R"({"requireApproved": "yes"})"), R"("requireApproved" must be true or false)"},
      {write("list.json", R"({"approved": {}})"), R"("approved" must be a list)"},
      {write("array.json", R"([])"), "the policy must be a JSON object"},
      {dir + "/missing.json", "cannot be read: No such file or directory"},
      {dir, "cannot be read: not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const auto read = tolvane::readPolicyFile(c.path);
    EXPECT_FALSE(read.policy);
    EXPECT_EQ(read.error.rfind("policy file " + c.path + ": " + c.error, 0), 0u) << read.error;
  }
  // Root can read a file with mode 0, so the check only runs for other users.
  if (geteuid() != 0) {  // root reads anything
    const std::string locked = write("locked.json", "{}");
    chmod(locked.c_str(), 0);
    // An unreadable system file is an error, not treated as absent.
    const auto read = tolvane::loadPolicy(locked, "");
    EXPECT_EQ(read.error, "policy file " + locked + ": cannot be read: Permission denied")
        << "a system policy that exists must be read, never passed over";
  }
  std::filesystem::remove_all(dir);
}

// The further file tries to loosen every rule; the merged policy keeps the system's requirement,
// its downgrade ban and its name and version for kGood, refuses kOther, and still takes the
// further file's block of kBad.
TEST(FirmwarePolicyTest, AFurtherPolicyOnlyRestricts) {
  char pattern[] = "/tmp/policy-test-XXXXXX";
  const std::string dir = mkdtemp(pattern);
  const std::string system = dir + "/system.json";
  const std::string further = dir + "/further.json";
  std::ofstream(system) << kStrict;
  // Tries to loosen everything: approves another file, allows anything and
  // downgrades, names the approved file's version higher.
  std::ofstream(further) << R"({"requireApproved": false, "allowDowngrade": true, "approved": [
      {"sha256": ")" + kOther + R"(", "name": "mine"},
      {"sha256": ")" + kGood + R"(", "name": "other name", "version": "9.0"}],
    "blocked": [{"sha256": ")" + kBad + R"(", "reason": "not on this line"}]})";

  const auto read = tolvane::loadPolicy(system, further);
  ASSERT_TRUE(read.policy) << read.error;
  const auto& policy = *read.policy;
  EXPECT_EQ(tolvane::fileVerdict(policy, kOther).text(), "not approved");
  EXPECT_EQ(tolvane::fileVerdict(policy, kGood).text(), "approved as G2 2.5.0");
  EXPECT_EQ(tolvane::fileVerdict(policy, kGood).version, "2.5.0");
  EXPECT_EQ(tolvane::fileVerdict(policy, kBad).text(), "blocked because not on this line");
  EXPECT_FALSE(policy.allowDowngrade);
  // Sources list the system file first, then the further one, each with its own 64-digit digest.
  ASSERT_EQ(policy.sources.size(), 2u);
  EXPECT_EQ(policy.sources[0].path, system);
  EXPECT_EQ(policy.sources[1].path, further);
  EXPECT_EQ(policy.sources[0].sha256.size(), 64u);

  // The other way round, the further one's rules are added to the site's.
  std::ofstream(system) << R"({"approved": [{"sha256": ")" + kOther + R"(", "version": "1.0"}]})";
  std::ofstream(further) << kStrict;
  const auto tightened = tolvane::loadPolicy(system, further);
  ASSERT_TRUE(tightened.policy) << tightened.error;
  EXPECT_EQ(tolvane::fileVerdict(*tightened.policy, kOther).text(), "not approved");
  EXPECT_TRUE(tolvane::fileVerdict(*tightened.policy, kGood).allowed());
  EXPECT_FALSE(tightened.policy->allowDowngrade);

  // No system file is no policy; a further file that is missing is an error.
  const auto none = tolvane::loadPolicy(dir + "/absent.json", "");
  ASSERT_TRUE(none.policy);
  EXPECT_TRUE(none.policy->sources.empty());
  EXPECT_FALSE(tolvane::loadPolicy(system, dir + "/absent.json").policy);
  std::filesystem::remove_all(dir);
}

// approvedEntryJson escapes the quotes in the name, so the entry reads back with the same name and
// version; normalSha256 lowercases the digest.
TEST(FirmwarePolicyTest, ApprovedEntryReadsBackAsApproved) {
  const std::string entry = tolvane::approvedEntryJson(kGood, "G2 \"line 4\"", "2.5.0");
  const auto policy = policyOf(R"({"approved": [)" + entry + "]}");
  const auto verdict = tolvane::fileVerdict(policy, kGood);
  EXPECT_EQ(verdict.text(), "approved as G2 \"line 4\"");
  EXPECT_EQ(verdict.version, "2.5.0");
  EXPECT_EQ(tolvane::normalSha256(std::string(64, 'A')), std::string(64, 'a'));
}

// The example a plant copies from the README is a policy this reader takes,
// and it approves the demo firmware.
TEST(FirmwarePolicyTest, TheReadmeExampleIsAPolicy) {
  std::ifstream in(std::string(TOLVANE_SOURCE_DIR) + "/README.md");
  std::stringstream text;
  text << in.rdbuf();
  const std::string readme = text.str();
  const auto section = readme.find("### The firmware policy");
  ASSERT_NE(section, std::string::npos);
  const auto begin = readme.find("```json\n", section);
  ASSERT_NE(begin, std::string::npos);
  const auto end = readme.find("```", begin + 8);
  ASSERT_NE(end, std::string::npos);
  const auto read = tolvane::parsePolicy(readme.substr(begin + 8, end - begin - 8), "README.md");
  ASSERT_TRUE(read.policy) << read.error;
  // The demo firmware's digest must be one the README's policy approves, with its version.
  const auto demo = tolvane::fileSha256(std::string(TOLVANE_SOURCE_DIR) + "/sim/firmware/demo-g2-2.5.0.bin");
  ASSERT_TRUE(demo);
  const auto verdict = tolvane::fileVerdict(*read.policy, *demo);
  EXPECT_EQ(verdict.text(), "approved as G2 2.5.0, signed off 2026-11-20");
  EXPECT_EQ(verdict.version, "2.5.0");
  EXPECT_EQ(read.policy->blocked.size(), 1u);
  EXPECT_TRUE(read.policy->requireApproved);
}

}  // namespace
