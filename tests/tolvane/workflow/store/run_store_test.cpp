// The store of record: its schema, a run's record from begin to end, the
// claims of sensors between runs and processes, cut-off runs found by their
// lock (also from another PID namespace), and failing writes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "faulty_vfs.h"
#include "store_test_support.h"
#include "run_lock.h"

namespace tolvane {
namespace {

using ::testing::HasSubstr;
using store_test::HelperRun;
using store_test::keys;
using store_test::report;
namespace fs = std::filesystem;

// Runs one SQL text on the file directly, as another program would.
std::string sqlValue(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  sqlite3_stmt* st = nullptr;
  std::string value;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
    while (sqlite3_step(st) == SQLITE_ROW) {
      const auto* text = sqlite3_column_text(st, 0);
      value = text ? reinterpret_cast<const char*>(text) : "NULL";
    }
  } else {
    value = std::string("error: ") + sqlite3_errmsg(db);
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return value;
}

class RunStoreTest : public store_test::StoreFolder {};

// Processes that find no store all make it at once: none may fail with
// "database is locked" while another switches the new file to WAL.
TEST_F(RunStoreTest, TenProcessesOpeningANewStoreTogetherAllSucceed) {
  constexpr int kRounds = 25;
  constexpr int kProcesses = 10;
  for (int round = 0; round < kRounds; ++round) {
    const std::string fresh = dir + "/round" + std::to_string(round) + ".db";
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    std::vector<pid_t> children;
    for (int i = 0; i < kProcesses; ++i) {
      const pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        ::close(ready[1]);
        char go = 0;
        (void)!::read(ready[0], &go, 1);  // all start when the pipe closes
        auto opened = RunStore::open(fresh);
        if (!opened.store) std::fprintf(stderr, "%s\n", opened.error.c_str());
        ::_exit(opened.store ? 0 : 1);
      }
      children.push_back(pid);
    }
    ::close(ready[0]);
    ::close(ready[1]);
    int failures = 0;
    for (const pid_t pid : children) {
      int status = 0;
      ::waitpid(pid, &status, 0);
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failures;
    }
    ASSERT_EQ(failures, 0) << "round " << round;
    EXPECT_EQ(sqlValue(fresh, "PRAGMA journal_mode"), "wal");
  }
}

TEST_F(RunStoreTest, ANewStoreIsTheUsersAloneInWalModeAtTheNewestSchema) {
  const std::string nested = dir + "/data/tolvane/tolvane.db";
  auto opened = RunStore::open(nested);
  ASSERT_TRUE(opened.store) << opened.error;
  struct stat st {};
  ASSERT_EQ(::stat(nested.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Nothing beside it but SQLite's own files: no lock a cleanup could delete.
  for (const auto& e : fs::directory_iterator(fs::path(nested).parent_path())) {
    EXPECT_THAT(e.path().filename().string(), ::testing::StartsWith("tolvane.db")) << e.path();
    EXPECT_FALSE(e.path().string().ends_with(".locks")) << e.path();
  }
  EXPECT_EQ(sqlValue(nested, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(sqlValue(nested, "PRAGMA user_version"), "4");
  EXPECT_EQ(sqlValue(nested, "SELECT count(*) FROM sqlite_schema WHERE name IN"
                             " ('runs', 'run_sensors', 'sensors', 'sightings', 'imported_reports')"),
            "5");
}

TEST_F(RunStoreTest, AnOlderStoreIsMigratedAndANewerOneRefused) {
  // Version 0: a database file that has no schema of ours yet.
  sqlValue(path, "CREATE TABLE notes (text)");
  EXPECT_EQ(sqlValue(path, "SELECT count(*) FROM notes"), "0");
  {
    auto store = open();
    ASSERT_TRUE(store);
    std::int64_t number = 0;
    ASSERT_EQ(store->beginRun(report(1), number), std::nullopt);
  }
  // Opening again keeps what is there.
  EXPECT_EQ(sqlValue(path, "PRAGMA user_version"), "4");
  EXPECT_EQ(open()->runs(0).size(), 1u);

  // A store of before firmware policies, with a run in it, takes them on.
  sqlValue(path, "ALTER TABLE run_sensors DROP COLUMN policy_verdict");
  sqlValue(path, "ALTER TABLE runs DROP COLUMN policy");
  sqlValue(path, "DROP TABLE store_identity");
  sqlValue(path, "DROP TABLE sensor_seen");
  sqlValue(path, "PRAGMA user_version = 1");
  {
    auto store = open();
    ASSERT_TRUE(store);
    const auto old = store->run(1);
    ASSERT_TRUE(old);
    EXPECT_FALSE(old->report.policy);
    EXPECT_EQ(old->report.sensors[0].policyVerdict, "");
  }
  EXPECT_EQ(sqlValue(path, "PRAGMA user_version"), "4");

  sqlValue(path, "PRAGMA user_version = 7");
  const auto newer = RunStore::open(path);
  EXPECT_FALSE(newer.store);
  EXPECT_THAT(newer.error, HasSubstr(path));
  EXPECT_THAT(newer.error, HasSubstr("schema version 7 is newer"));
}

// A store's identity is made once, at its creation (or its migration), and
// names its runs' reports; another store, or one made again, has its own.
TEST_F(RunStoreTest, EachStoreHasAnIdentityOfItsOwnThatItsReportsName) {
  std::string id;
  {
    auto store = open();
    ASSERT_TRUE(store);
    id = store->id();
    EXPECT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    std::int64_t number = 0;
    ASSERT_EQ(store->beginRun(report(1), number), std::nullopt);
    EXPECT_EQ(store->run(number)->report.store, id);
    EXPECT_THAT(reportJson(store->run(number)->report), HasSubstr("\"store\": \"" + id + "\""));
  }
  EXPECT_EQ(open()->id(), id);
  auto other = RunStore::open(dir + "/other.db");
  ASSERT_TRUE(other.store);
  EXPECT_NE(other.store->id(), id);
  fs::remove(path);
  EXPECT_NE(open()->id(), id);
}

TEST_F(RunStoreTest, ChooseStorePathPrefersTheCommandLineThenTheEnvironment) {
  ::setenv("TOLVANE_STORE", "/env/store.db", 1);
  EXPECT_EQ(chooseStorePath("/cli/store.db", "/home/a/.local/share/tolvane"), "/cli/store.db");
  EXPECT_EQ(chooseStorePath("", "/d"), "/env/store.db");
  // A retry command names every store but the default one.
  EXPECT_EQ(storeToNameInRetry("", "/d"), "/env/store.db");
  EXPECT_EQ(storeToNameInRetry("/d/tolvane.db", "/d"), "");
  ::setenv("TOLVANE_STORE", "/d/tolvane.db", 1);
  EXPECT_EQ(storeToNameInRetry("", "/d"), "");
  ::setenv("TOLVANE_STORE", "", 1);
  EXPECT_EQ(chooseStorePath("", "/d"), "/d/tolvane.db");
  ::unsetenv("TOLVANE_STORE");
  EXPECT_EQ(chooseStorePath("", "/d"), "/d/tolvane.db");
}

TEST_F(RunStoreTest, EveryFieldOfARunComesBackWithItsPhasesAndProgress) {
  auto store = open();
  ASSERT_TRUE(store);
  RunReport r = report(3);
  r.dryRun = true;
  r.settings.canary = 1;
  r.settings.maxFailures = 2;
  r.settings.targetVersion = "2.5.0";
  r.sensors[2].serial.reset();
  r.sensors[2].family = G3;
  r.sensors[1].policyVerdict = "would downgrade from 2.6.0 to 2.5.0";
  r.policy = tolvane::RunPolicy{{{"/etc/tolvane/policy.json", std::string(64, 'e')}, {"/plant.json", std::string(64, 'f')}},
                                "approved as line 4", "2.5.0", false, true};
  std::int64_t number = 0;
  ASSERT_EQ(store->beginRun(r, number), std::nullopt);
  EXPECT_GT(number, 0);
  EXPECT_TRUE(store->runIsLive(number));
  std::vector<std::optional<Hold>> held;
  ASSERT_EQ(store->claim(number, keys(r), held), std::nullopt);
  EXPECT_EQ(held, std::vector<std::optional<Hold>>(3));

  // s0 completes, s1 fails and is let go, s2 is still reading back.
  SensorRunEntry& done = r.sensors[0];
  done.firmwareAfter = "2.5.0";
  done.outcome = SensorOutcome::Completed;
  done.startAttempts = 2;
  done.duration = std::chrono::milliseconds(12345);
  done.warning = "took its time";
  ASSERT_EQ(store->recordSensor(number, 0, SensorPhase::Starting, 0, done, Durability::Full),
            std::nullopt);
  ASSERT_EQ(store->recordSensor(number, 0, SensorPhase::Updating, 50, done, Durability::Light),
            std::nullopt);
  ASSERT_EQ(store->recordSensor(number, 0, SensorPhase::Ended, 100, done, Durability::Full),
            std::nullopt);
  ASSERT_EQ(store->release(number, 0), std::nullopt);
  SensorRunEntry& failed = r.sensors[1];
  failed.outcome = SensorOutcome::Failed;
  failed.reason = "the sensor reported an error (-3)";
  failed.startAttempts = 1;
  ASSERT_EQ(store->recordSensor(number, 1, SensorPhase::Ended, 30, failed, Durability::Full),
            std::nullopt);
  ASSERT_EQ(store->recordSensor(number, 2, SensorPhase::ReadingBack, 100, r.sensors[2],
                                Durability::Full),
            std::nullopt);

  const auto during = store->run(number);
  ASSERT_TRUE(during);
  EXPECT_EQ(during->report.state, RunState::Running);
  EXPECT_EQ(during->phases, (std::vector{SensorPhase::Ended, SensorPhase::Ended,
                                         SensorPhase::ReadingBack}));
  EXPECT_EQ(during->progress, (std::vector{100, 30, 100}));

  r.interrupted = true;
  r.ended = r.started + std::chrono::seconds(90);
  ASSERT_EQ(store->endRun(number, r), std::nullopt);
  EXPECT_FALSE(store->runIsLive(number));
  const auto stored = store->run(number);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->number, number);
  EXPECT_FALSE(stored->user.empty());
  EXPECT_FALSE(stored->host.empty());
  const RunReport& back = stored->report;
  EXPECT_EQ(back.state, RunState::Ended);
  EXPECT_EQ(back.source, r.source);
  EXPECT_EQ(back.pid, r.pid);
  EXPECT_EQ(back.dryRun, r.dryRun);
  EXPECT_EQ(back.started, r.started);
  EXPECT_EQ(back.ended, r.ended);
  EXPECT_EQ(back.firmwareFile, r.firmwareFile);
  EXPECT_EQ(back.firmwareSha256, r.firmwareSha256);
  EXPECT_EQ(back.interrupted, r.interrupted);
  EXPECT_EQ(back.settings.parallel, r.settings.parallel);
  EXPECT_EQ(back.settings.canary, r.settings.canary);
  EXPECT_EQ(back.settings.maxFailures, r.settings.maxFailures);
  EXPECT_EQ(back.settings.targetVersion, r.settings.targetVersion);
  ASSERT_TRUE(back.policy);
  EXPECT_EQ(tolvane::runPolicyJson(*back.policy), tolvane::runPolicyJson(*r.policy));
  ASSERT_EQ(back.sensors.size(), r.sensors.size());
  for (std::size_t i = 0; i < r.sensors.size(); ++i) {
    const auto& a = back.sensors[i];
    const auto& b = r.sensors[i];
    EXPECT_EQ(a.id, b.id);
    EXPECT_EQ(a.serial, b.serial);
    EXPECT_EQ(a.model, b.model);
    EXPECT_EQ(a.family, b.family);
    EXPECT_EQ(a.firmwareBefore, b.firmwareBefore);
    EXPECT_EQ(a.firmwareAfter, b.firmwareAfter);
    EXPECT_EQ(a.outcome, b.outcome);
    EXPECT_EQ(a.reason, b.reason);
    EXPECT_EQ(a.startAttempts, b.startAttempts);
    EXPECT_EQ(a.duration, b.duration);
    EXPECT_EQ(a.warning, b.warning);
    EXPECT_EQ(a.policyVerdict, b.policyVerdict);
  }
  // The sensor that was reading back when the run ended keeps its hold.
  EXPECT_EQ(sqlValue(path, "SELECT group_concat(held, ',') FROM"
                           " (SELECT held FROM run_sensors ORDER BY position)"),
            "0,1,1");
  EXPECT_FALSE(store->run(number + 1));
}

// Two stores on one file stand for two programs on one PC.
TEST_F(RunStoreTest, ASensorHeldByALiveRunIsLeftOutWithWhoHoldsIt) {
  auto first = open();
  auto second = open();
  ASSERT_TRUE(first && second);
  const RunReport a = report(2);
  std::int64_t runA = 0;
  std::vector<std::optional<Hold>> held;
  ASSERT_EQ(first->beginRun(a, runA), std::nullopt);
  ASSERT_EQ(first->claim(runA, keys(a), held), std::nullopt);

  // s0 as it is, s1 under another serial number, s0 without a serial, s9.
  RunReport b = report(0);
  b.sensors = {store_test::sensor(0), store_test::sensor(1), store_test::sensor(0),
               store_test::sensor(9)};
  b.sensors[1].serial = "SN-other";
  b.sensors[2].serial.reset();
  std::int64_t runB = 0;
  ASSERT_EQ(second->beginRun(b, runB), std::nullopt);
  ASSERT_EQ(second->claim(runB, keys(b), held), std::nullopt);
  ASSERT_EQ(held.size(), 4u);
  ASSERT_TRUE(held[0]);
  EXPECT_EQ(held[0]->run, runA);
  EXPECT_FALSE(held[0]->cutOff);
  EXPECT_EQ(holdReason(*held[0]), "held by run " + std::to_string(runA) + " (" + held[0]->user +
                                      ", started at " + isoTime(a.started) + ")");
  EXPECT_FALSE(held[1]);
  EXPECT_TRUE(held[2]);
  EXPECT_FALSE(held[3]);

  // Let go when its update ended: the other run may take it.
  ASSERT_EQ(first->release(runA, 0), std::nullopt);
  ASSERT_EQ(second->claim(runB, {{"s0", "SN0"}}, held), std::nullopt);
  EXPECT_FALSE(held[0]);
}

TEST_F(RunStoreTest, HoldReasonNamesACutOffRun) {
  const Hold hold{12, "ana", std::chrono::sys_seconds(std::chrono::seconds(1797500000)), true};
  EXPECT_EQ(holdReason(hold), "held by run 12 (ana, started at 2026-12-17T09:33:20Z, cut off)");
}

// A run in another process, killed: what was under way stays held, what
// never started is let go, and each program is told once.
void expectCutOffRunFoundOnce(RunStore& store, HelperRun& helper) {
  const std::int64_t victim = helper.run();
  ASSERT_GT(victim, 0) << helper.line();
  const RunReport other = report(3);
  std::int64_t mine = 0;
  std::vector<std::optional<Hold>> held;
  ASSERT_EQ(store.beginRun(other, mine), std::nullopt);

  EXPECT_TRUE(store.runIsLive(victim));
  EXPECT_TRUE(store.claimCutOffRuns(Program::CommandLine).empty());
  ASSERT_EQ(store.claim(mine, keys(other), held), std::nullopt);
  for (const auto& h : held) {
    ASSERT_TRUE(h);
    EXPECT_FALSE(h->cutOff);
  }

  helper.kill();
  // A process in another namespace is not ours to reap: its end is awaited.
  for (int i = 0; i < 1000 && store.runIsLive(victim); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(store.runIsLive(victim));
  const auto named = store.claimCutOffRuns(Program::CommandLine);
  ASSERT_EQ(named.size(), 1u);
  EXPECT_EQ(named[0].number, victim);
  EXPECT_EQ(named[0].report.state, RunState::CutOff);
  EXPECT_EQ(named[0].phases, (std::vector{SensorPhase::Updating, SensorPhase::Ended,
                                          SensorPhase::Queued}));
  EXPECT_EQ(named[0].report.sensors[2].reason, "the run was cut off before its turn");
  EXPECT_EQ(named[0].report.sensors[2].outcome, SensorOutcome::NotStarted);
  EXPECT_TRUE(store.claimCutOffRuns(Program::CommandLine).empty());
  EXPECT_EQ(store.claimCutOffRuns(Program::Window).size(), 1u);
  EXPECT_TRUE(store.claimCutOffRuns(Program::Window).empty());

  // Updating and stalled may still be flashing; the queued one is free.
  ASSERT_EQ(store.claim(mine, keys(other), held), std::nullopt);
  ASSERT_TRUE(held[0] && held[1]);
  EXPECT_TRUE(held[0]->cutOff);
  EXPECT_THAT(holdReason(*held[1]), HasSubstr(", cut off)"));
  EXPECT_FALSE(held[2]);
}

std::string helperProgram() { return TOLVANE_STORE_TEST_HELPER; }

TEST_F(RunStoreTest, ARunKilledInAnotherProcessIsCutOffAndKeepsWhatWasUnderWay) {
  auto store = open();
  ASSERT_TRUE(store);
  HelperRun helper({helperProgram(), path});
  expectCutOffRunFoundOnce(*store, helper);
}

TEST_F(RunStoreTest, ARunInAnotherPidNamespaceIsLiveUntilKilled) {
  if (std::system("unshare --pid --fork --user --map-root-user --kill-child true 2>/dev/null") != 0) {
    GTEST_SKIP() << "unshare --pid --user --kill-child does not work on this machine";
  }
  auto store = open();
  ASSERT_TRUE(store);
  // The run is PID 1 of its namespace; --kill-child takes it down with unshare.
  HelperRun helper({"unshare", "--pid", "--fork", "--user", "--map-root-user", "--kill-child",
                    helperProgram(), path});
  ASSERT_TRUE(store->run(helper.run()));
  EXPECT_EQ(store->run(helper.run())->report.pid, 1);
  expectCutOffRunFoundOnce(*store, helper);
}

// A run is live while it holds its lock on the database file: nothing
// deleted beside the store, no link to it and no program the run started
// changes what the other processes see.
void expectLiveAndHolding(RunStore& store, std::int64_t victim) {
  EXPECT_TRUE(store.runIsLive(victim));
  EXPECT_TRUE(store.claimCutOffRuns(Program::CommandLine).empty());
  const RunReport r = report(3);
  std::int64_t mine = 0;
  std::vector<std::optional<Hold>> held;
  ASSERT_EQ(store.beginRun(r, mine), std::nullopt);
  ASSERT_EQ(store.claim(mine, keys(r), held), std::nullopt);
  for (const auto& h : held) {
    ASSERT_TRUE(h);
    EXPECT_EQ(h->run, victim);
    EXPECT_FALSE(h->cutOff);
  }
}

TEST_F(RunStoreTest, ACleanupBesideTheStoreLeavesALiveRunLive) {
  auto store = open();
  ASSERT_TRUE(store);
  HelperRun helper({helperProgram(), path});
  ASSERT_GT(helper.run(), 0) << helper.line();
  // What a cleanup job deletes: a lock folder, lock files, anything but
  // SQLite's own files.
  fs::remove_all(path + ".locks");
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (name != "tolvane.db" && name != "tolvane.db-wal" && name != "tolvane.db-shm") fs::remove_all(e.path());
  }
  expectLiveAndHolding(*store, helper.run());
}

TEST_F(RunStoreTest, AStoreReachedThroughALinkIsTheSameStore) {
  ASSERT_TRUE(open());
  const std::string elsewhere = dir + "/elsewhere";
  fs::create_directories(elsewhere);
  const std::string link = elsewhere + "/link.db";
  fs::create_symlink(path, link);
  HelperRun helper({helperProgram(), link});
  ASSERT_GT(helper.run(), 0) << helper.line();
  auto store = open();
  ASSERT_TRUE(store);
  EXPECT_EQ(RunStore::open(link).store->path(), fs::canonical(path).string());
  expectLiveAndHolding(*store, helper.run());
  // Nothing was derived from the link's name.
  EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere), fs::directory_iterator()), 1);
}

TEST_F(RunStoreTest, AProgramTheRunStartedDoesNotKeepItsLock) {
  auto store = open();
  ASSERT_TRUE(store);
  HelperRun helper({helperProgram(), path, "--with-child"});
  const std::int64_t victim = helper.run();
  ASSERT_GT(victim, 0) << helper.line();
  EXPECT_TRUE(store->runIsLive(victim));
  helper.killLeader();  // its child, a sleep, lives on
  // The kernel lets go of a dead process's files a moment after its end.
  for (int i = 0; i < 1000 && store->runIsLive(victim); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(store->runIsLive(victim));
  EXPECT_EQ(store->claimCutOffRuns(Program::CommandLine).size(), 1u);
}

TEST_F(RunStoreTest, OnlyARunThatIsNeitherLiveNorUnknownIsReleased) {
  auto store = open();
  ASSERT_TRUE(store);
  HelperRun helper({helperProgram(), path});
  const std::int64_t victim = helper.run();
  ASSERT_GT(victim, 0) << helper.line();
  int released = -1;
  auto error = store->releaseRun(victim, released);
  ASSERT_TRUE(error);
  EXPECT_THAT(*error, HasSubstr("is still running"));
  error = store->releaseRun(victim + 100, released);
  ASSERT_TRUE(error);
  EXPECT_THAT(*error, HasSubstr("there is no run " + std::to_string(victim + 100)));

  helper.kill();
  store->claimCutOffRuns(Program::CommandLine);
  ASSERT_EQ(store->releaseRun(victim, released), std::nullopt);
  EXPECT_EQ(released, 2);
  const RunReport r = report(3);
  std::int64_t mine = 0;
  std::vector<std::optional<Hold>> held;
  ASSERT_EQ(store->beginRun(r, mine), std::nullopt);
  ASSERT_EQ(store->claim(mine, keys(r), held), std::nullopt);
  EXPECT_EQ(held, std::vector<std::optional<Hold>>(3));
}

TEST_F(RunStoreTest, ARetryTakesOverTheHoldsOfTheRunItRetries) {
  auto store = open();
  ASSERT_TRUE(store);
  HelperRun helper({helperProgram(), path});
  const std::int64_t victim = helper.run();
  ASSERT_GT(victim, 0) << helper.line();
  const RunReport r = report(2);
  std::int64_t retry = 0;
  std::vector<std::optional<Hold>> held;
  ASSERT_EQ(store->beginRun(r, retry), std::nullopt);
  // Live, the retried run keeps its sensors.
  ASSERT_EQ(store->claim(retry, keys(r), held, victim), std::nullopt);
  EXPECT_TRUE(held[0] && held[1]);
  helper.kill();
  ASSERT_EQ(store->claim(retry, keys(r), held, victim), std::nullopt);
  EXPECT_EQ(held, std::vector<std::optional<Hold>>(2));
  EXPECT_EQ(sqlValue(path, "SELECT sum(held) FROM run_sensors WHERE position < 2 AND run = " +
                           std::to_string(victim)),
            "0");
}

// The window asks who holds its rows before a tick: the same answer as a
// claim, a cut-off run's sensors pass over to its retry, and nothing is taken.
TEST_F(RunStoreTest, HoldersAnswersAsAClaimWouldWithoutClaiming) {
  auto store = open();
  ASSERT_TRUE(store);
  HelperRun helper({helperProgram(), path});
  const std::int64_t victim = helper.run();
  ASSERT_GT(victim, 0) << helper.line();
  const RunReport r = report(3);
  auto live = store->holders(keys(r));
  ASSERT_EQ(live.size(), 3u);
  ASSERT_TRUE(live[0] && live[1] && live[2]);
  EXPECT_EQ(live[0]->run, victim);
  EXPECT_FALSE(live[0]->cutOff);
  EXPECT_FALSE(store->holders({{"s9", "SN9"}})[0]);

  helper.kill();
  for (int i = 0; i < 1000 && store->runIsLive(victim); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  store->claimCutOffRuns(Program::Window);
  // Under way when cut off: still held; the queued one is free.
  const auto cutOff = store->holders(keys(r));
  ASSERT_TRUE(cutOff[0] && cutOff[1]);
  EXPECT_TRUE(cutOff[0]->cutOff);
  EXPECT_FALSE(cutOff[2]);
  EXPECT_EQ(store->holders(keys(r), victim), std::vector<std::optional<Hold>>(3));
  // Nothing was claimed or handed over by asking.
  EXPECT_EQ(sqlValue(path, "SELECT sum(held) FROM run_sensors WHERE run = " + std::to_string(victim)), "2");
}

// A write waits while another process holds the store's write lock, up to
// its limit; an interrupt stops the wait at once.
TEST_F(RunStoreTest, AWriteWaitsForABusyStoreUpToItsLimit) {
  auto store = open();
  ASSERT_TRUE(store);
  struct Case {
    const char* name;
    std::chrono::milliseconds holdFor;
    std::chrono::milliseconds limit;
    bool stop;
    bool written;
  };
  for (const Case& c : {Case{"outlasted", std::chrono::milliseconds(600), std::chrono::seconds(20), false, true},
                        Case{"past the limit", std::chrono::seconds(3), std::chrono::milliseconds(200), false, false},
                        Case{"interrupted", std::chrono::seconds(3), std::chrono::seconds(20), true, false}}) {
    SCOPED_TRACE(c.name);
    store->setBusyLimit(c.limit);
    store->setStopWaiting([&] { return c.stop; });
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    std::thread holder([&] {
      std::this_thread::sleep_for(c.holdFor);
      sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
    });
    const auto began = std::chrono::steady_clock::now();
    std::int64_t number = 0;
    const auto error = store->beginRun(report(1), number);
    const auto waited = std::chrono::steady_clock::now() - began;
    holder.join();
    sqlite3_close(other);
    EXPECT_EQ(!error, c.written) << error.value_or("");
    if (c.written) {
      EXPECT_GE(waited, c.holdFor);
    } else {
      EXPECT_THAT(*error, HasSubstr("database is locked"));
      EXPECT_LT(waited, c.holdFor);
    }
  }
}

// --- Failing writes: an error line, and the last committed state intact.

struct WriteFault {
  const char* step;
  faulty_vfs::Fault fault;
  const char* message;
};

class RunStoreFaultTest : public store_test::StoreFolder,
                          public ::testing::WithParamInterface<WriteFault> {
 protected:
  void TearDown() override {
    faulty_vfs::disarm();
    StoreFolder::TearDown();
  }
};

TEST_P(RunStoreFaultTest, AFailedWriteSaysSoAndKeepsTheLastCommit) {
  const WriteFault& f = GetParam();
  auto store = open(faulty_vfs::name());
  ASSERT_TRUE(store);
  RunReport r = report(2);
  std::int64_t number = 0;
  std::vector<std::optional<Hold>> held;
  ASSERT_EQ(store->beginRun(r, number), std::nullopt);
  const std::string step = f.step;
  if (step != "claim") {
    ASSERT_EQ(store->claim(number, keys(r), held), std::nullopt);
  }
  r.sensors[0].startAttempts = 1;
  if (step == "endRun") {
    ASSERT_EQ(store->recordSensor(number, 0, SensorPhase::Starting, 0, r.sensors[0],
                                  Durability::Full),
              std::nullopt);
  }

  faulty_vfs::arm(f.fault);
  std::optional<std::string> error;
  auto changed = r.sensors[0];
  changed.outcome = SensorOutcome::Completed;
  if (step == "claim") error = store->claim(number, keys(r), held);
  if (step == "recordSensor") {
    error = store->recordSensor(number, 0, SensorPhase::Starting, 0, changed, Durability::Full);
  }
  if (step == "endRun") error = store->endRun(number, r);
  faulty_vfs::disarm();

  ASSERT_TRUE(error);
  EXPECT_EQ(*error, "cannot write the store " + path + ": " + f.message);
  // What another program reads: the state before the failed step.
  auto reader = open();
  ASSERT_TRUE(reader);
  const auto stored = reader->run(number);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->report.state, RunState::Running);
  const auto phase0 = step == "endRun" ? SensorPhase::Starting : SensorPhase::Queued;
  EXPECT_EQ(stored->phases[0], phase0);
  EXPECT_EQ(stored->report.sensors[0].outcome, SensorOutcome::NotStarted);
  EXPECT_EQ(sqlValue(path, "SELECT sum(held) FROM run_sensors"), step == "claim" ? "0" : "2");
  EXPECT_EQ(sqlValue(path, "PRAGMA integrity_check"), "ok");
  // The same connection goes on once the disk does.
  EXPECT_EQ(store->recordSensor(number, 0, SensorPhase::Starting, 0, changed, Durability::Full),
            std::nullopt);
  EXPECT_EQ(store->endRun(number, r), std::nullopt);
  EXPECT_EQ(reader->run(number)->report.state, RunState::Ended);
}

INSTANTIATE_TEST_SUITE_P(
    Writes, RunStoreFaultTest,
    ::testing::Values(WriteFault{"claim", faulty_vfs::Fault::WriteError, "disk I/O error"},
                      WriteFault{"recordSensor", faulty_vfs::Fault::DiskFull,
                                 "database or disk is full"},
                      WriteFault{"endRun", faulty_vfs::Fault::WriteError, "disk I/O error"},
                      WriteFault{"endRun", faulty_vfs::Fault::DiskFull, "database or disk is full"}),
    [](const ::testing::TestParamInfo<WriteFault>& param) {
      return std::string(param.param.step) +
             (param.param.fault == faulty_vfs::Fault::DiskFull ? "DiskFull" : "WriteError");
    });

// --- A store that cannot be written: refused at open, with the reason.

// Permissions bind root only in a process that gave up root.
std::string openAsNobody(const std::string& path) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) _exit(3);
    const auto opened = RunStore::open(path);
    const std::string said = opened.store ? "opened" : opened.error;
    [[maybe_unused]] const auto n = ::write(fds[1], said.data(), said.size());
    _exit(0);
  }
  ::close(fds[1]);
  std::string said;
  char buffer[512];
  ssize_t n;
  while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) said.append(buffer, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  return said;
}

TEST_F(RunStoreTest, AReadOnlyStoreFileOrFolderIsRefusedAtOpen) {
  { ASSERT_TRUE(open()); }
  // Read-only file, writable folder.
  fs::permissions(dir, fs::perms::all);
  ::chmod(path.c_str(), 0444);
  std::string said = openAsNobody(path);
  EXPECT_THAT(said, HasSubstr("cannot open the store " + path)) << said;
  // Writable file, read-only folder: no room for the write-ahead log.
  ::chmod(path.c_str(), 0666);
  fs::remove(path + "-wal");
  fs::remove(path + "-shm");
  fs::permissions(dir, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec |
                           fs::perms::group_read | fs::perms::others_read);
  said = openAsNobody(path);
  EXPECT_THAT(said, HasSubstr("cannot open the store " + path)) << said;
}

}  // namespace
}  // namespace tolvane
