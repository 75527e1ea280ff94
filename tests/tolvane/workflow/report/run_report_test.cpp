// The run report as the next run reads it back: every field survives, and a
// file that is not a report says why.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "run_report.h"
#include "version_check.h"

namespace {

namespace fs = std::filesystem;

// Each test gets a new directory under /tmp made by mkdtemp, and TearDown removes it with
// everything written into it.
class RunReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X's in place, so the pattern has to be a writable char array rather
    // than a string literal.
    char pattern[] = "/tmp/run-report-test-XXXXXX";
    dir = mkdtemp(pattern);
  }
  void TearDown() override { fs::remove_all(dir); }
  // Writes text to a file called name inside dir and returns its full path. The stream is a
  // temporary, so it is flushed and closed before the path is returned and read.
  std::string write(const std::string& name, const std::string& text) {
    std::ofstream(dir + "/" + name) << text;
    return dir + "/" + name;
  }
  std::string dir;
};

TEST_F(RunReportTest, WhatIsWrittenIsReadBackAndNeverOverwritten) {
  tolvane::RunReport report;
  report.source = "command line";
  report.pid = 4242;
  report.started = std::chrono::sys_seconds(std::chrono::seconds(1797500000));
  // A comma, a space and double quotes in the path check that escaping survives the round trip.
  report.firmwareFile = "/fw/a,b \"q\".bin";
  report.firmwareSha256 = std::string(64, 'a');
  report.settings.parallel = 8;
  report.settings.canary = 2;
  report.settings.maxFailures = 3;
  report.settings.targetVersion = "2.5.0";
  report.number = 12;
  report.store = std::string(32, 'd');
  tolvane::SensorRunEntry entry;
  // The doubled backslash makes this a literal backslash followed by the characters xFF, not a
  // 0xFF byte.
  entry.id = "zq-\\xFF-1";
  entry.model = "QVR305";
  entry.family = tolvane::G2;
  entry.firmwareBefore = "2.4.1";
  entry.outcome = tolvane::SensorOutcome::Failed;
  entry.reason = "progress status 2 (NOT_CONNECTED) after 40 %";
  entry.startAttempts = 2;
  entry.duration = std::chrono::milliseconds(12345);
  entry.policyVerdict = "upgrade from 2.4.1 to 2.5.0";
  report.sensors = {entry};
  report.policy = tolvane::RunPolicy{{{"/etc/tolvane/policy.json", std::string(64, 'c')}},
                                     "approved as G2 2.5.0", "2.5.0", true, false, true};
  report.retryCommand = "tolvane-cli update --retry 12";
  // A sensor with neither a reason nor a verdict: null in the document, read back as none.
  tolvane::SensorRunEntry done;
  done.id = "done";
  done.outcome = tolvane::SensorOutcome::Completed;
  report.sensors.push_back(done);

  // Both writes get the same report with the same start second, so the second write has to choose
  // a new file name instead of replacing the first file.
  const auto first = tolvane::writeNewRunReport(report, dir);
  ASSERT_TRUE(first.written) << first.error;
  const auto second = tolvane::writeNewRunReport(report, dir);
  ASSERT_TRUE(second.written) << second.error;
  EXPECT_NE(first.written->jsonPath, second.written->jsonPath) << "same start second, new name";

  report.state = tolvane::RunState::Ended;
  report.ended = report.started + std::chrono::seconds(90);
  // rewriteRunReport returns an empty result on success. It rewrites the first file in place with
  // the ended state and an end time 90 s after the start.
  ASSERT_FALSE(tolvane::rewriteRunReport(report, *first.written));
  const auto read = tolvane::readRunReport(first.written->jsonPath);
  ASSERT_TRUE(read.report) << read.error;
  const auto& r = *read.report;
  EXPECT_EQ(r.state, tolvane::RunState::Ended);
  EXPECT_EQ(r.pid, 4242);
  EXPECT_EQ(r.started, report.started);
  EXPECT_EQ(r.ended, report.ended);
  EXPECT_EQ(r.firmwareFile, report.firmwareFile);
  EXPECT_EQ(r.settings.targetVersion, report.settings.targetVersion);
  EXPECT_EQ(r.settings.parallel, 8);
  EXPECT_EQ(r.number, 12);
  EXPECT_EQ(r.store, report.store);
  ASSERT_EQ(r.sensors.size(), 2u);
  const auto& s = r.sensors[0];
  EXPECT_EQ(s.id, entry.id);
  EXPECT_FALSE(s.serial);
  EXPECT_EQ(s.family, tolvane::G2);
  EXPECT_EQ(s.firmwareBefore, "2.4.1");
  EXPECT_FALSE(s.firmwareAfter);
  EXPECT_EQ(s.outcome, entry.outcome);
  EXPECT_EQ(s.reason, entry.reason);
  EXPECT_EQ(s.duration, entry.duration);
  EXPECT_EQ(s.policyVerdict, entry.policyVerdict);
  ASSERT_TRUE(r.policy);
  ASSERT_EQ(r.policy->files.size(), 1u);
  EXPECT_EQ(r.policy->files[0].path, "/etc/tolvane/policy.json");
  EXPECT_EQ(r.policy->files[0].sha256, std::string(64, 'c'));
  EXPECT_EQ(r.policy->fileVerdict, "approved as G2 2.5.0");
  EXPECT_EQ(r.policy->fileVersion, "2.5.0");
  EXPECT_TRUE(r.policy->allowOlder);
  EXPECT_FALSE(r.policy->downgradesAllowed);
  EXPECT_TRUE(r.policy->allowReinstall);
  EXPECT_EQ(r.retryCommand, report.retryCommand);
  // The second sensor's reason and verdict come back as empty strings. reportJson turns those
  // empty strings back into JSON null, as the next two checks show.
  EXPECT_EQ(r.sensors[1].reason, "");
  EXPECT_EQ(r.sensors[1].policyVerdict, "");
  const auto doc = nlohmann::json::parse(tolvane::reportJson(r));
  EXPECT_TRUE(doc["sensors"][1]["reason"].is_null());
  EXPECT_TRUE(doc["sensors"][1]["policyVerdict"].is_null());

  // A report of before policies has none.
  const std::string old = write("old.json", R"({"version": 2, "started": "2026-12-01T08:00:00Z",
      "sensors": [{"id": "a", "outcome": "completed"}]})");
  // This older report has no policy, store or number fields. Reading it gives no policy, an empty
  // store, number 0 and an empty verdict rather than an error.
  const auto oldRead = tolvane::readRunReport(old);
  ASSERT_TRUE(oldRead.report) << oldRead.error;
  EXPECT_FALSE(oldRead.report->policy);
  EXPECT_EQ(oldRead.report->store, "");  // of before stores
  EXPECT_EQ(oldRead.report->number, 0);
  EXPECT_EQ(oldRead.report->sensors[0].policyVerdict, "");
}

// Each case expects the file's path, then ": ", then the reason. A top-level array is valid JSON
// but is reported the same way as unparsable text.
TEST_F(RunReportTest, AFileThatIsNotAReportSaysWhy) {
  const struct {
    const char* name;
    const char* text;
    const char* error;
  } cases[] = {
      {"garbage.json", "{ not json", "not valid JSON"},
      {"list.json", "[1, 2]", "not valid JSON"},
      {"nostart.json", R"({ "sensors": [] })", "no start time"},
      {"nolist.json", R"({ "started": "2026-12-01T08:00:00Z" })", "no sensor list"},
      {"outcome.json", R"({ "started": "2026-12-01T08:00:00Z", "sensors": [ { "id": "a", "outcome": "exploded" } ] })",
       "unknown outcome for sensor a"},
      {"kind.json", R"({ "started": "2026-12-01T08:00:00Z", "sensors": [ { "id": 7, "outcome": "failed" } ] })",
       "a field of the wrong kind"},
  };
  for (const auto& c : cases) {
    const std::string path = write(c.name, c.text);
    const auto read = tolvane::readRunReport(path);
    EXPECT_FALSE(read.report) << c.name;
    EXPECT_EQ(read.error, path + ": " + c.error);
  }
  // A directory passed as the report path fails with its own message, not a parse error.
  EXPECT_EQ(tolvane::readRunReport(dir).error, dir + ": not a report file");
}

// One form for "no warning": null, and a warning's text never repeats the
// "WARNING:" that the lines put before it. Reports of the old form (an empty
// text, or one starting with "WARNING:") are still read, and written anew in
// the new form.
TEST_F(RunReportTest, AWarningIsNullWhenThereIsNoneAndNeverStartsWithWarning) {
  // An Unchanged check names the sensor and the version it still has, with no "WARNING:" prefix.
  tolvane::VersionCheck unchanged;
  unchanged.result = tolvane::VersionCheckResult::Unchanged;
  unchanged.version = "2.4.1";
  const std::string warning = tolvane::versionWarning(unchanged, "a");
  EXPECT_EQ(warning, "firmware version of sensor a did not change after the update (still 2.4.1)");

  const std::string path = write("old.json", R"json({ "started": "2026-12-01T08:00:00Z", "sensors": [
    { "id": "a", "outcome": "completed", "warning": "WARNING: firmware version of sensor a did not change after the update (still 2.4.1)" },
    { "id": "b", "outcome": "completed", "warning": "" },
    { "id": "c", "outcome": "completed", "warning": null },
    { "id": "d", "outcome": "completed" } ] })json");
  // The four sensors hold the old prefixed text, an empty text, null, and no field at all. Only
  // the first keeps a warning, with the prefix stripped; the other three all read back as "".
  const auto read = tolvane::readRunReport(path);
  ASSERT_TRUE(read.report) << read.error;
  ASSERT_EQ(read.report->sensors.size(), 4u);
  EXPECT_EQ(read.report->sensors[0].warning, warning);
  for (std::size_t i = 1; i < 4; ++i) EXPECT_EQ(read.report->sensors[i].warning, "") << i;

  tolvane::RunReport rewritten = *read.report;
  // The prefix is put back only in memory. reportJson strips it when writing, and sensor 2's empty
  // warning is written as null.
  rewritten.sensors[1].warning = "WARNING: not read back";  // as an older store holds it
  const auto doc = nlohmann::json::parse(tolvane::reportJson(rewritten));
  EXPECT_EQ(doc["sensors"][0]["warning"], warning);
  EXPECT_EQ(doc["sensors"][1]["warning"], "not read back");
  EXPECT_TRUE(doc["sensors"][2]["warning"].is_null());
  // The CSV output also never contains the prefix, for any sensor.
  EXPECT_EQ(tolvane::reportCsv(rewritten).find("WARNING"), std::string::npos);
}

// CSV cells from outside texts: a spreadsheet never runs one as a formula,
// and no control character (bidi controls included) is written raw.
TEST(CsvField, FormulasAreDefusedAndControlsMadeVisible) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"s1", "s1"},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"=HYPERLINK(\"http://x\")", "\"'=HYPERLINK(\"\"http://x\"\")\""},
      {"+1", "\"'+1\""},
      {"-2+3", "\"'-2+3\""},
      {"@SUM(A1)", "\"'@SUM(A1)\""},
      {"a\x1b[31mred", "a\\x1B[31mred"},
      {"two\nlines", "two\\nlines"},
      {"s\xe2\x80\xae" "1", "s\\u202E1"},       // RIGHT-TO-LEFT OVERRIDE
      {"s\xe2\x81\xa6x", "s\\u2066x"},       // LEFT-TO-RIGHT ISOLATE
      {"c1\xc2\x9b", "c1\\u009B"},            // C1 control sequence introducer
      {"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},  // plain UTF-8 stays
  };
  for (const auto& [text, cell] : cases) EXPECT_EQ(tolvane::csvField(text), cell) << text;
}

}  // namespace
