// One firmware update run, decided in one place for the window and the
// command line: the queue, the start attempts with their waits, progress,
// the timeout rule, the stall bound, the version read-back, several sensors
// at once, a canary, a failure budget, the pinned firmware file, holds on
// its sensors, a watchdog, and its record in the store (each start written
// before the library is asked to flash).
//
// The run is single-threaded: every call below, and every call it makes on
// its observer, happens on the run's thread (the window's GUI thread, or the
// command line's loop). Progress reports and read-back results come from
// other threads and reach the run only through its executor. The run posts
// its own start steps and keeps its own timers on the clock it is given.
#pragma once

#include <zsdk/registry.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "file_digest.h"
#include "firmware_policy.h"
#include "run_executor.h"
#include "run_observer.h"
#include "run_report.h"
#include "run_settings.h"
#include "run_store.h"
#include "update_rules.h"
#include "version_check.h"

class VersionCheckWorker;

namespace tolvane {

class UpdateRun;
class StoreThread;

// Where a run stands. Planned until begin(); Running while the start step
// may start sensors; Stopping once Stop (an interrupt) was asked, until
// every sensor under way and every read-back has ended; Waiting when,
// without Stop, nothing further will start and only read-backs go on (their
// sensors still held); Ended once its record is final.
enum class RunLifecycle { Planned, Running, Stopping, Waiting, Ended };

// The counts every view shows, derived from the run model in one place.
struct RunCounts {
  std::size_t total = 0;        // every sensor of the plan
  std::size_t ended = 0;        // ended, whatever the outcome (left out included)
  std::size_t flashing = 0;     // its update runs now
  std::size_t starting = 0;     // its start is being tried
  std::size_t readingBack = 0;  // its update completed; its version is being read back
  std::size_t succeeded = 0;    // completed, or nothing to do
  std::size_t failed = 0;       // tried without completing
  std::size_t notTried = 0;     // never tried: left out, or not reached
  std::size_t leftOut = 0;      // of those, left out before the run started them
  std::size_t endedSinceBegin = 0;  // ended after the run began: its pace
};

// Progress is recorded at most this often per sensor; starts and outcomes always.
constexpr std::chrono::seconds PROGRESS_RECORD_INTERVAL{5};

struct RunOptions {
  std::string source;        // "window" or "command line"
  std::string firmwareFile;  // as handed to the sensor library
  std::string reportedFirmwareFile;  // as the report names it; empty: firmwareFile
  // The SHA-256 the file had when it was checked (and a person agreed to
  // flash it); a file that differs at the start starts nothing.
  std::optional<std::string> confirmedSha256;
  RunSettings settings;
  std::string reportsDir;    // where the reports are exported at the end; empty: nowhere
  std::string extraReport;   // a second copy of the JSON report; empty: none
  // The store of record; without one (some tests and benchmarks) nothing is recorded.
  std::shared_ptr<StoreThread> store;
  std::int64_t retryOf = 0;  // the run this one retries: the sensors it still holds pass over
  // The firmware policy, read once when the run was asked for; null: none
  // applies (some tests). A file it refuses is never started, and a file
  // that replaces the run's own mid-run is named with its verdict.
  std::shared_ptr<const FirmwarePolicy> policy;
  std::optional<std::string> fileVersion;  // as the plan's downgrade check used it
  // The store the report's retry command names; empty: the default store.
  std::string retryStore;
};

// One sensor of the run, in the run's order.
struct PlannedSensor {
  zsdk::SensorPtr handle;  // null: looked up when its turn comes (RunObserver::handleFor)
  SensorRunEntry entry;    // what the report says of it
  bool leftOut = false;    // never started: entry.outcome and entry.reason say why
  // It was flashed and did not complete in the run this one retries: it is
  // the canary only if every sensor of the run was.
  bool failedBefore = false;
};

class UpdateRun : public std::enable_shared_from_this<UpdateRun> {
 public:
  // `clock` must outlive the run.
  static std::shared_ptr<UpdateRun> create(std::shared_ptr<RunExecutor> executor, std::shared_ptr<RunObserver> observer,
                                           RunOptions options, std::vector<PlannedSensor> plan,
                                           const RunClock& clock = steadyClock());
  ~UpdateRun();
  static const RunClock& steadyClock();
  UpdateRun(const UpdateRun&) = delete;
  UpdateRun& operator=(const UpdateRun&) = delete;

  // Pins the firmware file, records the run and claims its sensors (those
  // another run holds are left out). False, with one line in `error`, when
  // the file cannot be read, the policy refuses it, the store cannot be
  // written or the extra report cannot be written, or when the run has
  // begun already; nothing has started then.
  bool begin(std::string* error = nullptr);
  // Starts sensors while fewer than `parallel` are under way and the queue,
  // the canary, the budget and the file allow. True while any is under way.
  // Does nothing before begin() or once nothing further may start.
  bool startStep();
  // Applies a progress report of sensor `index`.
  void report(std::size_t index, int progress);
  // Stop: no further sensor starts; those under way finish, and the run
  // ends once they and their read-backs have.
  void interrupt();
  // Ends the run as it stands (a second interrupt, or quitting): pending
  // read-backs are written as "not read back", sensors under way as abandoned.
  void finishNow();

  // ---- the run model: everything a view shows is read from here.
  RunLifecycle lifecycle() const { return m_lifecycle; }
  // Nothing further will start (Waiting, Stopping with nothing under way, or Ended).
  bool queueDone() const { return m_queueDone; }
  bool ended() const { return m_lifecycle == RunLifecycle::Ended; }
  // The run still decides something a view must wait for: Apply or a
  // retry must not start another run beside it.
  bool live() const { return m_lifecycle == RunLifecycle::Running || m_lifecycle == RunLifecycle::Stopping; }
  std::size_t size() const { return m_sensors.size(); }
  const SensorRunEntry& entry(std::size_t index) const { return m_sensors[index].planned.entry; }
  SensorPhase phase(std::size_t index) const { return m_sensors[index].phase; }
  int progress(std::size_t index) const { return m_sensors[index].progress; }
  RunCounts counts() const;
  const RunSettings& settings() const { return m_options.settings; }
  const RunReport& currentReport() const { return m_report; }
  // Updates in progress at once at most, so far.
  int peakUnderWay() const { return m_peakUnderWay; }
  // A sensor waits for its next start attempt.
  bool startAttemptPending() const;
  // Progress queries given up on because the library did not answer: their
  // threads may never come back.
  int unansweredCalls() const { return m_unansweredCalls; }
  // The run's number in the store (0 without one).
  std::int64_t number() const { return m_number; }
  // Why the store could not be written, if it could not: nothing further started.
  const std::optional<std::string>& recordError() const { return m_recordError; }

 private:
  using Phase = SensorPhase;
  struct Slot {
    PlannedSensor planned;
    Phase phase = Phase::Queued;
    StartAttempts attempts;
    std::unique_ptr<StallWatch> watch;
    int progress = 0;
    std::uint64_t listenerGeneration = 0;
    std::chrono::steady_clock::time_point began;
    std::chrono::steady_clock::time_point lastAnswer;  // the last report, or the accepted start
    bool canary = false;
    bool keepHeld = false;  // given up while the library had not answered
    std::chrono::steady_clock::time_point lastCommit;  // progress last recorded
  };

  UpdateRun(std::shared_ptr<RunExecutor> executor, std::shared_ptr<RunObserver> observer,
            RunOptions options, std::vector<PlannedSensor> plan, const RunClock& clock);

  struct Ending {
    std::optional<std::string> error;  // of the store
    std::optional<std::string> warning;  // of the exports
    std::optional<WrittenReport> paths;
  };

  std::optional<std::string> claimSensors();
  void setUpCanary();
  // Records sensor `index` as it stands; `then` runs on the run's thread
  // once the record is written (at once without a store).
  void record(std::size_t index, SensorPhase phase, Durability durability, bool release,
              std::function<void(bool committed)> then = {});
  void recordFailed(const std::string& error);
  void callStart(std::size_t index);
  void fill();
  // Posts a start step to the run's thread.
  void scheduleStartStep();
  void sensorChanged(std::size_t index, Status status, int progress);
  SensorEvent eventOf(std::size_t index, Status status, int progress) const;
  // Why no further start may be made (the store, an interrupt, a silent
  // library, the budget, the canary, a changed file), if one may not: one
  // rule for the queue and for a sensor's next start attempt.
  struct Halt {
    SensorOutcome outcome;
    std::string reason;
    std::string line;  // said once for the run; empty: nothing to say
  };
  std::optional<Halt> halt();
  void announce(const Halt& halt);
  // Whether the next sensor of the queue may start now; ends the rest of the
  // queue when none of them ever will.
  bool mayStartMore();
  void take(std::size_t index);
  void attempt(std::size_t index);
  // Before each start call: false, with the sensor ended, when halt() forbids it.
  bool mayStartNow(std::size_t index);
  void armWatchdog();
  void watchdogTick();
  void reportArrived(std::size_t index, std::uint64_t generation, const std::string& sensorId,
                     int progress);
  // Ends the update of a sensor under way (starting or updating): its
  // listener goes, its place frees, its row shows `status`.
  void endUnderWay(std::size_t index, Status status, SensorOutcome outcome, std::string reason);
  void endSensor(std::size_t index, SensorOutcome outcome, std::string reason);
  void versionChecked(std::size_t index, const VersionCheck& check);
  void endRest(SensorOutcome outcome, const std::string& reason);
  void setLifecycle(RunLifecycle lifecycle);
  bool firmwareFileUnchanged();
  // The line that stops the run when the firmware file changed.
  std::string fileChangedLine() const;
  void checkQueueDone();
  void maybeFinish();
  // `wait`: the record is written before it returns (the program quits).
  void finish(bool wait);
  void complete(Ending ending);
  // The report's sensors as they stand now.
  void snapshotSensors();
  void dropListener(Slot& slot);

  std::shared_ptr<RunExecutor> m_executor;
  std::shared_ptr<RunObserver> m_observer;
  const RunClock& m_clock;
  RunOptions m_options;
  std::vector<Slot> m_sensors;
  std::vector<std::size_t> m_order;  // the sensors to start, in turn
  std::size_t m_next = 0;            // the next of m_order to take
  int m_underWay = 0;
  int m_peakUnderWay = 0;
  int m_failures = 0;
  int m_canaryLeft = 0;
  int m_unansweredCalls = 0;
  bool m_watchdogArmed = false;
  enum class Canary { None, Pending, Passed, Failed } m_canary = Canary::None;
  // "the canary (s1) failed: why", once it has: the reason of those it held back.
  std::string m_canaryFailure;
  void canaryFailed(const SensorRunEntry& canary, const std::string& why);
  RunLifecycle m_lifecycle = RunLifecycle::Planned;
  bool m_interrupted = false;
  bool m_queueDone = false;
  bool m_fileChanged = false;
  bool m_haltAnnounced = false;
  // The policy's verdict on what replaced the file, e.g. "blocked because ...".
  std::string m_changedFileVerdict;
  // The firmware file as it was last hashed: reading it again before every
  // start is needed only when this changed.
  std::optional<FileStamp> m_fileStamp;
  RunReport m_report;
  std::int64_t m_number = 0;
  std::optional<std::string> m_recordError;
  bool m_finishing = false;
  std::unique_ptr<VersionCheckWorker> m_readBacks;
};

// The outcome of a sensor whose update a progress report ended.
SensorOutcome outcomeOf(ReportOutcome outcome);
// The report entry's reason for a progress report that ended an update.
std::string progressReason(int progress, int previousProgress);

}  // namespace tolvane
