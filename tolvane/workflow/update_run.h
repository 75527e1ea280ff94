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

#include "workflow/file_digest.h"
#include "workflow/firmware_policy.h"
#include "workflow/run_executor.h"
#include "workflow/run_observer.h"
#include "workflow/run_report.h"
#include "workflow/update_rules.h"
#include "workflow/version_check.h"

class VersionCheckWorker;

namespace tolvane {

class UpdateRun;
class StoreThread;
enum class SensorPhase;
enum class Durability;

// Progress is recorded at most this often per sensor; starts and outcomes always.
constexpr std::chrono::seconds PROGRESS_RECORD_INTERVAL{5};

struct RunOptions {
  std::string source;        // "window" or "command line"
  std::string firmwareFile;  // as handed to the sensor library
  std::string reportedFirmwareFile;  // as the report names it; empty: firmwareFile
  // The SHA-256 a person agreed to flash; a file that differs at the start
  // starts nothing.
  std::optional<std::string> confirmedSha256;
  int parallel = 1;          // sensors under way at once
  int canary = 0;            // the first N start alone; 0: no canary
  int maxFailures = 0;       // no further start after this many failures; 0: no budget
  std::optional<std::string> targetVersion;
  std::chrono::milliseconds startRetryWait = START_RETRY_WAIT;
  double pollIntervalSec = UPDATE_POLL_INTERVAL_SEC;
  std::chrono::steady_clock::duration stallLimit = UPDATE_STALL_LIMIT;
  std::chrono::milliseconds versionCheckTimeout = VERSION_CHECK_TIMEOUT;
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
  bool allowOlder = false;
};

// One sensor of the run, in the run's order.
struct PlannedSensor {
  zsdk::SensorPtr handle;  // null: looked up when its turn comes (RunObserver::handleFor)
  SensorRunEntry entry;    // what the report says of it
  bool leftOut = false;    // never started: entry.outcome and entry.reason say why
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
  // written or the extra report cannot be written; nothing has started then.
  bool begin(std::string* error = nullptr);
  // Starts sensors while fewer than `parallel` are under way and the queue,
  // the canary, the budget and the file allow. True while any is under way.
  bool startStep();
  // Applies a progress report of sensor `index`.
  void report(std::size_t index, int progress);
  // No further sensor starts; those under way finish.
  void interrupt();
  // Ends the run as it stands (a second interrupt, or quitting): pending
  // read-backs are written as "not read back", sensors under way as abandoned.
  void finishNow();

  bool queueDone() const { return m_queueDone; }
  bool ended() const { return m_ended; }
  // Sensors whose start is being tried or whose update runs.
  int underWay() const { return m_underWay; }
  // A sensor waits for its next start attempt.
  bool startAttemptPending() const;
  bool allSucceeded() const;
  std::size_t size() const { return m_sensors.size(); }
  const SensorRunEntry& entry(std::size_t index) const { return m_sensors[index].planned.entry; }
  const RunReport& currentReport() const { return m_report; }
  const std::optional<WrittenReport>& reportPaths() const { return m_paths; }
  // Updates in progress at once at most, so far.
  int peakUnderWay() const { return m_peakUnderWay; }
  // Progress queries given up on because the library did not answer: their
  // threads may never come back.
  int unansweredCalls() const { return m_unansweredCalls; }
  // The run's number in the store (0 without one).
  std::int64_t number() const { return m_number; }
  // Why the store could not be written, if it could not: nothing further started.
  const std::optional<std::string>& recordError() const { return m_recordError; }

 private:
  enum class Phase { Queued, Starting, Updating, ReadingBack, Done };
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
  bool mayStartMore();
  void take(std::size_t index);
  void attempt(std::size_t index);
  // Before each start call: false, with the sensor ended, when an interrupt,
  // a changed file or a store that cannot be written forbids it.
  bool mayStartNow(std::size_t index);
  void armWatchdog();
  void watchdogTick();
  void reportArrived(std::size_t index, std::uint64_t generation, const std::string& sensorId,
                     int progress);
  void endSensor(std::size_t index, SensorOutcome outcome, std::string reason);
  void versionChecked(std::size_t index, const VersionCheck& check);
  void endRest(SensorOutcome outcome, const std::string& reason, const std::string& line);
  void judgeCanary();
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
  bool m_interrupted = false;
  bool m_queueDone = false;
  bool m_ended = false;
  bool m_fileChanged = false;
  // The policy's verdict on what replaced the file, e.g. "blocked because ...".
  std::string m_changedFileVerdict;
  // The firmware file as it was last hashed: reading it again before every
  // start is needed only when this changed.
  std::optional<FileStamp> m_fileStamp;
  RunReport m_report;
  std::optional<WrittenReport> m_paths;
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
