/*
 * Drives one firmware update run over a list of planned sensors. The constructor builds a slot per
 * sensor and the start order, begin pins the firmware file by its digest and opens the journal,
 * and startStep or fill take queued sensors while fewer than `parallel` are under way and the
 * interrupt, failure budget, canary and file check allow it. Each taken sensor gets start attempts
 * with a fresh progress listener, and a report ends it on a terminal outcome or a stall. A
 * completed sensor is read back for its version before it is Done, and the run finishes once the
 * queue is done and no read-back is pending. Listener, retry and read-back callbacks never touch
 * the run directly: they post closures that hold a weak pointer and do nothing once the run is
 * gone.
 */
#include "workflow/update_run.h"

#include <unistd.h>
#include <zsdk/sensor.h>
#include <zsdk/status.h>

#include <algorithm>
#include <utility>

#include "workflow/atomic_file.h"
#include "workflow/journal_writer.h"
#include "workflow/version_check_worker.h"

namespace tolvane {

namespace {

using Clock = std::chrono::steady_clock;

// Only these three codes get a name; any other code gives nullptr, and progressReason then appends
// no name.
const char* statusName(int status) {
  switch (status) {
    case zsdk::NOT_CONNECTED:
      return "NOT_CONNECTED";
    case zsdk::PARAM_VALUE_INVALID:
      return "PARAM_VALUE_INVALID";
    case zsdk::ERROR:
      return "ERROR";
    default:
      return nullptr;
  }
}

// Status shown for sensors that endRest ends without starting them; the calls in this file pass
// only NotStarted or FileChanged, and both show as UPDATE_CANCELED.
Status statusOf(SensorOutcome outcome) {
  switch (outcome) {
    case SensorOutcome::Completed:
    case SensorOutcome::WrongVersion:
      return UPDATE_COMPLETED_AND_REBOOTED;
    case SensorOutcome::TimedOut:
    case SensorOutcome::Stalled:
      return UPDATE_TIMEOUT_ERROR;
    case SensorOutcome::NotStarted:
    case SensorOutcome::FileChanged:
      return UPDATE_CANCELED;
    default:
      return UPDATE_FAILED;
  }
}

}  // namespace

// reportArrived goes through this host method rather than calling report directly; this version
// ignores the id and applies the report unchanged.
void RunHost::progressReport(UpdateRun& run, std::size_t index, const std::string& /*sensorId*/,
                             int progress) {
  run.report(index, progress);
}

// Only Completed and TimedOut keep their own outcome; every other ending report counts as Failed.
SensorOutcome outcomeOf(ReportOutcome outcome) {
  switch (outcome) {
    case ReportOutcome::Completed:
      return SensorOutcome::Completed;
    case ReportOutcome::TimedOut:
      return SensorOutcome::TimedOut;
    default:
      return SensorOutcome::Failed;
  }
}

// A negative progress carries a status code, and negating it recovers the code: a progress of -5
// after 40 gives "progress status 5 after 40 %", with " (NAME)" inserted before " after" when
// statusName knows 5.
std::string progressReason(int progress, int previousProgress) {
  const int status = -progress;
  std::string reason = "progress status " + std::to_string(status);
  if (const char* name = statusName(status)) reason += std::string(" (") + name + ")";
  return reason + " after " + std::to_string(previousProgress) + " %";
}

// Uses new because the constructor is private. The run must be owned by a shared_ptr, because its
// methods call shared_from_this and weak_from_this.
std::shared_ptr<UpdateRun> UpdateRun::create(std::shared_ptr<RunHost> host, RunOptions options,
                                             std::vector<PlannedSensor> plan) {
  return std::shared_ptr<UpdateRun>(new UpdateRun(std::move(host), std::move(options), std::move(plan)));
}

UpdateRun::UpdateRun(std::shared_ptr<RunHost> host, RunOptions options, std::vector<PlannedSensor> plan)
    : m_host(std::move(host)), m_options(std::move(options)),
      m_readBacks(std::make_unique<VersionCheckWorker>()) {
  // Clamped so fill can always start at least one sensor; with 0 its loop would never run.
  m_options.parallel = std::max(1, m_options.parallel);
  m_sensors.reserve(plan.size());
  for (auto& planned : plan) {
    Slot slot;
    slot.planned = std::move(planned);
    // A left-out sensor is Done from the start and never enters m_order, so it keeps the outcome
    // and reason its plan gave it.
    if (slot.planned.leftOut) {
      slot.phase = Phase::Done;
    } else {
      slot.planned.entry.outcome = SensorOutcome::NotStarted;
      slot.planned.entry.reason = "not ended yet";
      // m_order holds indexes into m_sensors; it is pushed before the slot, so the current size is
      // this slot's index.
      m_order.push_back(m_sensors.size());
    }
    m_sensors.push_back(std::move(slot));
  }
  // Clamped to the queue length. For example, a canary of 3 with 2 queued sensors becomes 2, which
  // is the whole queue, so no canary is set up.
  const int canary = std::min<int>(m_options.canary, static_cast<int>(m_order.size()));
  // A canary that is the whole run decides nothing.
  if (canary > 0 && canary < static_cast<int>(m_order.size())) {
    m_canary = Canary::Pending;
    m_canaryLeft = canary;
    // The first `canary` entries of m_order are marked, so the canary sensors are the first to
    // start.
    for (int i = 0; i < canary; ++i) m_sensors[m_order[static_cast<std::size_t>(i)]].canary = true;
  }

  m_report.source = m_options.source;
  m_report.pid = ::getpid();
  m_report.firmwareFile =
      m_options.reportedFirmwareFile.empty() ? m_options.firmwareFile : m_options.reportedFirmwareFile;
  m_report.parallel = m_options.parallel;
  m_report.canary = m_options.canary;
  m_report.maxFailures = m_options.maxFailures;
  m_report.targetVersion = m_options.targetVersion;
}

// A listener still registered reaches the run only through a weak link, so
// a polling thread that outlives the run polls on until its update ends and
// its reports go nowhere. The journal's last write is finished first.
UpdateRun::~UpdateRun() = default;

// The only fatal failures are an unreadable firmware file or an extra report that cannot be
// written; a reports directory that cannot be written is only reported.
bool UpdateRun::begin(std::string* error) {
  auto fail = [&](const std::string& text) {
    if (error != nullptr) *error = text;
    return false;
  };
  // The stamp is taken before the digest; firmwareFileUnchanged later compares against both.
  m_fileStamp = fileStamp(m_options.firmwareFile);
  const auto digest = fileSha256(m_options.firmwareFile);
  if (!digest) return fail("cannot read the firmware file " + m_options.firmwareFile);
  m_report.firmwareSha256 = *digest;
  m_report.started = std::chrono::system_clock::now();
  // Fills the report's sensor list before its first write.
  snapshotSensors();
  if (!m_options.extraReport.empty()) {
    if (auto failed = writeFileAtomically(m_options.extraReport, reportJson(m_report))) {
      return fail("cannot write the report " + m_options.extraReport + ": " + *failed);
    }
  }
  if (!m_options.reportsDir.empty()) {
    auto written = writeNewRunReport(m_report, m_options.reportsDir);
    if (written.written) {
      m_paths = std::move(written.written);
      m_journal = std::make_unique<JournalWriter>(*m_paths);
    } else {
      // Set so that noteJournalError never reports a second failure for the same run.
      m_journalFailed = true;
      m_host->reportNotWritten(written.error);
    }
  }
  return true;
}

bool UpdateRun::startStep() {
  // Holds a strong reference for the length of the call, so the run outlives any call into the
  // host that drops the last other reference.
  const auto keep = shared_from_this();
  if (!m_queueDone) fill();
  return m_underWay > 0;
}

bool UpdateRun::startAttemptPending() const {
  // Starting covers the first try and also the wait before a retry, since attempt leaves the phase
  // at Starting when it schedules one.
  return std::any_of(m_sensors.begin(), m_sensors.end(),
                     [](const Slot& s) { return s.phase == Phase::Starting; });
}

bool UpdateRun::allSucceeded() const {
  // Checks every slot, including left-out ones, by their entry's outcome.
  return std::all_of(m_sensors.begin(), m_sensors.end(),
                     [](const Slot& s) { return outcomeSucceeded(s.planned.entry.outcome); });
}

void UpdateRun::fill() {
  // mayStartMore comes last in the condition because it ends the rest of the queue as a side
  // effect; it is only asked when a place is free and a sensor remains. m_next advances before
  // take, so a take that ends the sensor at once just moves on to the next one.
  while (m_underWay < m_options.parallel && m_next < m_order.size() && mayStartMore()) {
    take(m_order[m_next++]);
  }
  // Can mark the queue done and finish the run when nothing was or is left to start.
  checkQueueDone();
}

// Whether the next sensor of the queue may start now; ends the rest of the
// queue when none of them ever will.
bool UpdateRun::mayStartMore() {
  // The stop conditions are checked in a fixed order: interrupt, failure budget, failed canary,
  // pending canary, then the file.
  if (m_interrupted) {
    endRest(SensorOutcome::NotStarted, "interrupted", "");
    return false;
  }
  // A budget of 0 means none. With maxFailures 2, the second failure ends the rest of the queue.
  if (m_options.maxFailures > 0 && m_failures >= m_options.maxFailures) {
    endRest(SensorOutcome::NotStarted, "failure budget spent",
            "Failure budget spent: " + std::to_string(m_failures) +
                " sensors did not complete; no further sensor is started");
    return false;
  }
  if (m_canary == Canary::Failed) {
    endRest(SensorOutcome::NotStarted, "canary failed",
            "Canary failed: no further sensor is started");
    return false;
  }
  // The canary sensors come first in the queue; the rest wait for their verdict.
  if (m_canary == Canary::Pending && !m_sensors[m_order[m_next]].canary) return false;
  // Checked last, so the file is only stamped or hashed when a sensor would actually start.
  if (!firmwareFileUnchanged()) {
    endRest(SensorOutcome::FileChanged, "file changed",
            "ERROR: firmware file " + m_report.firmwareFile +
                " changed or vanished during the run; no further sensor is started");
    return false;
  }
  return true;
}

bool UpdateRun::firmwareFileUnchanged() {
  // Latches: once the file is found changed, it is never checked again.
  if (m_fileChanged) return false;
  const auto stamp = fileStamp(m_options.firmwareFile);
  if (stamp && stamp == m_fileStamp) return true;
  // Touched, replaced or gone: only its content decides.
  m_fileChanged = fileSha256(m_options.firmwareFile) != m_report.firmwareSha256;
  // The content matched despite a new stamp, so the new stamp is adopted and the next check is
  // cheap again.
  if (!m_fileChanged) m_fileStamp = stamp;
  return !m_fileChanged;
}

void UpdateRun::take(std::size_t index) {
  Slot& slot = m_sensors[index];
  SensorRunEntry& entry = slot.planned.entry;
  // The sensor's outcome stays NotStarted here, and it counts neither as under way nor as a
  // failure.
  if (!m_host->sensorTaken(index)) {
    // The window's row left the queue by other means; it keeps its state.
    slot.phase = Phase::Done;
    entry.reason = "no longer queued";
    return;
  }
  m_host->line(startingUpdateLine(entry.id));
  slot.began = Clock::now();
  // A handle the plan did not supply is looked up only when the sensor's turn comes.
  if (!slot.planned.handle) slot.planned.handle = m_host->handleFor(index);
  // Ends the sensor before m_underWay is raised, so nothing needs to be taken back.
  if (!slot.planned.handle) {
    m_host->line(notFoundLine(entry.id));
    m_host->sensorState(index, UPDATE_FAILED, slot.progress);
    endSensor(index, SensorOutcome::NotFound, "not found by the sensor library");
    return;
  }
  slot.phase = Phase::Starting;
  // m_underWay counts both Starting and Updating slots.
  ++m_underWay;
  m_peakUnderWay = std::max(m_peakUnderWay, m_underWay);
  attempt(index);
}

void UpdateRun::attempt(std::size_t index) {
  Slot& slot = m_sensors[index];
  SensorRunEntry& entry = slot.planned.entry;
  zsdk::Sensor& handle = *slot.planned.handle;

  // Each attempt has a fresh listener, so the stall bound counts from the
  // accepted start; a report of an older listener is dropped.
  const std::uint64_t generation = ++slot.listenerGeneration;
  slot.watch = std::make_unique<StallWatch>(m_options.stallLimit);
  handle.setFirmwareUpdateProgressListener(
      [weak = weak_from_this(), host = m_host, index, generation](const std::string& id, int progress) {
        host->post([weak, index, generation, id, progress] {
          if (const auto run = weak.lock()) run->reportArrived(index, generation, id, progress);
        });
      },
      m_options.pollIntervalSec);
  // Marked before the start call, so a report can never come before it.
  slot.progress = 0;
  m_host->sensorState(index, UPDATING, 0);
  const bool accepted = handle.startFirmwareUpdate(m_options.firmwareFile);
  // StartAttempts decides whether the start counts as Started, whether to retry after a wait, or
  // whether to give up.
  const StartAttempts::Next next = slot.attempts.record(accepted);
  entry.startAttempts = slot.attempts.attempt();
  if (next == StartAttempts::Next::Started) {
    slot.phase = Phase::Updating;
    m_host->sensorStarted(index);
    return;
  }
  m_host->sensorState(index, QUEUED_FOR_UPDATE, 0);
  m_host->line(startFailedLine(entry.id, slot.attempts.attempt()));
  if (next == StartAttempts::Next::RetryAfterWait) {
    // The other sensors go on meanwhile.
    m_host->postAfter(m_options.startRetryWait, [weak = weak_from_this(), index] {
      const auto run = weak.lock();
      if (!run || run->m_sensors[index].phase != Phase::Starting) return;
      run->attempt(index);
      if (run->m_sensors[index].phase != Phase::Updating) run->fill();
    });
    return;
  }
  // Giving up drops the listener and frees the place before endSensor, which counts the failure.
  dropListener(slot);
  --m_underWay;
  m_host->sensorState(index, UPDATE_FAILED, 0);
  endSensor(index, SensorOutcome::StartRefused,
            std::to_string(slot.attempts.attempt()) + " start attempts refused");
}

void UpdateRun::reportArrived(std::size_t index, std::uint64_t generation, const std::string& sensorId,
                              int progress) {
  const Slot& slot = m_sensors[index];
  // Drops reports for slots that are not Updating and reports from an older listener, including
  // those posted before dropListener ran.
  if (slot.phase != Phase::Updating || slot.listenerGeneration != generation) return;
  const auto keep = shared_from_this();
  m_host->progressReport(*this, index, sensorId, progress);
}

void UpdateRun::report(std::size_t index, int progress) {
  // report is public, so an out-of-range index is ignored rather than trusted.
  if (index >= m_sensors.size()) return;
  Slot& slot = m_sensors[index];
  if (slot.phase != Phase::Updating) return;
  const auto keep = shared_from_this();
  const SensorRunEntry& entry = slot.planned.entry;
  // The previous value feeds both the classification and the reason text.
  const int previous = slot.progress;
  slot.progress = progress;
  const ReportOutcome outcome = classifyProgressReport(progress, previous, entry.family);
  // On an ending report, the place is freed before endSensor, and startStepDue asks the host for a
  // step that fills it.
  if (updateEnded(outcome)) {
    m_host->line(reportOutcomeLine(outcome, entry.id));
    m_host->sensorState(index, statusAfterReport(outcome, UPDATING), progress);
    dropListener(slot);
    --m_underWay;
    endSensor(index, outcomeOf(outcome),
              outcome == ReportOutcome::Completed ? "" : progressReason(progress, previous));
    m_host->startStepDue();
    return;
  }
  // The stall check runs only for reports that did not end the update.
  if (slot.watch->stalled(progress)) {
    m_host->line(stalledLine(entry.id, slot.watch->limit()));
    // Without a listener the polling thread ends at its next tick.
    dropListener(slot);
    m_host->sensorState(index, UPDATE_TIMEOUT_ERROR, progress);
    --m_underWay;
    // The limit is shown in whole seconds, so a limit of 90500 ms is printed as 90 s.
    const auto limit = std::chrono::duration_cast<std::chrono::seconds>(slot.watch->limit()).count();
    endSensor(index, SensorOutcome::Stalled,
              "no progress for " + std::to_string(limit) + " s at " + std::to_string(progress) + " %");
    m_host->startStepDue();
    return;
  }
  m_host->sensorState(index, UPDATING, progress);
}

void UpdateRun::dropListener(Slot& slot) {
  // Raising the generation voids reports that are already posted but not yet applied.
  ++slot.listenerGeneration;
  if (slot.planned.handle) slot.planned.handle->setFirmwareUpdateProgressListener(nullptr);
}

void UpdateRun::endSensor(std::size_t index, SensorOutcome outcome, std::string reason) {
  Slot& slot = m_sensors[index];
  SensorRunEntry& entry = slot.planned.entry;
  entry.outcome = outcome;
  entry.reason = std::move(reason);
  // Measured from slot.began, which take sets before the handle lookup, so even a NotFound sensor
  // gets a duration.
  entry.duration = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - slot.began);
  // A completed update is not Done yet: its version is read back, and the result is posted to
  // versionChecked. A failure is counted only on the other branch.
  if (outcome == SensorOutcome::Completed && slot.planned.handle) {
    slot.phase = Phase::ReadingBack;
    m_readBacks->start(slot.planned.handle, entry.firmwareBefore, m_options.versionCheckTimeout,
                       [weak = weak_from_this(), host = m_host, index](const VersionCheck& check) {
                         host->post([weak, index, check] {
                           if (const auto run = weak.lock()) run->versionChecked(index, check);
                         });
                       });
  } else {
    slot.phase = Phase::Done;
    if (outcomeIsFailure(outcome)) ++m_failures;
  }
  m_host->sensorEnded(index, entry);
  // A canary that did not complete fails the canary at once; the next step's mayStartMore then
  // ends the rest of the queue.
  if (slot.canary && outcome != SensorOutcome::Completed) {
    m_canary = Canary::Failed;
    m_host->startStepDue();
  }
  writeJournal();
}

void UpdateRun::versionChecked(std::size_t index, const VersionCheck& check) {
  Slot& slot = m_sensors[index];
  // Ignores results for slots no longer reading back, such as those finishNow already ended.
  if (slot.phase != Phase::ReadingBack) return;
  const auto keep = shared_from_this();
  SensorRunEntry& entry = slot.planned.entry;
  slot.phase = Phase::Done;
  entry.firmwareAfter = check.version;
  entry.warning = versionWarning(check, entry.id, m_options.versionCheckTimeout);
  // Each view says it in its own words first (RunHost::versionReadBack).
  m_host->versionReadBack(index, entry, check);
  // A version that is missing or different turns Completed into WrongVersion; the failure is
  // counted here because endSensor skipped counting it for Completed.
  if (m_options.targetVersion && check.version != m_options.targetVersion) {
    entry.outcome = SensorOutcome::WrongVersion;
    entry.reason = (check.version ? "version " + *check.version : std::string("no version")) +
                   " read back, expected " + *m_options.targetVersion;
    m_host->line("ERROR: sensor " + entry.id + " runs " + check.version.value_or("an unknown version") +
                 " after the update, not " + *m_options.targetVersion);
    m_host->sensorState(index, UPDATE_FAILED, slot.progress);
    ++m_failures;
  }
  if (slot.canary) {
    // A canary passes only if it completed and its version changed. With a canary of 2, the first
    // pass leaves 1 and the second reaches 0, which means Passed.
    if (entry.outcome != SensorOutcome::Completed || check.result != VersionCheckResult::Changed) {
      m_canary = Canary::Failed;
    } else if (--m_canaryLeft == 0 && m_canary == Canary::Pending) {
      m_canary = Canary::Passed;
      m_host->line("Canary passed: starting the other sensors");
    }
    // Either verdict needs a new step, which starts the rest of the queue or ends it.
    m_host->startStepDue();
  }
  writeJournal();
  // This may have been the last pending read-back.
  maybeFinish();
}

void UpdateRun::endRest(SensorOutcome outcome, const std::string& reason, const std::string& line) {
  // The line is printed only when something is left, so later calls with an empty queue print
  // nothing.
  if (m_next < m_order.size() && !line.empty()) m_host->line(line);
  // Moves m_next to the end, which empties the queue for fill and for checkQueueDone.
  for (; m_next < m_order.size(); ++m_next) {
    const std::size_t index = m_order[m_next];
    Slot& slot = m_sensors[index];
    slot.phase = Phase::Done;
    slot.planned.entry.outcome = outcome;
    slot.planned.entry.reason = reason;
    if (outcomeIsFailure(outcome)) ++m_failures;
    m_host->sensorState(index, statusOf(outcome), slot.progress);
    m_host->sensorEnded(index, slot.planned.entry);
  }
  writeJournal();
}

void UpdateRun::interrupt() {
  const auto keep = shared_from_this();
  // Sensors under way go on; fill's mayStartMore ends the queued ones as "interrupted".
  m_interrupted = true;
  m_report.interrupted = true;
  if (!m_queueDone) fill();
}

void UpdateRun::checkQueueDone() {
  // The queue is done once, when m_order is exhausted and nothing is under way.
  if (m_queueDone || m_underWay > 0 || m_next < m_order.size()) return;
  m_queueDone = true;
  m_host->queueDone();
  maybeFinish();
}

void UpdateRun::maybeFinish() {
  // Waits for both the finished queue and every pending read-back.
  if (!m_queueDone || m_ended) return;
  if (std::any_of(m_sensors.begin(), m_sensors.end(),
                  [](const Slot& s) { return s.phase == Phase::ReadingBack; })) {
    return;
  }
  finish();
}

void UpdateRun::finishNow() {
  if (m_ended) return;
  const auto keep = shared_from_this();
  // Slots already Done keep their entries. Others are closed with a reason, but their outcome
  // stays as it was, for example NotStarted.
  for (auto& slot : m_sensors) {
    if (slot.phase == Phase::ReadingBack) {
      slot.phase = Phase::Done;
      slot.planned.entry.warning = "not read back";
    } else if (slot.phase != Phase::Done) {
      slot.phase = Phase::Done;
      slot.planned.entry.reason = "the program quit before it ended";
    }
  }
  // Set without calling host->queueDone.
  m_queueDone = true;
  finish();
}

void UpdateRun::finish() {
  m_ended = true;
  m_report.ended = std::chrono::system_clock::now();
  m_report.state = RunState::Ended;
  writeJournal();
  // The report is final only once it is on disk.
  if (m_journal) noteJournalError(m_journal->flush());
  if (!m_options.extraReport.empty()) {
    // Unlike in begin, a failure here is only a warning, because the run is over.
    if (auto failed = writeFileAtomically(m_options.extraReport, reportJson(m_report))) {
      m_host->line("WARNING: couldn't write the run report: " + *failed);
    }
  }
  m_host->runEnded(m_report, m_paths);
}

void UpdateRun::snapshotSensors() {
  m_report.sensors.clear();
  for (const auto& slot : m_sensors) m_report.sensors.push_back(slot.planned.entry);
}

void UpdateRun::writeJournal() {
  // Snapshots even without a journal, so currentReport and the extra report show the present
  // state.
  snapshotSensors();
  if (!m_journal) return;
  // A failure from an earlier write is picked up before the next submit.
  noteJournalError(m_journal->takeError());
  m_journal->submit(m_report);
}

void UpdateRun::noteJournalError(std::optional<std::string> error) {
  // Only the first journal error is passed to the host, and none at all if begin already failed to
  // write the report.
  if (!error || m_journalFailed) return;
  m_journalFailed = true;
  m_host->reportNotWritten(*error);
}

}  // namespace tolvane
