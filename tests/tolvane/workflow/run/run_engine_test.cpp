// The run engine in-process, on a fake executor and clock, against the
// simulator: the canary, the failure budget, the cap on sensors at once,
// interrupts and a changed file during a start retry's wait, the watchdog
// for a library that stops answering, abandoning the sensors under way, a
// store of record whose writes start failing mid-run, and the firmware
// policy's refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "fake_run_executor.h"
#include "../store/faulty_vfs.h"
#include "file_digest.h"
#include "run_plan.h"
#include "store_thread.h"
#include "update_run.h"

namespace {

using namespace std::chrono_literals;
using tolvane::SensorOutcome;

class RecordingObserver : public tolvane::RunObserver {
 public:
  void line(const std::string& text) override { lines.push_back(text); }
  void lifecycleChanged(tolvane::RunLifecycle lifecycle) override { lifecycles.push_back(lifecycle); }
  std::vector<tolvane::RunLifecycle> lifecycles;
  bool saw(const std::string& part) const {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.find(part) != std::string::npos; });
  }
  std::vector<std::string> lines;
};

class RunEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_dir = std::filesystem::temp_directory_path() /
            ("tolvane-engine-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(m_dir);
    std::filesystem::create_directories(m_dir);
    m_firmware = (m_dir / "fw.bin").string();
    std::ofstream(m_firmware) << "QUARN-SIM-FIRMWARE family=G2 version=2.5.0\n";
  }
  void TearDown() override { std::filesystem::remove_all(m_dir); }

  // Discovers `count` G2 sensors whose update knobs are `update(i)`.
  void discover(int count, const std::function<std::string(int)>& update) {
    std::string sensors;
    for (int i = 0; i < count; ++i) {
      sensors += std::string(i ? "," : "") + R"({"id": "s)" + std::to_string(i) +
                 R"(", "sensorType": 305, "update": {"rebootMs": 0, )" + update(i) + "}}";
    }
    // A scenario and a trace of their own per discovery, so a table's cases
    // start from fresh sensors and never count each other's calls.
    const std::string n = std::to_string(++m_discoveries);
    const auto scenario = (m_dir / ("scenario-" + n + ".json")).string();
    std::ofstream(scenario) << R"({"sensors": [)" << sensors << "]}";
    m_trace = (m_dir / ("trace-" + n + ".txt")).string();
    setenv("QUARN_SIM_SCENARIO", scenario.c_str(), 1);
    setenv("QUARN_SIM_TRACE", m_trace.c_str(), 1);
    const auto found = tolvane::discoverSensors(3000);
    ASSERT_TRUE(found && static_cast<int>(found->size()) == count);
    tolvane::PlanChoice choice;
    choice.all = true;
    choice.firmware = tolvane::G2;
    m_plan = tolvane::makeRunPlan(*found, choice).sensors;
  }

  std::shared_ptr<tolvane::UpdateRun> start(tolvane::RunOptions options) {
    options.source = "command line";
    options.firmwareFile = m_firmware;
    options.settings.pollIntervalSec = 0.3;
    options.settings.stallLimit = 3s;
    options.settings.versionCheckTimeout = 2000ms;
    m_run = tolvane::UpdateRun::create(m_executor, m_observer, std::move(options), std::move(m_plan), *m_clock);
    std::string error;
    EXPECT_TRUE(m_run->begin(&error)) << error;
    m_run->startStep();
    return m_run;
  }

  // The library calls of `function` for sensor `id` so far.
  int calls(const std::string& function, const std::string& id) const {
    std::ifstream in(m_trace);
    const std::string prefix = function + " id=\"" + id + "\"";
    int n = 0;
    for (std::string line; std::getline(in, line);) n += line.starts_with(prefix) ? 1 : 0;
    return n;
  }

  bool pumpToEnd() {
    return m_executor->pumpUntil([&] { return m_run->ended(); });
  }
  const tolvane::SensorRunEntry& entry(std::size_t i) const { return m_run->entry(i); }

  std::filesystem::path m_dir;
  std::string m_firmware;
  std::string m_trace;
  int m_discoveries = 0;
  std::vector<tolvane::PlannedSensor> m_plan;
  std::shared_ptr<FakeRunClock> m_clock = std::make_shared<FakeRunClock>();
  std::shared_ptr<FakeRunExecutor> m_executor = std::make_shared<FakeRunExecutor>(m_clock);
  std::shared_ptr<RecordingObserver> m_observer = std::make_shared<RecordingObserver>();
  std::shared_ptr<tolvane::UpdateRun> m_run;
};

TEST_F(RunEngineTest, SeveralAtOnceNeverExceedTheCapAndAllComplete) {
  discover(5, [](int) { return R"("progressSequence": [40, 100])"; });
  tolvane::RunOptions options;
  options.settings.parallel = 2;
  start(options);
  ASSERT_TRUE(pumpToEnd());
  EXPECT_EQ(m_run->peakUnderWay(), 2);
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(entry(i).outcome, SensorOutcome::Completed) << entry(i).id << ": " << entry(i).reason;
    EXPECT_EQ(entry(i).firmwareAfter, "2.5.0");
  }
}

// A failed canary, or a spent budget, starts nothing further: the library is
// asked to flash only the sensors before the verdict.
TEST_F(RunEngineTest, CanaryAndBudgetStopFurtherStarts) {
  struct Case {
    const char* name;
    int canary, maxFailures;
    int flashed;
    const char* reason;
  };
  for (const Case& c : {Case{"canary", 1, 0, 1, "the canary (s0) failed: progress status 100 (ERROR) after 0 %"},
                        Case{"budget", 0, 2, 2, "failure budget spent"}}) {
    SCOPED_TRACE(c.name);
    discover(5, [](int) { return R"("failAtPercent": 0)"; });
    tolvane::RunOptions options;
    options.settings.canary = c.canary;
    options.settings.maxFailures = c.maxFailures;
    start(options);
    ASSERT_TRUE(pumpToEnd());
    for (int i = 0; i < 5; ++i) {
      const auto& e = entry(static_cast<std::size_t>(i));
      EXPECT_EQ(calls("_UpdateFirmware", e.id), i < c.flashed ? 1 : 0) << e.id;
      EXPECT_EQ(e.outcome, i < c.flashed ? SensorOutcome::Failed : SensorOutcome::NotStarted) << e.id;
      if (i >= c.flashed) {
        EXPECT_EQ(e.reason, c.reason);
      }
    }
  }
}

// After an interrupt, or once the file changed, a refused start is not
// tried again: the library is asked once, and the sensor is not flashed.
TEST_F(RunEngineTest, NoStartRetryAfterAnInterruptOrAChangedFile) {
  for (const bool changeFile : {false, true}) {
    SCOPED_TRACE(changeFile ? "file changed" : "interrupt");
    discover(1, [](int) { return R"("refuseStarts": 1, "progressSequence": [100])"; });
    start({});
    ASSERT_EQ(calls("_UpdateFirmware", "s0"), 1);
    ASSERT_TRUE(m_run->startAttemptPending());
    if (changeFile) {
      std::ofstream(m_firmware) << "QUARN-SIM-FIRMWARE family=G2 version=6.6.6\n";
    } else {
      m_run->interrupt();
    }
    m_executor->advance(2s);
    ASSERT_TRUE(pumpToEnd());
    EXPECT_EQ(calls("_UpdateFirmware", "s0"), 1);
    if (changeFile) {
      EXPECT_EQ(entry(0).outcome, SensorOutcome::FileChanged);
    } else {
      EXPECT_EQ(entry(0).outcome, SensorOutcome::NotStarted);
      EXPECT_EQ(entry(0).reason, "interrupted after 1 refused start attempts");
    }
    EXPECT_EQ(entry(0).startAttempts, 1);
  }
}

// A progress query that never comes back: the run's own timer gives the
// sensor up, and with every place taken by a silent call nothing more starts.
TEST_F(RunEngineTest, WatchdogGivesUpOnASilentLibraryAndStartsNoMore) {
  // The first query answers; the next ones hang for 4 s of real time.
  discover(2, [](int) { return R"("durationMs": 600000, "hangAtPercent": 0, "hangMs": 4000)"; });
  start({});
  ASSERT_TRUE(m_executor->pumpUntil([&] { return calls("_GetFirmwareUpdateProgress", "s0") >= 2; }));
  m_executor->runDue();
  EXPECT_FALSE(m_run->ended());
  m_executor->advance(4s);
  ASSERT_TRUE(pumpToEnd());
  EXPECT_EQ(entry(0).outcome, SensorOutcome::Stalled);
  EXPECT_EQ(entry(0).reason, "no answer from the sensor library for 3 s");
  EXPECT_EQ(entry(1).outcome, SensorOutcome::NotStarted);
  EXPECT_EQ(entry(1).reason, "the sensor library stops answering");
  EXPECT_EQ(calls("_UpdateFirmware", "s1"), 0);
  EXPECT_EQ(m_run->unansweredCalls(), 1);
}

// A second interrupt stops waiting: a sensor under way is recorded as
// abandoned with its last progress, never as untouched.
TEST_F(RunEngineTest, FinishingNowAbandonsTheSensorsUnderWay) {
  // The updates end by themselves a little later, so no polling thread outlives the test.
  discover(2, [](int) { return R"("progressSequence": [35, 35, 35, 35, 35, 100])"; });
  tolvane::RunOptions options;
  options.settings.parallel = 2;
  start(options);
  ASSERT_TRUE(m_executor->pumpUntil([&] { return calls("_GetFirmwareUpdateProgress", "s1") >= 1; }));
  m_executor->pumpUntil([] { return false; }, 100ms);
  m_run->interrupt();
  m_run->finishNow();
  ASSERT_TRUE(m_run->ended());
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(entry(i).outcome, SensorOutcome::Abandoned);
    EXPECT_EQ(entry(i).reason, "abandoned at 35 %");
  }
}

// A store that can no longer be written (a broken or a full disk) acts as a
// first interrupt: the sensor under way finishes, nothing further is asked
// to flash, and the run says why.
TEST_F(RunEngineTest, AStoreWriteThatFailsMidRunStartsNothingFurther) {
  for (const auto fault : {faulty_vfs::Fault::WriteError, faulty_vfs::Fault::DiskFull}) {
    SCOPED_TRACE(fault == faulty_vfs::Fault::DiskFull ? "disk full" : "write error");
    discover(3, [](int) { return R"("progressSequence": [50, 100], "newVersion": "2.5.0")"; });
    auto opened = tolvane::RunStore::open((m_dir / ("store-" + std::to_string(m_discoveries) + ".db")).string(),
                                          faulty_vfs::name());
    ASSERT_TRUE(opened.store) << opened.error;
    tolvane::RunOptions options;
    options.store = std::make_shared<tolvane::StoreThread>(std::move(opened.store));
    start(options);
    ASSERT_TRUE(m_executor->pumpUntil([&] { return calls("_UpdateFirmware", "s0") == 1; }));
    faulty_vfs::arm(fault);
    const bool ended = pumpToEnd();
    faulty_vfs::disarm();
    ASSERT_TRUE(ended);
    ASSERT_TRUE(m_run->recordError());
    EXPECT_NE(m_run->recordError()->find(fault == faulty_vfs::Fault::DiskFull ? "full" : "I/O"),
              std::string::npos)
        << *m_run->recordError();
    EXPECT_EQ(entry(0).outcome, SensorOutcome::Completed);
    for (std::size_t i = 1; i < 3; ++i) {
      EXPECT_EQ(calls("_UpdateFirmware", entry(i).id), 0) << entry(i).id;
      EXPECT_EQ(entry(i).outcome, SensorOutcome::NotStarted);
      EXPECT_EQ(entry(i).reason, "the store of record could not be written");
    }
  }
}

// A file the policy blocks never starts; a file replaced mid-run by a blocked
// one starts no further sensor, and the line names the verdict on the new one.
TEST_F(RunEngineTest, ThePolicyRefusesABlockedFileAndOneThatReplacesTheRunsOwn) {
  const std::string blockedText = "QUARN-SIM-FIRMWARE family=G2 version=2.3.0\n";
  auto policy = std::make_shared<tolvane::FirmwarePolicy>();
  policy->blocked[tolvane::textSha256(blockedText)] = "withdrawn: loses calibration";
  policy->sources.push_back({"site-policy.json", std::string(64, '0')});

  discover(1, [](int) { return R"("progressSequence": [100])"; });
  tolvane::RunOptions refused;
  refused.source = "command line";
  refused.firmwareFile = (m_dir / "blocked.bin").string();
  std::ofstream(refused.firmwareFile) << blockedText;
  refused.policy = policy;
  auto run = tolvane::UpdateRun::create(m_executor, m_observer, refused, std::move(m_plan), *m_clock);
  std::string error;
  EXPECT_FALSE(run->begin(&error));
  EXPECT_EQ(error, "firmware file " + refused.firmwareFile +
                       " refused by the policy: blocked because withdrawn: loses calibration");
  EXPECT_EQ(calls("_UpdateFirmware", "s0"), 0);

  discover(3, [](int) { return R"("progressSequence": [100])"; });
  tolvane::RunOptions options;
  options.policy = policy;
  start(options);
  ASSERT_EQ(calls("_UpdateFirmware", "s0"), 1);
  std::ofstream(m_firmware) << blockedText;
  ASSERT_TRUE(pumpToEnd());
  EXPECT_EQ(entry(0).outcome, SensorOutcome::Completed) << entry(0).reason;
  for (const std::size_t i : {1u, 2u}) {
    EXPECT_EQ(entry(i).outcome, SensorOutcome::FileChanged);
    EXPECT_EQ(calls("_UpdateFirmware", entry(i).id), 0);
  }
  EXPECT_TRUE(m_observer->saw("changed or vanished during the run; no further sensor is started (the "
                              "policy's verdict on the new file: blocked because withdrawn: loses calibration)"));
  ASSERT_TRUE(m_run->currentReport().policy);
  EXPECT_EQ(m_run->currentReport().policy->fileVerdict, "unknown");
}

// Whatever view asked for it (the window checks nothing first), a site that
// forbids downgrades never flashes a file whose version nobody gave; and a
// version read back older than before is a failure: as a canary, it holds
// the others back.
TEST_F(RunEngineTest, DowngradesFailClosed) {
  auto forbids = std::make_shared<tolvane::FirmwarePolicy>();
  forbids->allowDowngrade = false;
  discover(1, [](int) { return R"("progressSequence": [100])"; });
  tolvane::RunOptions refused;
  refused.source = "window";
  refused.firmwareFile = m_firmware;
  refused.policy = forbids;
  auto run = tolvane::UpdateRun::create(m_executor, m_observer, refused, std::move(m_plan), *m_clock);
  std::string error;
  EXPECT_FALSE(run->begin(&error));
  EXPECT_EQ(error, "firmware file " + m_firmware +
                       " refused: the policy forbids downgrades and the file's version is not known; name it in "
                       "the policy's \"approved\" entry, or as the target version");
  EXPECT_FALSE(run->startStep());
  EXPECT_EQ(calls("_UpdateFirmware", "s0"), 0);

  // The simulated sensors run 2.4.1: the first comes back at 2.1.0.
  discover(3, [](int i) {
    return std::string(R"("progressSequence": [100], "newVersion": ")") + (i == 0 ? "2.1.0" : "2.5.0") + "\"";
  });
  tolvane::RunOptions options;
  options.settings.canary = 1;
  start(options);
  ASSERT_TRUE(pumpToEnd());
  EXPECT_EQ(m_run->counts().failed, 1u);
  EXPECT_EQ(entry(0).outcome, SensorOutcome::Downgraded);
  EXPECT_EQ(entry(0).reason, "read back 2.1.0, was 2.4.1");
  EXPECT_TRUE(m_observer->saw("ERROR: sensor s0 was downgraded: read back 2.1.0, was 2.4.1"));
  for (const std::size_t i : {1u, 2u}) {
    EXPECT_EQ(entry(i).outcome, SensorOutcome::NotStarted) << entry(i).id;
    EXPECT_EQ(entry(i).reason, "the canary (s0) failed: read back 2.1.0, was 2.4.1");
  }
}

// The canary of a retry is a sensor that did not fail in the run it
// retries, so one that always fails cannot hold back every other; where all
// failed, it is one of them. A canary whose version did not change says so.
TEST_F(RunEngineTest, TheCanaryOfARetryDidNotFailBefore) {
  for (const bool allFailed : {false, true}) {
    SCOPED_TRACE(allFailed ? "all failed before" : "s0 failed before");
    discover(3, [](int i) {
      return i == 0 ? std::string(R"("failAtPercent": 0)") : std::string(R"("progressSequence": [100])");
    });
    for (std::size_t i = 0; i < m_plan.size(); ++i) m_plan[i].failedBefore = allFailed || i == 0;
    tolvane::RunOptions options;
    options.settings.canary = 1;
    start(options);
    ASSERT_TRUE(pumpToEnd());
    if (allFailed) {
      EXPECT_EQ(entry(0).outcome, SensorOutcome::Failed);
      EXPECT_EQ(entry(1).reason, "the canary (s0) failed: progress status 100 (ERROR) after 0 %");
    } else {
      EXPECT_EQ(entry(1).outcome, SensorOutcome::Completed) << entry(1).reason;
      EXPECT_EQ(entry(2).outcome, SensorOutcome::Completed) << entry(2).reason;
      EXPECT_EQ(entry(0).outcome, SensorOutcome::Failed);
    }
  }
  // The simulated sensor keeps its version: the canary has not proven the file.
  discover(2, [](int) { return R"("progressSequence": [100], "newVersion": "2.4.1")"; });
  tolvane::RunOptions options;
  options.settings.canary = 1;
  start(options);
  ASSERT_TRUE(pumpToEnd());
  EXPECT_EQ(entry(1).reason,
            "the canary (s0) failed: firmware version of sensor s0 did not change after the update (still 2.4.1)");
}

// The run's last commit holds no reference to the store thread: a program
// that lets go of its store while that job is still queued must not leave
// the job the last owner, or the store thread would end itself (a join of
// its own thread, which aborts the program).
TEST_F(RunEngineTest, TheRunsLastCommitDoesNotHoldTheStoreThread) {
  discover(1, [](int) { return R"("progressSequence": [100], "newVersion": "2.5.0")"; });
  auto opened = tolvane::RunStore::open((m_dir / "store.db").string());
  ASSERT_TRUE(opened.store) << opened.error;
  auto store = std::make_shared<tolvane::StoreThread>(std::move(opened.store));
  tolvane::RunOptions options;
  options.store = store;
  start(std::move(options));
  ASSERT_TRUE(m_executor->pumpUntil([&] { return calls("_UpdateFirmware", "s0") == 1; }));
  // Hold the store thread, so that the run's end stays queued.
  std::promise<void> gate;
  store->submit([opened = gate.get_future().share()](tolvane::RunStore&) -> tolvane::StoreThread::Result {
    opened.wait();
    return std::nullopt;
  });
  // The version read back: the run has handed its end to the store.
  ASSERT_TRUE(m_executor->pumpUntil([&] { return entry(0).firmwareAfter.has_value(); }));
  const std::weak_ptr<tolvane::UpdateRun> run = m_run;
  m_run.reset();
  EXPECT_TRUE(run.expired());
  EXPECT_EQ(store.use_count(), 1);
  gate.set_value();
  store->drain();
}

// The run's lifecycle is checked at every public call: nothing starts
// before begin() or twice, and without Stop the run waits for its
// read-backs after the queue is done; after Stop it stays stopping until
// they end, so no view takes it for over while a sensor reboots.
TEST_F(RunEngineTest, TheLifecycleIsCheckedAtEveryCallAndEndsAfterTheReadBacks) {
  using L = tolvane::RunLifecycle;
  for (const bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "stopped" : "not stopped");
    m_observer->lifecycles.clear();
    discover(1, [](int) { return R"("progressSequence": [100], "rebootMs": 600, "newVersion": "2.5.0")"; });
    tolvane::RunOptions options;
    options.source = "command line";
    options.firmwareFile = m_firmware;
    options.settings.pollIntervalSec = 0.3;
    options.settings.versionCheckTimeout = 5000ms;
    m_run = tolvane::UpdateRun::create(m_executor, m_observer, options, std::move(m_plan), *m_clock);
    EXPECT_EQ(m_run->lifecycle(), L::Planned);
    EXPECT_FALSE(m_run->startStep());
    EXPECT_EQ(calls("_UpdateFirmware", "s0"), 0) << "a start before begin()";
    std::string error;
    ASSERT_TRUE(m_run->begin(&error)) << error;
    EXPECT_FALSE(m_run->begin(&error));
    EXPECT_EQ(error, "the run has begun already");
    m_run->startStep();
    // s0 completes and reboots: its version is read back.
    ASSERT_TRUE(m_executor->pumpUntil([&] { return m_run->phase(0) == tolvane::SensorPhase::ReadingBack; }));
    ASSERT_TRUE(m_run->queueDone());
    // A Stop now (Ctrl+C while waiting) makes the run stop: live until the
    // read-back has ended.
    if (stop) m_run->interrupt();
    EXPECT_EQ(m_run->lifecycle(), stop ? L::Stopping : L::Waiting);
    EXPECT_EQ(m_run->live(), stop) << "without Stop a view may start another run now";
    EXPECT_EQ(m_run->counts().readingBack, 1u);
    ASSERT_TRUE(pumpToEnd());
    EXPECT_EQ(entry(0).firmwareAfter, "2.5.0");
    const std::vector<L> expected =
        stop ? std::vector<L>{L::Running, L::Waiting, L::Stopping, L::Ended} : std::vector<L>{L::Running, L::Waiting, L::Ended};
    EXPECT_EQ(m_observer->lifecycles, expected);
    EXPECT_FALSE(m_run->startStep());
    EXPECT_EQ(calls("_UpdateFirmware", "s0"), 1);
  }
}

// The counts every view shows: after Stop the sensors that never started
// are not tried, not failed, and only what flashes now is under way.
TEST_F(RunEngineTest, CountsAfterAStopNameTheUnstartedNotTried) {
  discover(5, [](int) { return R"("progressSequence": [20, 20, 20, 20, 100])"; });
  tolvane::RunOptions options;
  options.settings.parallel = 2;
  start(options);
  ASSERT_TRUE(m_executor->pumpUntil([&] { return m_run->counts().flashing == 2; }));
  m_run->interrupt();
  const tolvane::RunCounts stopped = m_run->counts();
  EXPECT_EQ(stopped.total, 5u);
  EXPECT_EQ(stopped.flashing, 2u);
  EXPECT_EQ(stopped.ended, 3u);
  EXPECT_EQ(stopped.notTried, 3u);
  EXPECT_EQ(stopped.failed, 0u);
  ASSERT_TRUE(pumpToEnd());
  const tolvane::RunCounts ended = m_run->counts();
  EXPECT_EQ(ended.ended, 5u);
  EXPECT_EQ(ended.succeeded, 2u);
  EXPECT_EQ(ended.flashing + ended.starting + ended.readingBack, 0u);
}

// A sensor that may still be flashing (stalled) or that reboots into its
// new firmware (read back) stays held: a second run leaves it out.
TEST_F(RunEngineTest, AStalledOrReadingBackSensorStaysHeldFromASecondRun) {
  discover(2, [](int i) {
    return i == 0 ? std::string(R"("progressSequence": [40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 40, 100])")
                  : std::string(R"("progressSequence": [100], "rebootMs": 1500, "newVersion": "2.5.0")");
  });
  auto opened = tolvane::RunStore::open((m_dir / "store.db").string());
  ASSERT_TRUE(opened.store) << opened.error;
  auto store = std::make_shared<tolvane::StoreThread>(std::move(opened.store));
  const std::vector<tolvane::SensorKey> keys{{"s0", std::nullopt}, {"s1", std::nullopt}};
  const auto holders = [&] {
    std::vector<std::optional<tolvane::Hold>> held;
    store->call([&](tolvane::RunStore& s) -> tolvane::StoreThread::Result {
      held = s.holders(keys);
      return std::nullopt;
    });
    return held;
  };
  tolvane::RunOptions options;
  options.store = store;
  options.settings.parallel = 2;
  start(options);
  ASSERT_TRUE(m_executor->pumpUntil([&] { return m_run->phase(1) == tolvane::SensorPhase::ReadingBack; }));
  store->drain();
  auto held = holders();
  EXPECT_TRUE(held[1]) << "reading back, and not held";
  // s0 makes no progress past the stall bound.
  m_executor->advance(4s);
  ASSERT_TRUE(m_executor->pumpUntil([&] { return entry(0).outcome == SensorOutcome::Stalled; }));
  ASSERT_TRUE(pumpToEnd());
  store->drain();
  held = holders();
  EXPECT_TRUE(held[0]) << "stalled, it may still be flashing, and it is not held";
  EXPECT_FALSE(held[1]) << "read back and done, and still held";
}

}  // namespace
