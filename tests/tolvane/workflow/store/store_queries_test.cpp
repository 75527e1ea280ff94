// Reading the store across runs: a sensor's history by ID or serial number,
// the inventory, the list of runs, and the JSON reports imported once, with
// pipes and foreign files in the reports folder passed by.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "store_test_support.h"

namespace tolvane {
namespace {

using store_test::keys;
using store_test::report;
namespace fs = std::filesystem;

class StoreQueriesTest : public store_test::StoreFolder {
 protected:
  // A whole run: s0 completes at `version`, s1 fails.
  std::int64_t finishedRun(RunStore& store, const std::string& version) {
    RunReport r = report(2);
    r.settings.targetVersion = version;
    std::int64_t number = 0;
    std::vector<std::optional<Hold>> held;
    EXPECT_EQ(store.beginRun(r, number), std::nullopt);
    EXPECT_EQ(store.claim(number, keys(r), held), std::nullopt);
    r.sensors[0].outcome = SensorOutcome::Completed;
    r.sensors[0].firmwareAfter = version;
    r.sensors[0].startAttempts = 1;
    r.sensors[1].outcome = SensorOutcome::Failed;
    r.sensors[1].reason = "the sensor reported an error (-3)";
    r.sensors[1].startAttempts = 1;
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(store.recordSensor(number, i, SensorPhase::Ended, 100, r.sensors[i],
                                   Durability::Full),
                std::nullopt);
      EXPECT_EQ(store.release(number, i), std::nullopt);
    }
    r.ended = std::chrono::system_clock::now();
    EXPECT_EQ(store.endRun(number, r), std::nullopt);
    return number;
  }
};

TEST_F(StoreQueriesTest, HistoryInventoryAndRunsAfterTwoRunsAndADiscovery) {
  auto store = open();
  ASSERT_TRUE(store);
  ASSERT_EQ(store->recordSightings({{{"s0", "SN0"}, "L-200", G2, true, "2.4.1"},
                                    {{"s7", std::nullopt}, "L-300", G3, false, std::nullopt}}),
            std::nullopt);
  const auto first = finishedRun(*store, "2.5.0");
  const auto second = finishedRun(*store, "2.6.0");

  // By ID and by serial number: the same attempts, newest first.
  for (const std::string name : {"s0", "SN0"}) {
    const auto attempts = store->history(name);
    ASSERT_EQ(attempts.size(), 2u) << name;
    EXPECT_EQ(attempts[0].run, second);
    EXPECT_EQ(attempts[1].run, first);
    EXPECT_EQ(attempts[0].entry.firmwareAfter, "2.6.0");
    EXPECT_EQ(attempts[0].entry.outcome, SensorOutcome::Completed);
    EXPECT_EQ(attempts[0].firmwareSha256, std::string(64, 'c'));
  }
  EXPECT_EQ(store->history("").size(), 4u);
  EXPECT_TRUE(store->history("nobody").empty());

  const auto inventory = store->inventory();
  ASSERT_EQ(inventory.size(), 3u);  // s0, s1, s7
  EXPECT_EQ(inventory[0].key, (SensorKey{"s0", "SN0"}));
  EXPECT_EQ(inventory[0].version, "2.6.0");
  EXPECT_EQ(inventory[0].lastRun, second);
  EXPECT_EQ(inventory[0].lastOutcome, SensorOutcome::Completed);
  EXPECT_EQ(inventory[1].key.id, "s1");
  EXPECT_EQ(inventory[1].version, "2.4.1");  // failed: still the version it had
  EXPECT_EQ(inventory[1].lastOutcome, SensorOutcome::Failed);
  EXPECT_EQ(inventory[2].key, (SensorKey{"s7", std::nullopt}));
  EXPECT_FALSE(inventory[2].connected);
  EXPECT_FALSE(inventory[2].lastRun);

  const auto runs = store->runs(1);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].number, second);
  EXPECT_EQ(runs[0].state, RunState::Ended);
  EXPECT_EQ(runs[0].sensors, 2u);
  EXPECT_EQ(runs[0].outcomes,
            (std::vector<std::pair<std::string, int>>{{"completed", 1}, {"failed", 1}}));
  EXPECT_EQ(store->runs(0).size(), 2u);
}

TEST_F(StoreQueriesTest, ReportsAreImportedOncePassingPipesAndForeignFilesBy) {
  const std::string reports = dir + "/reports";
  fs::create_directories(reports);
  RunReport ended = report(2);
  ended.state = RunState::Ended;
  ended.pid = 4242;
  ended.started = std::chrono::sys_seconds(std::chrono::seconds(1797500000));
  ended.ended = ended.started + std::chrono::seconds(60);
  ended.sensors[0].outcome = SensorOutcome::Completed;
  ended.sensors[0].firmwareAfter = "2.5.0";
  ended.sensors[0].startAttempts = 1;
  ASSERT_TRUE(writeNewRunReport(ended, reports).written);
  RunReport running = ended;
  running.state = RunState::Running;
  running.pid = 4343;
  running.started += std::chrono::hours(1);
  running.ended.reset();
  ASSERT_TRUE(writeNewRunReport(running, reports).written);
  // Named like reports, but not ours to read: a FIFO (would block a plain
  // open), a folder, a link, a broken file and some other program's JSON.
  ASSERT_EQ(::mkfifo((reports + "/update-2026-12-18T00-00-00Z.json").c_str(), 0644), 0);
  fs::create_directory(reports + "/update-2026-12-18T00-00-01Z.json");
  fs::create_symlink(reports + "/update-2026-12-18T00-00-01Z.json",
                     reports + "/update-2026-12-18T00-00-02Z.json");
  std::ofstream(reports + "/update-2026-12-18T00-00-03Z.json") << "{\"sensors\": [";
  std::ofstream(reports + "/update-2026-12-18T00-00-04Z.json") << "{\"name\": \"not a report\"}";
  // The exports of stores: of another store, and of a store of before
  // identities (a run number, no store); none is a run of this store.
  RunReport exported = ended;
  exported.pid = 4444;
  exported.number = 1;
  exported.store = std::string(32, 'e');
  ASSERT_TRUE(writeNewRunReport(exported, reports).written);
  exported.store.clear();
  exported.pid = 4545;
  ASSERT_TRUE(writeNewRunReport(exported, reports).written);

  auto store = open();
  ASSERT_TRUE(store);
  EXPECT_EQ(store->importReports(reports), 2u);
  EXPECT_EQ(store->lastError(), "");
  EXPECT_EQ(store->importReports(reports), 0u);
  ASSERT_EQ(store->runs(0).size(), 2u);

  const auto runs = store->runs(0);
  const auto back = store->run(runs[1].number);  // the older one: the ended report
  ASSERT_TRUE(back);
  EXPECT_EQ(back->report.state, RunState::Ended);
  EXPECT_EQ(back->report.pid, 4242);
  EXPECT_EQ(back->report.started, ended.started);
  EXPECT_EQ(back->report.sensors[0].firmwareAfter, "2.5.0");
  EXPECT_EQ(store->inventory().size(), 1u);  // s0 was updated; s1 never started

  // The report still "running" is a cut-off run, named once, holding nothing.
  const auto named = store->claimCutOffRuns(Program::CommandLine);
  ASSERT_EQ(named.size(), 1u);
  EXPECT_EQ(named[0].report.pid, 4343);
  EXPECT_EQ(named[0].report.state, RunState::CutOff);
  EXPECT_TRUE(store->claimCutOffRuns(Program::CommandLine).empty());
  const RunReport again = report(2);
  std::int64_t mine = 0;
  std::vector<std::optional<Hold>> held;
  ASSERT_EQ(store->beginRun(again, mine), std::nullopt);
  ASSERT_EQ(store->claim(mine, keys(again), held), std::nullopt);
  EXPECT_EQ(held, std::vector<std::optional<Hold>>(2));

  // A report rewritten after its import is the same run, not a new one.
  for (const auto& e : fs::directory_iterator(reports)) {
    if (e.is_regular_file() && e.path().filename().string().starts_with("update-") &&
        e.path().extension() == ".json" && readRunReport(e.path().string()).report &&
        readRunReport(e.path().string()).report->pid == 4242) {
      std::ofstream(e.path(), std::ios::app) << "\n";
    }
  }
  EXPECT_EQ(store->importReports(reports), 0u);
  EXPECT_EQ(store->runs(0).size(), 3u);  // the two imported and `mine`
}

// The readers of the reports folder open nothing that could block them.
TEST_F(StoreQueriesTest, AFifoNamedLikeAReportNeverHangsItsReaders) {
  const std::string fifo = dir + "/update-2026-12-18T00-00-00Z.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  const auto read = readRunReport(fifo);
  EXPECT_FALSE(read.report);
  EXPECT_THAT(read.error, ::testing::HasSubstr("not a report file"));
  auto opened = RunStore::open(dir + "/fifo-test.db");
  ASSERT_TRUE(opened.store) << opened.error;
  EXPECT_EQ(opened.store->importReports(dir), 0u);
}

// A run cut off mid-flash reads alike in its report, the runs' counts and
// every sensor's history: under way then is abandoned, never "not started".
TEST_F(StoreQueriesTest, ACutOffRunsSensorsUnderWayReadAsAbandonedEverywhere) {
  RunReport r = report(4);
  std::int64_t number = 0;
  {
    auto store = open();
    ASSERT_TRUE(store);
    std::vector<std::optional<Hold>> held;
    ASSERT_EQ(store->beginRun(r, number), std::nullopt);
    ASSERT_EQ(store->claim(number, keys(r), held), std::nullopt);
    const std::vector<std::pair<SensorPhase, int>> stood{
        {SensorPhase::Starting, 0}, {SensorPhase::Updating, 40}, {SensorPhase::ReadingBack, 100}};
    for (std::size_t i = 0; i < stood.size(); ++i) {
      ASSERT_EQ(store->recordSensor(number, i, stood[i].first, stood[i].second, r.sensors[i], Durability::Full),
                std::nullopt);
    }
    // While it lives, each reads as what it is doing.
    EXPECT_EQ(store->runs(1)[0].outcomes,
              (std::vector<std::pair<std::string, int>>{
                  {"not started", 1}, {"reading back", 1}, {"starting", 1}, {"updating", 1}}));
  }  // the process ends without ending the run: its lock goes with it
  auto store = open();
  ASSERT_TRUE(store);
  ASSERT_EQ(store->claimCutOffRuns(Program::CommandLine).size(), 1u);
  const std::vector<std::pair<SensorOutcome, std::string>> expected{
      {SensorOutcome::Abandoned, "cut off while starting"},
      {SensorOutcome::Abandoned, "cut off while updating at 40 %"},
      {SensorOutcome::Abandoned, "cut off while reading back"},
      {SensorOutcome::NotStarted, "the run was cut off before its turn"}};
  const auto stored = store->run(number);
  ASSERT_TRUE(stored);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(r.sensors[i].id);
    EXPECT_EQ(stored->report.sensors[i].outcome, expected[i].first);
    EXPECT_EQ(stored->report.sensors[i].reason, expected[i].second);
    const auto attempts = store->history(r.sensors[i].id);
    ASSERT_EQ(attempts.size(), 1u);
    EXPECT_EQ(attempts[0].entry.outcome, expected[i].first);
    EXPECT_EQ(attempts[0].entry.reason, expected[i].second);
  }
  EXPECT_EQ(store->runs(1)[0].outcomes,
            (std::vector<std::pair<std::string, int>>{{"abandoned", 3}, {"not started", 1}}));
}

// Runs and history go by run number: a run made with the clock set back
// is still the newest, and the first page of history is the newest runs'.
TEST_F(StoreQueriesTest, TheNewestRunIsTheHighestNumberWhateverTheClockSaid) {
  auto store = open();
  ASSERT_TRUE(store);
  const auto first = finishedRun(*store, "2.5.0");
  RunReport back = report(1);
  back.started -= std::chrono::hours(24 * 365);
  std::int64_t second = 0;
  ASSERT_EQ(store->beginRun(back, second), std::nullopt);
  ASSERT_GT(second, first);
  ASSERT_EQ(store->runs(1).size(), 1u);
  EXPECT_EQ(store->runs(1)[0].number, second);
  const auto page = store->history("", 2);
  ASSERT_EQ(page.size(), 2u);
  EXPECT_EQ(page[0].run, second);
  EXPECT_EQ(page[1].run, first);
  EXPECT_EQ(page[1].entry.id, "s0");  // within a run, in the run's order
  EXPECT_EQ(store->history("", 0).size(), 3u);
}

// A damaged page is an error with the store's name, never an empty answer.
TEST_F(StoreQueriesTest, ADamagedPageIsAReadErrorNamingTheStore) {
  {
    auto store = open();
    ASSERT_TRUE(store);
    ASSERT_EQ(store->recordSightings({{{"s0", "SN0"}, "L-200", G2, true, "2.4.1"}}), std::nullopt);
    for (int i = 0; i < 3; ++i) finishedRun(*store, "2.5.0");
  }
  for (const std::string table : {"runs", "run_sensors", "sensors"}) {
    SCOPED_TRACE(table);
    const std::string copy = dir + "/damaged-" + table + ".db";
    fs::copy_file(path, copy);
    store_test::damageTable(copy, table);
    auto opened = RunStore::open(copy);
    ASSERT_TRUE(opened.store) << opened.error;
    RunStore& store = *opened.store;
    const auto expectError = [&](const char* query) {
      EXPECT_THAT(store.lastError(), ::testing::HasSubstr(copy)) << query;
      EXPECT_THAT(store.lastError(), ::testing::HasSubstr("malformed")) << query;
    };
    if (table == "runs") {
      EXPECT_TRUE(store.runs(0).empty());
      expectError("runs");
      EXPECT_FALSE(store.run(1));
      expectError("run");
    } else if (table == "run_sensors") {
      EXPECT_FALSE(store.history("", 0, [](const SensorAttempt&) {}));
      expectError("history");
      EXPECT_FALSE(store.run(1));
      expectError("run");
    } else {
      EXPECT_TRUE(store.inventory().empty());
      expectError("inventory");
    }
  }
}

// A discovery that sees nothing new adds no sighting, only when each sensor
// was seen; each change is one sighting; a flapping sensor's old sightings
// are compacted to one a day.
TEST_F(StoreQueriesTest, ADiscoveryRecordsOnlyWhatChanged) {
  auto store = open();
  ASSERT_TRUE(store);
  const auto sightings = [&] {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, "SELECT count(*) FROM sightings", -1, &st, nullptr);
    const int count = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int(st, 0) : -1;
    sqlite3_finalize(st);
    sqlite3_close(db);
    return count;
  };
  using std::chrono::minutes;
  auto at = std::chrono::system_clock::time_point(std::chrono::sys_seconds(std::chrono::seconds(1797500000)));
  const Sighting s0{{"s0", "SN0"}, "L-200", G2, true, "2.4.1"};
  const Sighting s1{{"s1", std::nullopt}, "L-300", G3, true, std::nullopt};
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(store->recordSightings({s0, s1}, at += minutes(5)), std::nullopt);
  }
  EXPECT_EQ(sightings(), 2);
  EXPECT_EQ(store->inventory()[0].lastSeen, at);

  Sighting unplugged = s0;
  unplugged.connected = false;
  Sighting updated = s0;
  updated.version = "2.5.0";
  Sighting renamed = updated;
  renamed.model = "L-201";
  Sighting unread = renamed;  // a version that could not be read is no change
  unread.version.reset();
  const std::vector<std::pair<Sighting, int>> steps{{unplugged, 3}, {s0, 4}, {updated, 5}, {renamed, 6}, {unread, 6}};
  for (const auto& [seen, expected] : steps) {
    ASSERT_EQ(store->recordSightings({seen, s1}, at += minutes(5)), std::nullopt);
    EXPECT_EQ(sightings(), expected);
  }
  EXPECT_EQ(store->inventory()[0].version, "2.5.0");
  EXPECT_EQ(store->inventory()[0].model, "L-201");

  // 100 changes in one day, 100 days on: one sighting of that day is left.
  Sighting flapping = s1;
  for (int i = 0; i < 100; ++i) {
    flapping.connected = !flapping.connected;
    ASSERT_EQ(store->recordSightings({renamed, flapping}, at += minutes(5)), std::nullopt);
  }
  EXPECT_EQ(sightings(), 106);
  ASSERT_EQ(store->recordSightings({renamed, flapping}, at + std::chrono::hours(24 * 100)), std::nullopt);
  EXPECT_LT(sightings(), 10);
}

}  // namespace
// Discoveries that change nothing keep the log small: its automatic
// checkpoint runs (a statement left on a row once kept it from ever running).
TEST_F(StoreQueriesTest, UnchangedDiscoveriesLeaveTheLogSmall) {
  auto store = open();
  ASSERT_TRUE(store);
  std::vector<Sighting> fleet;
  for (int i = 0; i < 10; ++i) fleet.push_back({{"s" + std::to_string(i), "SN"}, "L-200", G2, true, "2.4.1"});
  auto at = std::chrono::system_clock::now();
  for (int i = 0; i < 1500; ++i) ASSERT_EQ(store->recordSightings(fleet, at += std::chrono::minutes(5)), std::nullopt);
  // 1,000 pages of 4 kB and their frame headers: where the checkpoint starts the log over.
  EXPECT_LT(fs::file_size(path + "-wal"), 1100u * (4096 + 24));
  EXPECT_GT(fs::file_size(path), 4096u);
}

}  // namespace tolvane
