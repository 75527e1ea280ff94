// What the command line makes of a run, without running one: the outcome
// lines and which run lines they stand in for, the summary and its retry
// command, the live line, and the exit status of each mix of outcomes.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cli/exit_status.h"
#include "cli/outcome_lines.h"
#include "cli/run_exit_status.h"
#include "cli/run_summary.h"
#include "cli/status_line.h"
#include "run_plan.h"
#include "update_rules.h"

namespace tolvane::cli {
namespace {

// Builds a sensor entry that starts at 2.4.1. Only a Completed entry gets firmwareAfter 2.5.0;
// every other outcome leaves it unset, and the outcome line texts below depend on that.
SensorRunEntry entry(const std::string& id, SensorOutcome outcome, const std::string& reason = "") {
  SensorRunEntry e;
  e.id = id;
  e.outcome = outcome;
  e.reason = reason;
  e.firmwareBefore = "2.4.1";
  if (outcome == SensorOutcome::Completed) e.firmwareAfter = "2.5.0";
  return e;
}

// The statuses rank from highest to lowest as: store failure, interrupted, some failed, some not
// tried, all completed. UpToDate counts as done. NotStarted counts as a failure when its reason is
// a canary or a spent budget. An empty sensor list counts as not tried.
TEST(RunExitStatus, EachMixOfOutcomesHasOneStatusHighestFirst) {
  using O = SensorOutcome;
  // One row per mix: the sensors' outcomes, the two run-wide flags, and the status expected from
  // them.
  struct Case {
    const char* what;
    std::vector<SensorRunEntry> sensors;
    bool interrupted;
    bool storeFailed;
    int status;
  };
  // The same completed entry sits beside each single problem, to show that a completed sensor does
  // not lift the status.
  const auto done = entry("a", O::Completed);
  const std::vector<Case> cases{
      {"all completed", {done, entry("b", O::UpToDate, "already at 2.5.0")}, false, false, EXIT_ALL_COMPLETED},
      {"failed", {done, entry("b", O::Failed, "progress status 100 (ERROR) after 40 %")}, false, false, EXIT_SOME_FAILED},
      {"timeout", {entry("b", O::TimedOut)}, false, false, EXIT_SOME_FAILED},
      {"stalled", {entry("b", O::Stalled)}, false, false, EXIT_SOME_FAILED},
      {"start refused", {entry("b", O::StartRefused)}, false, false, EXIT_SOME_FAILED},
      {"wrong version", {entry("b", O::WrongVersion)}, false, false, EXIT_SOME_FAILED},
      {"file changed", {entry("b", O::FileChanged)}, false, false, EXIT_SOME_FAILED},
      {"abandoned", {entry("b", O::Abandoned)}, false, false, EXIT_SOME_FAILED},
      {"canary failed", {entry("b", O::NotStarted, "canary failed")}, false, false, EXIT_SOME_FAILED},
      {"budget spent", {entry("b", O::NotStarted, "failure budget spent")}, false, false, EXIT_SOME_FAILED},
      {"not connected", {done, entry("b", O::NotConnected, "not connected")}, false, false, EXIT_SOME_NOT_TRIED},
      {"not found", {entry("b", O::NotFound, "no longer on the network")}, false, false, EXIT_SOME_NOT_TRIED},
      {"held", {entry("b", O::Held, "held by run 3")}, false, false, EXIT_SOME_NOT_TRIED},
      {"family does not fit", {entry("b", O::WrongFamily)}, false, false, EXIT_SOME_NOT_TRIED},
      {"shared ID", {entry("b", O::IdNotUnique, ID_NOT_UNIQUE)}, false, false, EXIT_SOME_NOT_TRIED},
      {"no sensor at all", {}, false, false, EXIT_SOME_NOT_TRIED},
      {"a failure outranks the untried",
       {entry("b", O::NotConnected), entry("c", O::Failed)}, false, false, EXIT_SOME_FAILED},
      {"interrupted outranks a failure", {entry("b", O::Failed), entry("c", O::NotStarted, "interrupted")}, true,
       false, EXIT_INTERRUPTED},
      {"the store outranks everything", {entry("b", O::Failed)}, true, true, EXIT_USAGE_OR_SETUP},
  };
  // Each row's label goes into the failure message, so a broken row names itself.
  for (const auto& c : cases) {
    EXPECT_EQ(updateExitStatus(c.sensors, c.interrupted, c.storeFailed), c.status) << c.what;
  }
}

// The run's lines about one sensor are known by their form, whatever its ID
// holds; lines about the whole run never are.
TEST(SensorLineKindTest, TheRunsLinesAboutOneSensorAreKnownWhateverTheId) {
  // The IDs hold a comma, a slash and even a whole run-level phrase ("left out:"), so
  // classification must come from the line's own form and not from the ID.
  for (const std::string id : {"s1", "zq-2700-0050", "odd, attempt 9/3", "Sensor x left out: y"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(sensorLineKind(startingUpdateLine(id)), SensorLineKind::Start);
    // A start that failed after 3 attempts still counts as a start line, not as an outcome.
    EXPECT_EQ(sensorLineKind(startFailedLine(id, 3)), SensorLineKind::Start);
    EXPECT_EQ(sensorLineKind(reportOutcomeLine(ReportOutcome::Completed, id)), SensorLineKind::Outcome);
    EXPECT_EQ(sensorLineKind(reportOutcomeLine(ReportOutcome::Failed, id)), SensorLineKind::Outcome);
    EXPECT_EQ(sensorLineKind(reportOutcomeLine(ReportOutcome::TimedOut, id)), SensorLineKind::Outcome);
    EXPECT_EQ(sensorLineKind(notFoundLine(id)), SensorLineKind::Outcome);
    EXPECT_EQ(sensorLineKind(stalledLine(id, std::chrono::seconds(600))), SensorLineKind::Outcome);
    // These three lines are written out by hand to match forms that are not built by the helpers
    // called above.
    EXPECT_EQ(sensorLineKind("Sensor " + id + " left out: held by run 12 (ana, started at 2026-12-17T09:12:00Z)"),
              SensorLineKind::Outcome);
    EXPECT_EQ(sensorLineKind("ERROR: sensor " + id + " runs 2.4.9 after the update, not 2.5.0"),
              SensorLineKind::Outcome);
    EXPECT_EQ(sensorLineKind("WARNING: no answer from the sensor library for 30 s about sensor " + id +
                             "; giving up on it"),
              SensorLineKind::Outcome);
  }
  // Run-wide lines must all give None. That includes a start line whose ID is empty and the empty
  // string itself.
  for (const std::string line :
       {"Canary failed: no further sensor is started", "Canary passed: starting the other sensors",
        "Failure budget spent: 2 sensors did not complete; no further sensor is started",
        "ERROR: the sensor library stops answering; no further sensor is started",
        "ERROR: firmware file /tmp/fw.bin changed or vanished during the run; no further sensor is started",
        "WARNING: couldn't write the run report: disk full", "Starting firmware update for sensor with ID ",
        ""}) {
    EXPECT_EQ(sensorLineKind(line), SensorLineKind::None) << line;
  }
}

TEST(OutcomeLineTest, EachOutcomeWithItsReasonInWords) {
  auto done = entry("s1", SensorOutcome::Completed);
  EXPECT_EQ(outcomeLine(done), "s1: completed (firmware 2.4.1 -> 2.5.0)");
  // With a warning set and no version read back, the arrow ends in "not read back" and the warning
  // follows after a semicolon.
  done.warning = "firmware version of sensor s1 could not be read within 60 s";
  done.firmwareAfter.reset();
  EXPECT_EQ(outcomeLine(done),
            "s1: completed (firmware 2.4.1 -> not read back); WARNING: firmware version of sensor s1 could not "
            "be read within 60 s");
  EXPECT_EQ(outcomeLine(entry("s2", SensorOutcome::Failed, "progress status 2 (NOT_CONNECTED) after 0 %")),
            "s2: failed (progress status 2 (NOT_CONNECTED) after 0 %)");
  EXPECT_EQ(outcomeLine(entry("s3", SensorOutcome::StartRefused, "3 start attempts refused")),
            "s3: start refused (3 start attempts refused)");
  // A reason that only repeats the outcome is said once.
  EXPECT_EQ(outcomeLine(entry("s4", SensorOutcome::NotConnected, "not connected")), "s4: not connected");
  // An escape byte in the ID is written as \x1B, so the ID cannot drive the terminal.
  EXPECT_EQ(outcomeLine(entry("evil\x1b[2J", SensorOutcome::Failed, "x")), "evil\\x1B[2J: failed (x)");
  // Bidi and C1 controls and stray bytes, in the ID and in the reason.
  EXPECT_EQ(outcomeLine(entry("s\xe2\x80\xae" "6", SensorOutcome::Failed, "at\xc2\x9b" "2J \xff")),
            "s\\u202E6: failed (at\\u009B2J \\xFF)");
  // leftOutLine applies the same escaping, but says "left out" in place of the outcome word.
  EXPECT_EQ(leftOutLine(entry("s\xe2\x81\xa6" "7", SensorOutcome::UpToDate, "already at \xd8\x9c" "2")),
            "s\\u20667: left out (already at \\u061C2)");
  EXPECT_EQ(leftOutLine(entry("s5", SensorOutcome::UpToDate, "already at 2.5.0")), "s5: left out (already at 2.5.0)");
}

// The counts are 3 completed + 1 failed + 1 not connected + 1 wrong family, giving 6 sensors. Only
// the wrong-family sensor is flagged as beyond a retry.
TEST(RunSummaryTest, CountsEachUnfinishedSensorTheReportAndTheRetryCommand) {
  RunReport report;
  report.number = 12;
  for (int i = 0; i < 3; ++i) report.sensors.push_back(entry("ok" + std::to_string(i), SensorOutcome::Completed));
  report.sensors.push_back(entry("bad", SensorOutcome::Failed, "progress status 2 (NOT_CONNECTED) after 0 %"));
  report.sensors.push_back(entry("off", SensorOutcome::NotConnected, "not connected"));
  report.sensors.push_back(
      entry("g3", SensorOutcome::WrongFamily, "the firmware is for G2 sensors, this is a G3 sensor"));
  SummaryFacts facts;
  facts.reportPath = "/home/ana/reports/update-1.json";
  // An empty store path adds no --store option, as the retry-command test shows.
  facts.retryCommand = retryCommand("12", "");
  RunSettings settings;
  settings.parallel = 8;
  settings.canary = 2;
  settings.maxFailures = 5;
  settings.allowReinstall = true;  // kept, as the retried run's other settings are
  // The settings are turned into the parenthesis of the retry line: 8 at once, canary 2, budget 5,
  // reinstall allowed.
  facts.retrySettings = retrySettingsText(settings);
  EXPECT_EQ(runSummary(report, facts),
            (std::vector<std::string>{
                "Summary: 3 completed, 1 failed, 1 not connected, 1 family does not fit (6 sensors)",
                "Did not complete:",
                "  bad: failed (progress status 2 (NOT_CONNECTED) after 0 %)",
                "  off: not connected",
                "  g3: family does not fit (the firmware is for G2 sensors, this is a G3 sensor)",
                "Not for a retry, they need another file or a decision: g3 (family does not fit)",
                "Report: /home/ana/reports/update-1.json",
                "To retry the sensors that did not complete: tolvane-cli update --retry 12 (it keeps this run's 8 "
                "at once, canary 2, failure budget 5, reinstall allowed; an option given again replaces one)",
            }));

  // Only what a retry cannot change is left: no retry is suggested.
  RunReport settled;
  // Sensors 0 and 5 are one completed and one wrong family. Nothing a retry could fix is left, so
  // the summary ends at the Report line.
  settled.sensors = {report.sensors[0], report.sensors[5]};
  const auto lines = runSummary(settled, facts);
  EXPECT_EQ(lines.back(), "Report: /home/ana/reports/update-1.json");

  // Every sensor completed: nothing to retry.
  report.sensors.resize(3);
  EXPECT_EQ(runSummary(report, facts),
            (std::vector<std::string>{"Summary: 3 completed (3 sensors)", "Report: /home/ana/reports/update-1.json"}));

  // No sensor at all, and why.
  report.sensors.clear();
  // Fresh facts with no report path give no Report line. Only the nothing-fits reason follows the
  // count.
  SummaryFacts none;
  none.nothingFits = fitsNoneReason(G3, std::vector<Family>(199, G2));
  EXPECT_EQ(runSummary(report, none),
            (std::vector<std::string>{"Summary: no sensor (0 sensors)",
                                      "Nothing could be updated: the file is for G3; the 199 connected sensors are G2"}));
}

// Arguments from outside are put in single quotes when they hold a space or a shell-special
// character. An embedded quote becomes '\''. The empty string becomes ''. Plain letters, digits,
// dots, dashes and underscores stay bare. --store goes before the update subcommand.
TEST(RunSummaryTest, RetryCommandQuotesWhatCameFromOutside) {
  EXPECT_EQ(retryCommand("7", ""), "tolvane-cli update --retry 7");
  EXPECT_EQ(retryCommand("/srv/reports/update x.json", "/srv/tolvane/it's.db"),
            "tolvane-cli --store '/srv/tolvane/it'\\''s.db' update --retry '/srv/reports/update x.json'");
  EXPECT_EQ(shellQuote(""), "''");
  EXPECT_EQ(shellQuote("a;rm -rf ~"), "'a;rm -rf ~'");
  EXPECT_EQ(shellQuote("v2.5.0-rc_1"), "v2.5.0-rc_1");
}

// The wording shifts for one sensor, for none, and for several sensors of one family (there it
// gives the count).
TEST(RunSummaryTest, WhyAFileFitsNoSensor) {
  EXPECT_EQ(fitsNoneReason(G2, {G3}), "the file is for G2; the connected sensor is G3");
  EXPECT_EQ(fitsNoneReason(G2, {}), "the file is for G2; no sensor is connected");
  EXPECT_EQ(fitsNoneReason(G3, {G2, G2}), "the file is for G3; the 2 connected sensors are G2");
}

// The passed-by sensor with NOT_CHOSEN is not counted: 2 planned plus 1 not connected plus 1 not
// fitting make 4. The two planned NotStarted sensors read as "would be updated".
TEST(RunSummaryTest, DryRunCountsWhatWouldBeUpdatedAndWhatIsLeftOut) {
  RunPlan plan;
  plan.sensors.push_back(PlannedSensor{nullptr, entry("a", SensorOutcome::NotStarted), false});
  plan.sensors.push_back(PlannedSensor{nullptr, entry("b", SensorOutcome::NotStarted), false});
  plan.sensors.push_back(PlannedSensor{nullptr, entry("off", SensorOutcome::NotConnected, "not connected"), true});
  plan.notFitting.push_back(entry("g3", SensorOutcome::WrongFamily, "the firmware is for G2 sensors, this is a G3 sensor"));
  plan.passedBy.push_back(entry("other", SensorOutcome::NotStarted, NOT_CHOSEN));
  EXPECT_EQ(dryRunSummary(plan, std::nullopt),
            (std::vector<std::string>{"Dry run: 2 would be updated, 1 not connected, 1 family does not fit (4 sensors)"}));
}

TEST(StatusLineTest, TextTimeLeftAndWidth) {
  // 37 ended out of 200, with 8 flashing and 1 failed. At 95 s left the text reads "about 2 min
  // left".
  RunCounts tally{.total = 200, .ended = 37, .flashing = 8, .failed = 1};
  EXPECT_EQ(statusText(tally, std::chrono::seconds(95)), "37 of 200 done, 8 under way, 1 failed, about 2 min left");
  tally.notTried = 2;
  // Once the time left is unknown, that part is dropped. A non-zero notTried adds its own count. A
  // prefix is joined on with " | ".
  EXPECT_EQ(statusText(tally, std::nullopt, "s3 40%"), "s3 40% | 37 of 200 done, 8 under way, 1 failed, 2 not tried");
  // 30 ended in 60 s: 170 more take 340 s.
  EXPECT_EQ(timeLeft(170, 30, std::chrono::seconds(60)), std::chrono::seconds(340));
  // With nothing ended yet there is no rate, so no estimate.
  EXPECT_EQ(timeLeft(200, 0, std::chrono::seconds(60)), std::nullopt);
  // A width of 5 keeps only 4 columns of "abcdef".
  EXPECT_EQ(fitToWidth("abcdef", 5), "abcd");
  EXPECT_EQ(fitToWidth("abc", 80), "abc");
  // Two-byte characters are kept whole: four columns, eight bytes.
  EXPECT_EQ(fitToWidth("\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9", 5), "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9");
}

TEST(StatusLineTest, RedrawsNoMoreOftenThanItsIntervalAndErasesItself) {
  // A temporary file takes the place of the terminal, so the exact bytes written can be read back.
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  {
    // A one-hour interval makes sure the second show falls inside it and is skipped.
    StatusLine status(out, std::chrono::hours(1));
    status.show("1 of 2 done");
    status.show("2 of 2 done");  // too soon after the first
    EXPECT_EQ(status.draws(), 1u);
    // Erasing returns to the line start and clears to its end. The second erase writes nothing.
    status.erase();
    status.erase();  // once erased, nothing more to erase
  }
  // Reading starts only after the block closes, so whatever the destructor writes is counted too.
  // The expected bytes show it writes nothing after an erase.
  std::rewind(out);
  std::string written(256, '\0');
  // The buffer is cut back to the number of bytes fread actually returned.
  written.resize(std::fread(written.data(), 1, written.size(), out));
  std::fclose(out);
  // The one draw is a carriage return, the text, then clear-to-end-of-line; the one erase follows
  // it.
  EXPECT_EQ(written, "\r1 of 2 done\033[K\r\033[K");
}

}  // namespace
}  // namespace tolvane::cli
