// Fleet runs that are safe to interrupt and to repeat, run as processes:
// two runs on the same sensors, a retry of a live run, a dropped session, a
// closed pipe, a store that cannot be opened, a library that stops
// answering, two runs started at once, and what --retry and --report refuse.
#include <signal.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <thread>

#include "cli_fixture.h"
#include "../workflow/store/store_test_support.h"

namespace {

using Clock = std::chrono::steady_clock;

// Updates that take a while: 10 % every poll, at 0.3 s.
const char* kSlow = R"("update": { "progressSequence": [10, 20, 30, 40, 50, 60, 70, 80, 90, 100], "rebootMs": 0 })";
// Updates that outlast two more runs of the program, also in a sanitizer
// build on a busy machine: 2 % every poll, 15 s at 0.3 s.
const std::string kLong = [] {
  std::string steps;
  for (int percent = 2; percent <= 100; percent += 2) steps += (steps.empty() ? "" : ", ") + std::to_string(percent);
  return R"("update": { "progressSequence": [)" + steps + R"(], "rebootMs": 0 })";
}();
const char* kQuick = R"("update": { "progressSequence": [50, 100], "rebootMs": 0, "newVersion": "2.5.0" })";

std::string fleet(int count, const char* update) {
  std::string text = R"({ "sensors": [)";
  for (int i = 1; i <= count; ++i) {
    text += std::string(i > 1 ? "," : "") + R"({ "id": "s)" + std::to_string(i) + R"(", "serial": "SN-)" +
            std::to_string(i) + R"(", "sensorType": 305, )" + update + "}";
  }
  return text + "] }";
}

class StoreRunTest : public CliTest {
 protected:
  std::vector<std::string> updateArgs(std::vector<std::string> more) const {
    std::vector<std::string> args{"update", g2File, "--poll-interval", "0.3", "--version-check-timeout", "3"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }
  static bool waitFor(const CliProcess& cli, const std::string& text) {
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (cli.outSoFar().find(text) == std::string::npos) {
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }
  int starts(const std::string& id) const {
    int n = 0;
    for (const auto& line : traceLines()) n += isCall(line, "_UpdateFirmware", id) ? 1 : 0;
    return n;
  }
  static std::map<std::string, json> byId(const std::string& out) {
    std::map<std::string, json> sensors;
    const json report = json::parse(out);
    for (const auto& s : report["sensors"]) sensors[s["id"].get<std::string>()] = s;
    return sensors;
  }
};

// The second run leaves out what the first holds, and says by whom; a retry
// of the first while it goes on is refused.
TEST_F(StoreRunTest, ASecondRunLeavesOutTheSensorsALiveRunHolds) {
  scenario(fleet(2, kLong.c_str()));
  // -v: percentages line by line, also with several sensors at once.
  CliProcess first(updateArgs({"-v", "--all", "--parallel", "2"}), env());
  ASSERT_TRUE(waitFor(first, "s2: 10%")) << first.outSoFar();

  const CliResult second = run(updateArgs({"--all", "--json"}));
  EXPECT_EQ(second.status, 3) << "held sensors could not be tried\n" << second.err;
  for (const auto& [id, entry] : byId(second.out)) {
    EXPECT_EQ(entry["outcome"], "held") << id;
    EXPECT_EQ(entry["reason"].get<std::string>().rfind("held by run 1 (", 0), 0u) << entry.dump();
  }
  const CliResult retry = run(updateArgs({"--retry", "1"}));
  EXPECT_EQ(retry.status, 2);
  EXPECT_NE(retry.err.find("run 1 is still going"), std::string::npos) << retry.err;

  EXPECT_EQ(first.wait().status, 0);
  EXPECT_EQ(starts("s1"), 1);
  EXPECT_EQ(starts("s2"), 1);
}

// A dropped SSH session (SIGHUP) is an interrupt: what is under way
// finishes, nothing else starts, and the run says so (130).
TEST_F(StoreRunTest, HangUpFinishesTheSensorsUnderWayAndStartsNoOther) {
  scenario(fleet(3, kSlow));
  const std::string report = home + "/hangup.json";
  CliProcess cli(updateArgs({"-v", "--all", "--parallel", "2", "--report", report}), env());
  ASSERT_TRUE(waitFor(cli, "s2: 10%")) << cli.outSoFar();
  ASSERT_EQ(kill(cli.pid(), SIGHUP), 0);
  const CliResult r = cli.wait();
  EXPECT_EQ(r.status, 130) << r.err;
  std::ifstream in(report);
  std::stringstream text;
  text << in.rdbuf();
  const auto sensors = byId(text.str());
  EXPECT_EQ(sensors.at("s1")["outcome"], "completed");
  EXPECT_EQ(sensors.at("s2")["outcome"], "completed");
  EXPECT_EQ(sensors.at("s3")["outcome"], "not started");
  EXPECT_EQ(starts("s3"), 0);
}

// Output into a pipe that closes (| head -1) ends nothing: the run goes on
// to its end and is recorded whole.
TEST_F(StoreRunTest, AClosedOutputPipeDoesNotEndTheRun) {
  scenario(fleet(2, kQuick));
  std::string command = "env HOME='" + home + "' XDG_DATA_HOME= QUARN_SIM_SCENARIO='" + scenarioPath +
                        "' QUARN_SIM_TRACE='" + trace + "' '" TOLVANE_CLI "' update '" + g2File +
                        "' --all --poll-interval 0.3 --version-check-timeout 3 | head -n 1";
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
  }
  ::pclose(pipe);
  // head has gone; the run may still be going: wait for its record to end.
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  json runs;
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    runs = json::parse(run({"runs", "--json"}).out)["runs"];
  } while ((runs.empty() || runs[0]["state"] != "ended") && Clock::now() < deadline);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["state"], "ended");
  EXPECT_EQ(runs[0]["outcomes"]["completed"], 2) << runs.dump();
}

// Nothing is flashed that could not be recorded.
TEST_F(StoreRunTest, AStoreThatCannotBeOpenedStartsNothing) {
  scenario(fleet(1, kQuick));
  const CliResult r = run(updateArgs({"--all", "--store", g2File + "/store.db"}));
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find(g2File + "/store.db"), std::string::npos) << r.err;
  EXPECT_EQ(starts("s1"), 0);
}

// A progress query that never comes back: the run gives the sensor up after
// the stall limit, keeps it held, starts nothing more on a silent library,
// and the process ends without waiting for the stuck call.
TEST_F(StoreRunTest, ALibraryThatStopsAnsweringEndsTheRunWithinTheStallLimit) {
  scenario(R"({ "sensors": [
    { "id": "mute", "serial": "SN-1", "sensorType": 305,
      "update": { "durationMs": 600000, "hangAtPercent": 0, "hangMs": 3600000 } },
    { "id": "next", "serial": "SN-2", "sensorType": 305, "update": { "progressSequence": [100] } } ] })");
  const auto began = Clock::now();
  const CliResult r = run(updateArgs({"--all", "--stall-limit", "3", "--json"}));
  EXPECT_LT(Clock::now() - began, std::chrono::seconds(60)) << "the run waited for the stuck call";
  EXPECT_EQ(r.status, 1) << r.err;
  const auto sensors = byId(r.out);
  ASSERT_EQ(sensors.size(), 2u) << r.out << r.err;
  EXPECT_EQ(sensors.at("mute")["outcome"], "stalled");
  EXPECT_EQ(sensors.at("mute")["reason"], "no answer from the sensor library for 3 s");
  EXPECT_EQ(sensors.at("next")["reason"], "the sensor library stops answering");
  EXPECT_EQ(starts("next"), 0);
  // Still held: it may be flashing.
  const CliResult again = run(updateArgs({"--sensor", "mute", "--json"}));
  ASSERT_EQ(byId(again.out).count("mute"), 1u) << again.out << again.err;
  EXPECT_EQ(byId(again.out).at("mute")["outcome"], "held") << again.out;
}

// A disk that fills up mid-run (a small tmpfs of its own, in a mount
// namespace): the sensor under way finishes, nothing further is flashed,
// and the run ends with the store's error and status 2.
TEST_F(StoreRunTest, AFullDiskMidRunStopsFurtherStarts) {
  scenario(fleet(3, kSlow));
  const std::string mountPoint = home + "/small-disk";
  fs::create_directories(mountPoint);
  const std::string script =
      "mount -t tmpfs -o size=512k tmpfs '" + mountPoint + "' || exit 99\n"
      "env HOME='" + home + "' XDG_DATA_HOME= QUARN_SIM_SCENARIO='" + scenarioPath + "' QUARN_SIM_TRACE='" +
      trace + "' '" TOLVANE_CLI "' update '" + g2File + "' --all --poll-interval 0.3 --store '" + mountPoint +
      "/store.db' > '" + home + "/out.txt' 2> '" + home + "/err.txt' &\n"
      "cli=$!\n"
      "for i in $(seq 400); do grep -q 's1: 10%' '" + home + "/out.txt' && break; sleep 0.05; done\n"
      "dd if=/dev/zero of='" + mountPoint + "/fill' bs=4096 2>/dev/null\n"
      "wait $cli\n"
      "echo $? > '" + home + "/status.txt'\n";
  writeFile("full-disk.sh", script);
  const int shell = std::system(("unshare --mount sh '" + home + "/full-disk.sh'").c_str());
  if (WIFEXITED(shell) && WEXITSTATUS(shell) == 99) GTEST_SKIP() << "no tmpfs of our own here";
  const auto read = [&](const std::string& name) {
    std::ifstream in(home + "/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  };
  EXPECT_EQ(read("status.txt"), "2\n") << read("out.txt") << read("err.txt");
  EXPECT_NE((read("out.txt") + read("err.txt")).find("database or disk is full"), std::string::npos)
      << read("out.txt") << read("err.txt");
  EXPECT_EQ(starts("s1"), 1);
  EXPECT_EQ(starts("s2"), 0);
  EXPECT_EQ(starts("s3"), 0);
  EXPECT_EQ(read("out.txt").find("Report: "), std::string::npos) << "a record that failed is no report";
}

// A dry run prints the plan the run runs: a sensor another run holds is
// left out by both, the sensor of the other family is named by both, and
// the record keeps left-out sensors as ended, never as queued.
TEST_F(StoreRunTest, TheDryRunPlansWhatTheRunRunsHoldsAndOtherFamiliesIncluded) {
  scenario(R"({ "sensors": [)"
           R"({ "id": "s1", "serial": "SN-1", "sensorType": 305, )" + std::string(kSlow) + "},"
           R"({ "id": "s2", "serial": "SN-2", "sensorType": 305, )" + std::string(kQuick) + "},"
           R"({ "id": "g3", "serial": "SN-3", "sensorType": 325 }] })");
  CliProcess holder(updateArgs({"--sensor", "s1"}), env());
  ASSERT_TRUE(waitFor(holder, "Starting firmware update for sensor with ID s1")) << holder.outSoFar();

  const CliResult dry = run(updateArgs({"--all", "--dry-run"}));
  EXPECT_EQ(dry.status, 0) << dry.err;
  EXPECT_NE(dry.out.find("s1: left out (held by run 1 ("), std::string::npos) << dry.out;
  EXPECT_NE(dry.out.find("s2: would be updated"), std::string::npos) << dry.out;
  EXPECT_NE(dry.out.find("g3: left out (the firmware is for G2 sensors, this is a G3 sensor)"), std::string::npos)
      << dry.out;
  EXPECT_NE(dry.out.find("Dry run: 1 would be updated, 1 family does not fit, 1 held (3 sensors)"), std::string::npos)
      << dry.out;

  const CliResult real = run(updateArgs({"--all"}));
  EXPECT_EQ(real.status, 3) << "the held sensor could not be tried\n" << real.err;
  EXPECT_NE(real.out.find("s1: left out (held by run 1 ("), std::string::npos) << real.out;
  EXPECT_NE(real.out.find("g3: left out (the firmware is for G2 sensors, this is a G3 sensor)"), std::string::npos)
      << real.out;
  EXPECT_EQ(starts("s1"), 1) << "flashed by the second run too";
  EXPECT_EQ(starts("s2"), 1);
  EXPECT_EQ(holder.wait().status, 0);

  const CliResult history = run({"history", "s1", "--json"});
  ASSERT_EQ(history.status, 0) << history.err;
  const json attempts = json::parse(history.out)["attempts"];
  ASSERT_EQ(attempts.size(), 2u) << history.out;
  for (const auto& attempt : attempts) {
    EXPECT_EQ(attempt["state"], "ended") << attempt.dump();
    EXPECT_NE(attempt["outcome"], "not started") << attempt.dump();
  }
}

// Two runs started in the same second each export their own report.
TEST_F(StoreRunTest, RunsStartedAtOnceKeepTheirOwnReports) {
  scenario(fleet(2, kQuick));
  CliProcess a(updateArgs({"--sensor", "s1"}), env());
  CliProcess b(updateArgs({"--sensor", "s2"}), env());
  EXPECT_EQ(a.wait().status, 0);
  EXPECT_EQ(b.wait().status, 0);
  std::set<std::string> ids;
  for (const auto& path : reports(".json")) {
    std::ifstream in(path);
    const json report = json::parse(in);
    ASSERT_EQ(report["sensors"].size(), 1u) << path;
    ids.insert(report["sensors"][0]["id"].get<std::string>());
  }
  EXPECT_EQ(ids, (std::set<std::string>{"s1", "s2"}));
}

// --retry does what it says: a dry run's plan retries only what it chose; a
// file changed since the run is not flashed unless named; a run that
// completed has nothing to retry. --report never lands on the firmware file.
TEST_F(StoreRunTest, RetryAndReportRefuseWhatTheyShouldNot) {
  scenario(fleet(2, kQuick));
  const CliResult plan = run(updateArgs({"--sensor", "s1", "--dry-run", "--json"}));
  ASSERT_EQ(plan.status, 0) << plan.err;
  const std::string planFile = writeFile("plan.json", plan.out);
  const CliResult fromPlan = run(updateArgs({"--retry", planFile, "--json"}));
  EXPECT_EQ(fromPlan.status, 0) << fromPlan.err;
  EXPECT_EQ(byId(fromPlan.out).count("s2"), 0u) << fromPlan.out;
  EXPECT_EQ(starts("s2"), 0);

  const CliResult done = run({"update", "--retry", "1"});
  EXPECT_EQ(done.status, 0) << done.err;
  EXPECT_NE(done.out.find("Nothing to retry"), std::string::npos) << done.out;

  std::filesystem::remove(trace);
  scenario(R"({ "sensors": [ { "id": "s1", "serial": "SN-1", "sensorType": 305,
                               "update": { "failAtPercent": 0 } } ] })");
  ASSERT_EQ(run(updateArgs({"--all"})).status, 1);
  writeFile("fw.bin", "QUARN-SIM-FIRMWARE family=G2 version=6.6.6\n");
  const CliResult changed = run({"update", "--retry", "2"});
  EXPECT_EQ(changed.status, 2);
  EXPECT_NE(changed.err.find("changed since run 2"), std::string::npos) << changed.err;
  EXPECT_EQ(starts("s1"), 1);

  const CliResult onFirmware = run(updateArgs({"--all", "--report", g2File}));
  EXPECT_EQ(onFirmware.status, 2);
  EXPECT_NE(onFirmware.err.find("would overwrite the firmware file"), std::string::npos) << onFirmware.err;
  EXPECT_EQ(starts("s1"), 1);
}

// Two stores beside one reports folder keep their own runs: neither reads
// the other's exports in, and a retry of another store's report never takes
// over the holds of this store's run that has the report's number. A run
// killed mid-flash reads as abandoned in its history, as in its report.
TEST_F(StoreRunTest, StoresKeepTheirOwnRunsBesideOneReportsFolder) {
  scenario(fleet(1, kSlow));
  const std::string b = home + "/b.db";
  CliProcess killed(updateArgs({"-v", "--sensor", "s1", "--store", b}), env());
  ASSERT_TRUE(waitFor(killed, "s1: 20%")) << killed.outSoFar();
  ::kill(killed.pid(), SIGKILL);
  killed.wait();

  const CliResult history = run({"history", "s1", "--json", "--store", b});
  ASSERT_EQ(history.status, 0) << history.err;
  EXPECT_NE(history.err.find("tolvane-cli --store " + std::filesystem::canonical(b).string() + " update --retry 1"),
            std::string::npos)
      << "the cut-off notice names the store\n" << history.err;
  const json attempt = json::parse(history.out)["attempts"].at(0);
  EXPECT_EQ(attempt["outcome"], "abandoned") << attempt.dump();
  EXPECT_EQ(attempt["reason"].get<std::string>().rfind("cut off while updating at ", 0), 0u) << attempt.dump();
  const CliResult report = run({"report", "1", "--store", b});
  EXPECT_EQ(byId(report.out)["s1"]["reason"], attempt["reason"]);

  // Run 1 of store a fails s1; its report lands beside b's.
  scenario(R"({ "sensors": [ { "id": "s1", "serial": "SN-1", "sensorType": 305,
                               "update": { "failAtPercent": 0 } } ] })");
  const std::string a = home + "/a.db";
  ASSERT_EQ(run(updateArgs({"--sensor", "s1", "--store", a})).status, 1);
  const auto aReport = reports(".json");
  ASSERT_EQ(aReport.size(), 1u) << "the killed run exported nothing";
  EXPECT_EQ(run({"runs", "--store", b}).out.find("failed"), std::string::npos) << "not imported into b";
  EXPECT_NE(run({"runs"}).out.find("0 runs"), std::string::npos) << "nor into the default store";
  EXPECT_NE(run({"inventory"}).out.find("0 sensors"), std::string::npos);

  scenario(fleet(1, kQuick));
  const CliResult retry = run({"update", "--retry", aReport[0].string(), "--store", b, "--json"});
  EXPECT_EQ(retry.status, 3) << retry.err;
  EXPECT_EQ(byId(retry.out)["s1"]["outcome"], "held") << retry.out;
  EXPECT_EQ(starts("s1"), 2) << "b's cut-off run may still be flashing s1";
}

// A damaged page under any query is one line naming the store, exit 2,
// and no table.
TEST_F(StoreRunTest, ADamagedStoreIsAnErrorNeverAnEmptyAnswer) {
  scenario(fleet(1, kQuick));
  const std::string store = home + "/store.db";
  for (int i = 0; i < 3; ++i) ASSERT_EQ(run(updateArgs({"--all", "--store", store})).status, 0);
  ASSERT_EQ(run({"discover", "--store", store}).status, 0);
  const std::vector<std::pair<std::string, std::vector<std::string>>> cases{
      {"runs", {"runs"}}, {"runs", {"report", "1"}}, {"run_sensors", {"history"}},
      {"run_sensors", {"history", "s1", "--json"}}, {"sensors", {"inventory", "--csv"}}};
  for (const auto& [table, command] : cases) {
    const std::string damaged = home + "/damaged-" + table + ".db";
    std::filesystem::copy_file(store, damaged, std::filesystem::copy_options::overwrite_existing);
    store_test::damageTable(damaged, table);
    std::vector<std::string> args = command;
    args.insert(args.end(), {"--store", damaged});
    const CliResult r = run(args);
    SCOPED_TRACE(command[0] + " on a damaged " + table);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(damaged), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("malformed"), std::string::npos) << r.err;
    // Under --json the failure is a document of its own, never a partial answer.
    if (command.back() == "--json") {
      const json error = json::parse(r.out);
      EXPECT_EQ(error["exitStatus"], 2);
      EXPECT_NE(error["error"].get<std::string>().find("malformed"), std::string::npos) << r.out;
      EXPECT_EQ(error.find("attempts"), error.end()) << r.out;
    } else {
      EXPECT_EQ(r.out, "");
    }
  }
}

}  // namespace
