// The window's run settings on disk, and what a run's end sums up.
#include "run_settings.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "run_outcomes.h"

namespace tolvane {
namespace {

// The directory name joins the process id and the test name, so separate test processes and tests
// never share one. It is cleared first in case an earlier run left it behind.
class RunSettingsFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() /
          ("run-settings-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    path = runSettingsPath(dir.string());
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  // Binary mode writes the content byte for byte, with no newline translation.
  void write(const std::string& content) { std::ofstream(path, std::ios::binary) << content; }

  std::filesystem::path dir;
  std::string path;
};

TEST_F(RunSettingsFileTest, SavedSettingsComeBackAndAMissingFileGivesTheDefaults) {
  EXPECT_EQ(path, dir.string() + "/run-settings.json");
  // A missing file is not an error: it gives the defaults and an empty message.
  const RunSettingsRead missing = readRunSettings(path);
  EXPECT_EQ(missing.settings, RunSettings{});
  EXPECT_EQ(missing.error, "");

  // The fields are in order: sensors at once, canary, failure budget, target version and
  // allowOlder. writeRunSettings returns nullopt on success and an error text otherwise.
  RunSettings chosen{4, 1, 2, "2.5.0", true};
  ASSERT_EQ(writeRunSettings(path, chosen), std::nullopt);
  const RunSettingsRead read = readRunSettings(path);
  chosen.allowOlder = false;  // asked for one run at a time, never saved
  EXPECT_EQ(read.settings, chosen);
  EXPECT_EQ(read.error, "");
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1);
}

TEST_F(RunSettingsFileTest, AFileThatCannotBeUsedGivesTheDefaultsAndSaysWhy) {
  const struct {
    const char* name;
    std::string content;
    const char* why;  // within the message
  } cases[] = {
      {"not JSON", "parallel=4", "parse error"},
      {"not an object", "[4]", "not a JSON object"},
      {"a text for a number", R"({"parallel": "4"})", "\"parallel\" is not a whole number"},
      {"a fraction", R"({"canary": 1.5})", "\"canary\" is not a whole number"},
      {"too many at once", R"({"parallel": 65})", "sensors at once must be 1 to 64, not 65"},
      {"none at once", R"({"parallel": 0})", "sensors at once must be 1 to 64, not 0"},
      {"a negative budget", R"({"maxFailures": -1})", "the failure budget must be 0 to"},
      {"a huge number", R"({"canary": 99999999999})", "\"canary\" is out of range"},
      {"a version that is no text", R"({"targetVersion": 2})", "\"targetVersion\" is not a text"},
      {"a control character", "{\"targetVersion\": \"2.5\\n0\"}", "control character"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write(c.content);
    const RunSettingsRead read = readRunSettings(path);
    EXPECT_EQ(read.settings, RunSettings{});
    // Every rejected file gives a message with the same frame: "run settings <path> not used (",
    // then the reason, then "the defaults apply". Only the reason changes from case to case.
    EXPECT_NE(read.error.find("run settings " + path + " not used ("), std::string::npos) << read.error;
    EXPECT_NE(read.error.find(c.why), std::string::npos) << read.error;
    EXPECT_NE(read.error.find("the defaults apply"), std::string::npos) << read.error;
  }
  // Fields left out keep their defaults; a null version is none.
  write(R"({"parallel": 8, "targetVersion": null})");
  // Only parallel is read from the file. Canary and budget keep their defaults of 0, and the null
  // target gives "".
  EXPECT_EQ(readRunSettings(path).settings, (RunSettings{8, 0, 0, ""}));

  std::filesystem::remove(path);
  std::filesystem::create_directory(path);
  // A directory at the settings path is refused as "not a regular file" instead of being opened.
  EXPECT_NE(readRunSettings(path).error.find("not a regular file"), std::string::npos);
}

TEST_F(RunSettingsFileTest, SettingsThatCannotBeRunAreNotSaved) {
  // Settings are checked before writing, and the message matches the one readRunSettings gives.
  // Nothing is created when the check fails.
  EXPECT_EQ(writeRunSettings(path, RunSettings{65, 0, 0, ""}), "sensors at once must be 1 to 64, not 65");
  EXPECT_FALSE(std::filesystem::exists(path));
  // A file where the folder should be: said, not thrown.
  write("x");
  // The parent of inner.json is the plain file just written, so creating it fails. The failure
  // comes back as an error text, not an exception.
  const auto failed = writeRunSettings(path + "/inner.json", RunSettings{});
  ASSERT_TRUE(failed.has_value());
}

TEST(RunSettingsTextTest, NamesOnlyWhatDiffersFromTheDefaults) {
  EXPECT_EQ(runSettingsText(RunSettings{}), "");
  // Only values that differ from the defaults are named. So {1, 0, 3, "2.5.0"} names just the
  // budget and the target, because 1 at once and canary 0 are the defaults.
  EXPECT_EQ(runSettingsText(RunSettings{4, 1, 0, ""}), "4 at once, canary 1");
  EXPECT_EQ(runSettingsText(RunSettings{1, 0, 3, "2.5.0"}), "failure budget 3, target 2.5.0");
}

TEST(RunOutcomesTest, CountsEachOutcomeAndRetriesOnlyWhatCannotStillBeFlashing) {
  RunReport report;
  const SensorOutcome outcomes[] = {
      SensorOutcome::Completed, SensorOutcome::StartRefused, SensorOutcome::Completed,
      SensorOutcome::TimedOut,  SensorOutcome::Stalled,      SensorOutcome::Abandoned,
      SensorOutcome::Failed,    SensorOutcome::UpToDate,     SensorOutcome::NotStarted,
      SensorOutcome::PolicyRefused,
  };
  // Sensor ids follow their position in the list: s0 is Completed, s1 StartRefused, and so on up
  // to s9 PolicyRefused.
  int n = 0;
  for (const SensorOutcome outcome : outcomes) {
    SensorRunEntry entry;
    entry.id = "s" + std::to_string(n++);
    entry.outcome = outcome;
    report.sensors.push_back(entry);
  }
  // The counts come in a fixed order of outcomes, not in the order the sensors were added. The two
  // Completed sensors are merged into one pair.
  const std::vector<std::pair<SensorOutcome, int>> counts{
      {SensorOutcome::Completed, 2}, {SensorOutcome::Failed, 1},    {SensorOutcome::TimedOut, 1},
      {SensorOutcome::Stalled, 1},   {SensorOutcome::StartRefused, 1}, {SensorOutcome::NotStarted, 1},
      {SensorOutcome::UpToDate, 1},  {SensorOutcome::Abandoned, 1}, {SensorOutcome::PolicyRefused, 1},
  };
  EXPECT_EQ(outcomeCounts(report), counts);

  std::vector<std::string> ids;
  for (const auto& e : notCompleted(report)) ids.push_back(e.id);
  // Completed (s0, s2) and UpToDate (s7) are left out. Every other outcome counts as not
  // completed, including the never-flashed NotStarted and PolicyRefused.
  EXPECT_EQ(ids, (std::vector<std::string>{"s1", "s3", "s4", "s5", "s6", "s8", "s9"}));
  ids.clear();
  for (const auto& e : retryableEntries(report)) ids.push_back(e.id);
  // Only StartRefused, Failed and NotStarted are offered for retry. TimedOut, Stalled and
  // Abandoned may still be flashing, so they are not retried, and neither is PolicyRefused.
  EXPECT_EQ(ids, (std::vector<std::string>{"s1", "s6", "s8"}));
}

}  // namespace
}  // namespace tolvane
