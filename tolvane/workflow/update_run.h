// One firmware update run, decided in one place for the window and the
// command line: the queue, the start attempts with their waits, progress,
// the timeout rule, the stall bound, the version read-back, several sensors
// at once, a canary, a failure budget, the pinned firmware file, and the
// report that is kept as the run's journal.
//
// The run is single-threaded: every call below, and every call it makes on
// its host, happens on the run's thread (the window's GUI thread, or the
// command line's loop). Progress reports and read-back results come from
// other threads and reach the run only through RunHost::post.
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
#include "workflow/run_report.h"
#include "workflow/update_rules.h"
#include "workflow/version_check.h"

class VersionCheckWorker;

namespace tolvane {

class UpdateRun;
class JournalWriter;

struct RunOptions {
  std::string source;        // "window" or "command line"
  std::string firmwareFile;  // as handed to the sensor library
  std::string reportedFirmwareFile;  // as the report names it; empty: firmwareFile
  int parallel = 1;          // sensors under way at once
  int canary = 0;            // the first N start alone; 0: no canary
  int maxFailures = 0;       // no further start after this many failures; 0: no budget
  std::optional<std::string> targetVersion;
  std::chrono::milliseconds startRetryWait = START_RETRY_WAIT;
  double pollIntervalSec = UPDATE_POLL_INTERVAL_SEC;
  std::chrono::steady_clock::duration stallLimit = UPDATE_STALL_LIMIT;
  std::chrono::milliseconds versionCheckTimeout = VERSION_CHECK_TIMEOUT;
  std::string reportsDir;    // where the journal goes; empty: nowhere
  std::string extraReport;   // a second copy of the JSON report; empty: none
};

// One sensor of the run, in the run's order.
struct PlannedSensor {
  zsdk::SensorPtr handle;  // null: looked up when its turn comes (RunHost::handleFor)
  SensorRunEntry entry;    // what the report says of it
  bool leftOut = false;    // never started: entry.outcome and entry.reason say why
};

// What the run needs from its view, and what it tells it.
class RunHost {
 public:
  virtual ~RunHost() = default;
  // Any thread: runs `call` on the run's thread later, in the order posted.
  virtual void post(std::function<void()> call) = 0;
  // Runs `call` on the run's thread once `delay` has passed.
  virtual void postAfter(std::chrono::milliseconds delay, std::function<void()> call) = 0;
  // A line of the run.
  virtual void line(const std::string& text) = 0;
  // The start step should run again: a sensor ended by its report, or the
  // canary decided.
  virtual void startStepDue() = 0;

  // A report of sensor `index` reached the run's thread; the window passes it
  // through its own report handler, which ends in UpdateRun::report.
  virtual void progressReport(UpdateRun& run, std::size_t index, const std::string& sensorId,
                              int progress);
  // The handle for a sensor planned without one, when its turn comes.
  virtual zsdk::SensorPtr handleFor(std::size_t /*index*/) { return nullptr; }
  // The sensor was taken from the queue; false passes it over untouched.
  virtual bool sensorTaken(std::size_t /*index*/) { return true; }
  virtual void sensorState(std::size_t /*index*/, Status /*status*/, int /*progress*/) {}
  virtual void sensorStarted(std::size_t /*index*/) {}
  virtual void sensorEnded(std::size_t /*index*/, const SensorRunEntry& /*entry*/) {}
  // The version was read back after a completed update; `entry.warning` is
  // set when it did not change or could not be read. The run's verdict on a
  // target version follows.
  virtual void versionReadBack(std::size_t /*index*/, const SensorRunEntry& /*entry*/,
                               const VersionCheck& /*check*/) {}
  // Nothing further will start; read-backs may still be pending.
  virtual void queueDone() {}
  // The journal could not be written (once per run).
  virtual void reportNotWritten(const std::string& /*error*/) {}
  // The run is over and its report final.
  virtual void runEnded(const RunReport& /*report*/, const std::optional<WrittenReport>& /*paths*/) {}
};

class UpdateRun : public std::enable_shared_from_this<UpdateRun> {
 public:
  static std::shared_ptr<UpdateRun> create(std::shared_ptr<RunHost> host, RunOptions options,
                                           std::vector<PlannedSensor> plan);
  ~UpdateRun();
  UpdateRun(const UpdateRun&) = delete;
  UpdateRun& operator=(const UpdateRun&) = delete;

  // Pins the firmware file and writes the journal. False, with one line in
  // `error`, when the file cannot be read or the extra report cannot be
  // written; nothing has started then.
  bool begin(std::string* error = nullptr);
  // Starts sensors while fewer than `parallel` are under way and the queue,
  // the canary, the budget and the file allow. True while any is under way.
  bool startStep();
  // Applies a progress report of sensor `index`.
  void report(std::size_t index, int progress);
  // No further sensor starts; those under way finish.
  void interrupt();
  // Ends the run as it stands: pending read-backs are written as "not read back".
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
    bool canary = false;
  };

  UpdateRun(std::shared_ptr<RunHost> host, RunOptions options, std::vector<PlannedSensor> plan);

  void fill();
  bool mayStartMore();
  void take(std::size_t index);
  void attempt(std::size_t index);
  void reportArrived(std::size_t index, std::uint64_t generation, const std::string& sensorId,
                     int progress);
  void endSensor(std::size_t index, SensorOutcome outcome, std::string reason);
  void versionChecked(std::size_t index, const VersionCheck& check);
  void endRest(SensorOutcome outcome, const std::string& reason, const std::string& line);
  void judgeCanary();
  bool firmwareFileUnchanged();
  void checkQueueDone();
  void maybeFinish();
  void finish();
  // The report's sensors as they stand now.
  void snapshotSensors();
  void writeJournal();
  void noteJournalError(std::optional<std::string> error);
  void dropListener(Slot& slot);

  std::shared_ptr<RunHost> m_host;
  RunOptions m_options;
  std::vector<Slot> m_sensors;
  std::vector<std::size_t> m_order;  // the sensors to start, in turn
  std::size_t m_next = 0;            // the next of m_order to take
  int m_underWay = 0;
  int m_peakUnderWay = 0;
  int m_failures = 0;
  int m_canaryLeft = 0;
  enum class Canary { None, Pending, Passed, Failed } m_canary = Canary::None;
  bool m_interrupted = false;
  bool m_queueDone = false;
  bool m_ended = false;
  bool m_fileChanged = false;
  // The firmware file as it was last hashed: reading it again before every
  // start is needed only when this changed.
  std::optional<FileStamp> m_fileStamp;
  RunReport m_report;
  std::optional<WrittenReport> m_paths;
  std::unique_ptr<JournalWriter> m_journal;
  bool m_journalFailed = false;
  std::unique_ptr<VersionCheckWorker> m_readBacks;
};

// The outcome of a sensor whose update a progress report ended.
SensorOutcome outcomeOf(ReportOutcome outcome);
// The report entry's reason for a progress report that ended an update.
std::string progressReason(int progress, int previousProgress);

}  // namespace tolvane
