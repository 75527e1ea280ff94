// Fleet runs from the command line: several sensors at once, a canary, a
// failure budget, re-running what did not complete, a target version, a file
// that changes mid-run, and runs killed at random moments.
#include <signal.h>

#include <random>
#include <thread>

#include "cli_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

// Quick updates: three reports at the shortest poll interval.
const char* kQuick = R"("update": { "progressSequence": [20, 60, 100], "rebootMs": 0, "newVersion": "2.5.0" })";
// Every test that needs a sensor to fail uses this update, and the tests expect its reason as
// "progress status 100 (ERROR) after 0 %".
const char* kFails = R"("update": { "progressSequence": [50], "failAtPercent": 40, "failStatus": 100 })";

// One sensor entry for fleetScenario. The update and extra strings are raw JSON fragments that are
// spliced into the scenario text unchanged.
struct FleetSensorSpec {
  std::string id;
  std::string update;  // the "update" member, or empty
  // Appended directly after the update member with no separator, so a non-empty value must bring
  // its own leading comma, as the firmwareVersion fragments below do.
  std::string extra;   // further members
};

// Builds the simulator scenario by string concatenation. Every sensor gets serial "SN-" plus its
// id and sensorType 305. For example, {"s1", kQuick, ""} becomes { "id": "s1", "serial": "SN-s1",
// "sensorType": 305, "update": {...}}. An empty vector yields { "sensors": [] }.
std::string fleetScenario(const std::vector<FleetSensorSpec>& sensors) {
  std::string text = R"({ "sensors": [)";
  for (std::size_t i = 0; i < sensors.size(); ++i) {
    const auto& s = sensors[i];
    // A comma goes before every entry except the first, which keeps the array valid JSON. An empty
    // update adds no member, so the entry carries only id, serial and type.
    text += std::string(i ? "," : "") + R"({ "id": ")" + s.id + R"(", "serial": "SN-)" + s.id +
            R"(", "sensorType": 305)" + (s.update.empty() ? "" : ", " + s.update) + s.extra + "}";
  }
  return text + "] }";
}

// Ids run from s1 to s<count>, all with the quick update. A count of 0 or less gives an empty
// fleet.
std::vector<FleetSensorSpec> quickFleet(int count) {
  std::vector<FleetSensorSpec> fleet;
  for (int i = 1; i <= count; ++i) fleet.push_back({"s" + std::to_string(i), kQuick, ""});
  return fleet;
}

std::vector<std::string> idsOf(const std::vector<FleetSensorSpec>& fleet) {
  std::vector<std::string> ids;
  for (const auto& s : fleet) ids.push_back(s.id);
  return ids;
}

// Fixture for fleet runs driven through the CLI. Scenario, trace, run and callIndex all come from
// CliTest.
class FleetRunTest : public CliTest {
 protected:
  // Puts the firmware file and short timings ahead of the caller's options. For example,
  // update({"--all"}) runs "update g2File --poll-interval 0.3 --version-check-timeout 3 --all".
  // args is taken by value, so the caller's vector is left as it was.
  CliResult update(std::vector<std::string> args) {
    args.insert(args.begin(), {"update", g2File, "--poll-interval", "0.3", "--version-check-timeout", "3"});
    return run(args);
  }
  // Indexes a report's sensors by id so tests need not depend on their order. A repeated id keeps
  // the last entry. A missing id makes the later .at() throw, which fails the test.
  static std::map<std::string, json> byId(const json& report) {
    std::map<std::string, json> sensors;
    for (const auto& s : report["sensors"]) sensors[s["id"].get<std::string>()] = s;
    return sensors;
  }
};

// Each pass uses the same ten quick sensors, so the peak of updates at once equals the cap
// exactly. That proves the cap is never exceeded and is also reached.
TEST_F(FleetRunTest, NeverMoreUpdatesAtOnceThanAskedAndTheCapIsReached) {
  for (const int parallel : {1, 3, 8}) {
    SCOPED_TRACE("--parallel " + std::to_string(parallel));
    // Clears the library trace so the peak counts only this pass's calls, not the previous cap's.
    std::filesystem::remove(trace);
    const auto fleet = quickFleet(10);
    scenario(fleetScenario(fleet));
    const CliResult r = update({"--all", "--parallel", std::to_string(parallel), "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    const json report = json::parse(r.out);
    EXPECT_EQ(report["parallel"], parallel);
    for (const auto& s : report["sensors"]) EXPECT_EQ(s["outcome"], "completed") << s.dump();
    // With 10 sensors, every cap tried (1, 3, 8) is at most 10. A peak below the cap would mean
    // slots were left idle.
    EXPECT_EQ(mostUpdatesAtOnce(idsOf(fleet)), parallel);
  }
}

TEST_F(FleetRunTest, RefusedStartsOfOneSensorDoNotHoldUpTheOthers) {
  auto fleet = quickFleet(3);
  // s1 refuses all three start attempts while the other two sensors have the normal quick update.
  fleet[0].update = R"("update": { "refuseStarts": 3 })";
  scenario(fleetScenario(fleet));
  const CliResult r = update({"--all", "--parallel", "2", "--json"});
  // Exit status 1 here follows from one sensor not completing; the other two complete.
  EXPECT_EQ(r.status, 1) << r.err;
  const auto sensors = byId(json::parse(r.out));
  EXPECT_EQ(sensors.at("s1")["outcome"], "start refused");
  EXPECT_EQ(sensors.at("s1")["reason"], "3 start attempts refused");
  // s2 runs its whole update during s1's two 1-second waits.
  EXPECT_LT(callIndex("_GetFirmwareUpdateProgress", "s2", true), callIndex("_UpdateFirmware", "s3"))
      << "s3 waited for s2, not for s1";
  // s3 got a slot while s1 was still retrying, so s1's refusals did not hold that slot.
  EXPECT_LT(callIndex("_UpdateFirmware", "s3"), callIndex("_UpdateFirmware", "s1", true))
      << "s3 started before s1's last attempt";
}

// With --canary 2, s1 and s2 go first, and the failure of s2 alone must block the rest even though
// --parallel 4 would allow all four.
TEST_F(FleetRunTest, AFailingCanaryStartsNothingElse) {
  auto fleet = quickFleet(4);
  fleet[1].update = kFails;
  scenario(fleetScenario(fleet));
  const CliResult r = update({"--all", "--parallel", "4", "--canary", "2", "--json"});
  EXPECT_EQ(r.status, 1) << r.err;
  const auto sensors = byId(json::parse(r.out));
  EXPECT_EQ(sensors.at("s1")["outcome"], "completed");
  EXPECT_EQ(sensors.at("s2")["outcome"], "failed");
  EXPECT_EQ(sensors.at("s2")["reason"], "progress status 100 (ERROR) after 0 %");
  for (const char* id : {"s3", "s4"}) {
    EXPECT_EQ(sensors.at(id)["outcome"], "not started");
    EXPECT_EQ(sensors.at(id)["reason"], "the canary (s2) failed: progress status 100 (ERROR) after 0 %");
    // A callIndex of -1 is how these tests assert that the library was never asked to flash the
    // sensor.
    EXPECT_EQ(callIndex("_UpdateFirmware", id), -1) << id;
  }
  EXPECT_NE(r.err.find("Canary failed: no further sensor is started"), std::string::npos) << r.err;
}

// Both canaries must have their version read back before either of the other sensors starts.
TEST_F(FleetRunTest, APassingCanaryIsReadBackBeforeTheOthersStart) {
  const auto fleet = quickFleet(4);
  scenario(fleetScenario(fleet));
  const CliResult r = update({"--all", "--parallel", "4", "--canary", "2"});
  EXPECT_EQ(r.status, 0) << r.err;
  // If either later sensor never started, its -1 makes the minimum -1 and the checks below fail.
  const long firstOther = std::min(callIndex("_UpdateFirmware", "s3"), callIndex("_UpdateFirmware", "s4"));
  for (const char* id : {"s1", "s2"}) {
    EXPECT_LT(callIndex("_GetDeviceVersion", id, true), firstOther) << id;
  }
  EXPECT_NE(r.out.find("Canary passed: starting the other sensors"), std::string::npos) << r.out;
  // Once the canary passes, the two remaining sensors run side by side under --parallel 4.
  EXPECT_EQ(mostUpdatesAtOnce({"s3", "s4"}), 2);
}

TEST_F(FleetRunTest, SpentBudgetStartsNoFurtherSensorAndTheRunningOnesFinish) {
  // Two at once: "long" runs while bad1 fails, bad2 takes its place and
  // fails too, whatever the timing.
  std::vector<FleetSensorSpec> fleet{
      {"bad1", kFails, ""},
      {"long", R"("update": { "progressSequence": [10, 20, 30, 40, 100], "rebootMs": 0, "newVersion": "2.5.0" })", ""},
      {"bad2", kFails, ""},
      {"wait1", kQuick, ""},
      {"wait2", kQuick, ""},
  };
  scenario(fleetScenario(fleet));
  // At two at once, bad1 and bad2 are the two failures that spend a budget of 2, while long is
  // still running.
  const CliResult r = update({"--all", "--parallel", "2", "--max-failures", "2", "--json"});
  EXPECT_EQ(r.status, 1) << r.err;
  const auto sensors = byId(json::parse(r.out));
  EXPECT_EQ(sensors.at("bad1")["outcome"], "failed");
  EXPECT_EQ(sensors.at("bad2")["outcome"], "failed");
  // The budget only stops new starts; it does not cut short an update already under way.
  EXPECT_EQ(sensors.at("long")["outcome"], "completed") << "an update under way finishes";
  for (const char* id : {"wait1", "wait2"}) {
    EXPECT_EQ(sensors.at(id)["outcome"], "not started");
    EXPECT_EQ(sensors.at(id)["reason"], "failure budget spent");
    EXPECT_EQ(callIndex("_UpdateFirmware", id), -1) << id;
  }
}

TEST_F(FleetRunTest, RetryTakesWhatDidNotCompleteAndNamesWhatIsGone) {
  std::vector<FleetSensorSpec> fleet{{"ok", kQuick, ""}, {"bad", kFails, ""}, {"gone", kFails, ""}};
  scenario(fleetScenario(fleet));
  const CliResult first = update({"--all", "--parallel", "3"});
  ASSERT_EQ(first.status, 1) << first.err;
  // The first run writes exactly one JSON report. Copying it to first-run.json keeps it apart from
  // whatever the retry writes.
  const auto firstReport = reports(".json");
  ASSERT_EQ(firstReport.size(), 1u);
  const std::string kept = home + "/first-run.json";
  std::filesystem::copy_file(firstReport.front(), kept);

  // Now "bad" works and "gone" has left the network.
  fleet = {{"ok", kQuick, ""}, {"bad", kQuick, ""}};
  scenario(fleetScenario(fleet));
  // Clearing the trace makes the -1 check on "ok" below speak only for the retry.
  std::filesystem::remove(trace);
  // No firmware file: the report's.
  const CliResult again = run({"update", "--retry", kept, "--poll-interval", "0.3", "--json"});
  // Status 3 comes from a sensor that could not be tried, not from a failure.
  EXPECT_EQ(again.status, 3) << "a sensor no longer found could not be tried\n" << again.err;
  const json report = json::parse(again.out);
  EXPECT_EQ(report["firmwareFile"], g2File);
  const auto sensors = byId(report);
  // Exactly two entries: "ok" completed in the first run, so the retry leaves it out of its
  // report.
  ASSERT_EQ(sensors.size(), 2u) << report.dump(2);
  EXPECT_EQ(sensors.at("bad")["outcome"], "completed");
  EXPECT_EQ(sensors.at("gone")["outcome"], "not found");
  EXPECT_EQ(sensors.at("gone")["reason"], "no longer on the network");
  EXPECT_EQ(callIndex("_UpdateFirmware", "ok"), -1) << "it had completed";
}

// A retry keeps the retried run's limits unless given again, and its canary
// is not the sensor that failed: that one would hold back every other again.
TEST_F(FleetRunTest, ARetryKeepsTheRunsLimitsAndTakesACanaryThatDidNotFail) {
  auto fleet = quickFleet(4);
  fleet[0].update = kFails;
  scenario(fleetScenario(fleet));
  // s1 is the canary and fails, so s2 to s4 are never started and the limits are recorded for the
  // retry.
  const CliResult first = update({"--all", "--parallel", "2", "--canary", "1", "--max-failures", "3"});
  ASSERT_EQ(first.status, 1) << first.err;
  EXPECT_NE(first.out.find("s2: not started (the canary (s1) failed: progress status 100 (ERROR) after 0 %)"),
            std::string::npos)
      << first.out;
  EXPECT_NE(first.out.find("To retry the sensors that did not complete: tolvane-cli update --retry 1 (it keeps "
                           "this run's 2 at once, canary 1, failure budget 3; an option given again replaces one)"),
            std::string::npos)
      << first.out;

  // A dry run of the retry shows the limits it would use without flashing anything.
  const json kept = json::parse(run({"update", "--retry", "1", "--dry-run", "--json"}).out);
  EXPECT_EQ(kept["parallel"], 2);
  EXPECT_EQ(kept["canary"], 1);
  EXPECT_EQ(kept["maxFailures"], 3);
  // Giving --canary again replaces only that limit; the failure budget of 3 is still kept.
  const json given = json::parse(run({"update", "--retry", "1", "--dry-run", "--json", "--canary", "0"}).out);
  EXPECT_EQ(given["canary"], 0);
  EXPECT_EQ(given["maxFailures"], 3);

  std::filesystem::remove(trace);
  // No limits are given here, so the kept ones apply: 2 at once, one canary and a budget of 3.
  const CliResult again = run({"update", "--retry", "1", "--poll-interval", "0.3", "--version-check-timeout", "3",
                               "--json"});
  EXPECT_EQ(again.status, 1) << again.err;
  const auto sensors = byId(json::parse(again.out));
  for (const char* id : {"s2", "s3", "s4"}) EXPECT_EQ(sensors.at(id)["outcome"], "completed") << id;
  EXPECT_EQ(sensors.at("s1")["outcome"], "failed");
  // s2 starts first, so it was taken as the canary in place of the failed s1.
  EXPECT_LT(callIndex("_UpdateFirmware", "s2"), callIndex("_UpdateFirmware", "s1"));
}

// The retry command names a store that is not the default one, quoted for a
// shell, in the summary and in the JSON alike; the retry keeps reinstalls.
TEST_F(FleetRunTest, ARetryNamesItsStoreAndKeepsReinstalls) {
  // Both sensors already report 2.5.0, so s1 can only be flashed as a reinstall.
  scenario(fleetScenario({{"s1", kFails, R"(, "firmwareVersion": "2.5.0")"},
                          {"s2", kQuick, R"(, "firmwareVersion": "2.5.0")"}}));
  // The apostrophe in the path makes the expected retry command need shell quoting.
  const std::string store = home + "/plant's store.db";
  // The usual POSIX quoting: close the single quote, write an escaped apostrophe, then reopen the
  // quote.
  const std::string command = "tolvane-cli --store '" + home + "/plant'\\''s store.db' update --retry 1";
  const CliResult first = update({"--all", "--store", store, "--file-version", "2.5.0", "--allow-reinstall", "--json"});
  ASSERT_EQ(first.status, 1) << first.err;
  const json report = json::parse(first.out);
  EXPECT_EQ(report["retryCommand"], command);
  EXPECT_EQ(report["policy"]["allowReinstall"], true);
  EXPECT_NE(first.err.find("To retry the sensors that did not complete: " + command +
                           " (it keeps this run's reinstall allowed; an option given again replaces one)"),
            std::string::npos)
      << first.err;
  // The store as $TOLVANE_STORE names it is not the default one either.
  auto byEnvironment = env();
  // The store is named through TOLVANE_STORE instead of --store; the report must still give the
  // same explicit command.
  byEnvironment["TOLVANE_STORE"] = store;
  const json stored = json::parse(runCli({"report", "1", "--json"}, byEnvironment).out);
  EXPECT_EQ(stored["retryCommand"], command);

  // Without the run's --allow-reinstall, s1 would be left out as already at 2.5.0.
  const auto retried = byId(json::parse(run({"--store", store, "update", "--retry", "1", "--dry-run", "--json"}).out));
  EXPECT_EQ(retried.at("s1")["plan"], "planned");
  EXPECT_EQ(retried.at("s1")["class"], "reinstall");
  // s2 completed in run 1, so the retry does not choose it.
  EXPECT_EQ(retried.at("s2")["plan"], "notChosen");
  const auto refused = byId(json::parse(
      run({"--store", store, "update", "--retry", "1", "--dry-run", "--json", "--allow-reinstall=false"}).out));
  EXPECT_EQ(refused.at("s1")["plan"], "leftOut");
  EXPECT_EQ(refused.at("s1")["class"], "up to date");

  // The default store goes unnamed.
  const CliResult plain = update({"--all", "--file-version", "2.5.0", "--allow-reinstall", "--json"});
  EXPECT_EQ(json::parse(plain.out)["retryCommand"], "tolvane-cli update --retry 1");
}

TEST_F(FleetRunTest, TargetVersionLeavesOutSensorsAtItAndJudgesTheReadBack) {
  std::vector<FleetSensorSpec> fleet{
      {"there", "", R"(, "firmwareVersion": "2.5.0")"},
      {"good", kQuick, ""},
      {"odd", R"("update": { "progressSequence": [100], "rebootMs": 0, "newVersion": "2.4.9" })", ""},
  };
  // "there" has no update member and already runs 2.5.0. "odd" completes flashing but reports
  // 2.4.9.
  scenario(fleetScenario(fleet));
  const CliResult r = update({"--all", "--target-version", "2.5.0", "--json"});
  // Status 1 comes from "odd"; being up to date does not count against the run.
  EXPECT_EQ(r.status, 1) << r.err;
  const json report = json::parse(r.out);
  EXPECT_EQ(report["targetVersion"], "2.5.0");
  const auto sensors = byId(report);
  EXPECT_EQ(sensors.at("there")["outcome"], "up to date");
  EXPECT_EQ(sensors.at("there")["reason"], "already at 2.5.0");
  EXPECT_EQ(callIndex("_UpdateFirmware", "there"), -1);
  EXPECT_EQ(sensors.at("good")["outcome"], "completed");
  EXPECT_EQ(sensors.at("odd")["outcome"], "wrong version");
  EXPECT_EQ(sensors.at("odd")["reason"], "version 2.4.9 read back, expected 2.5.0");
  EXPECT_EQ(sensors.at("odd")["firmwareAfter"], "2.4.9");
}

TEST_F(FleetRunTest, FirmwareFileChangedMidRunStartsNoFurtherSensor) {
  std::vector<FleetSensorSpec> fleet{
      {"first", R"("update": { "progressSequence": [30, 60, 100], "rebootMs": 0, "newVersion": "2.5.0" })", ""},
      {"second", kQuick, ""},
      {"third", kQuick, ""},
  };
  scenario(fleetScenario(fleet));
  // Runs the CLI as a separate process so the test can change the file while the run is under way.
  CliProcess cli({"update", g2File, "--all", "--poll-interval", "0.3"}, env());
  // The 20-second deadline keeps the test from hanging if the progress line never appears.
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  // Polls the output every 20 ms until "first" has reported 30%, so the file changes while its
  // update is under way.
  while (cli.outSoFar().find("first: 30%") == std::string::npos && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Overwrites fw.bin with different content while the run is under way.
  writeFile("fw.bin", "QUARN-SIM-FIRMWARE family=G2 version=6.6.6\n");
  const CliResult r = cli.wait();
  EXPECT_EQ(r.status, 1) << r.err;
  const auto sensors = byId(onlyReport());
  // The sensor already being flashed finishes; only new starts are refused.
  EXPECT_EQ(sensors.at("first")["outcome"], "completed");
  for (const char* id : {"second", "third"}) {
    EXPECT_EQ(sensors.at(id)["outcome"], "file changed");
    EXPECT_EQ(callIndex("_UpdateFirmware", id), -1) << id;
  }
  EXPECT_NE(r.err.find("ERROR: firmware file " + g2File + " changed or vanished during the run; "
                       "no further sensor is started"),
            std::string::npos)
      << r.err;
}

// Runs killed at random moments: every sensor the library was asked to
// flash is recorded at least as starting (a cut-off run reports it as
// abandoned, never as not started), the next start names the run once, a
// sensor that was under way stays held, and a retry by run number takes it.
TEST_F(FleetRunTest, KilledRunsRecordEverySensorTheLibraryWasAskedToFlash) {
  // Twenty quick sensors four at a time: no run can finish within the 1.5-second limit on kill
  // times.
  scenario(fleetScenario(quickFleet(20)));
  // A fixed seed makes the kill moments the same on every run of the test.
  std::mt19937 random(20261217);
  std::uniform_int_distribution<int> killAfterMs(150, 1500);
  for (int number = 1; number <= 4; ++number) {
    SCOPED_TRACE("run " + std::to_string(number));
    // Each run's trace stands alone, so the check at the end of the loop sees only that run's
    // flash calls.
    std::filesystem::remove(trace);
    {
      CliProcess cli({"update", g2File, "--all", "--parallel", "4", "--poll-interval", "0.3"}, env());
      std::this_thread::sleep_for(std::chrono::milliseconds(killAfterMs(random)));
      // SIGKILL cannot be caught, so the CLI gets no chance to record anything at the moment of
      // death.
      ASSERT_EQ(kill(cli.pid(), SIGKILL), 0);
      // The test expects the fixture to report a killed process as status -1.
      EXPECT_EQ(cli.wait().status, -1);
    }
    const CliResult listed = run({"runs", "--json"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    const std::string named = "update run " + std::to_string(number) + " (";
    EXPECT_NE(listed.err.find(named), std::string::npos) << listed.err;
    // The second listing must not repeat the notice: the cut-off run is named only once.
    EXPECT_EQ(run({"runs"}).err.find(named), std::string::npos) << "named once only";

    const CliResult exported = run({"report", std::to_string(number)});
    ASSERT_EQ(exported.status, 0) << exported.err;
    const auto sensors = byId(json::parse(exported.out));
    EXPECT_EQ(json::parse(exported.out)["state"], "cut off");
    for (const auto& [id, entry] : sensors) {
      // Sensors the library was never asked to flash may still be recorded as not started.
      if (callIndex("_UpdateFirmware", id) < 0) continue;
      EXPECT_NE(entry["outcome"], "not started") << id << " was asked to flash: " << entry.dump();
    }
  }
  // Retries run 4, the last killed run, with the same parallelism and timings.
  const CliResult retried = run({"update", "--retry", "4", "--parallel", "4", "--poll-interval", "0.3",
                                 "--version-check-timeout", "3", "--json"});
  ASSERT_FALSE(retried.out.empty()) << retried.err;
  // What run 4 held passes over to its retry; what earlier cut-off runs
  // hold stays held by them.
  for (const auto& [id, entry] : byId(json::parse(retried.out))) {
    // A held sensor must be held by an earlier cut-off run, never by run 4, whose sensors pass to
    // this retry.
    if (entry["outcome"] == "held") {
      EXPECT_EQ(entry["reason"].get<std::string>().find("held by run 4 "), std::string::npos) << id;
    } else {
      EXPECT_EQ(entry["outcome"], "completed") << id << ": " << entry.dump();
    }
  }
}

}  // namespace
