#include "update_run.h"

#include <unistd.h>
#include <zsdk/sensor.h>
#include <zsdk/status.h>

#include <algorithm>
#include <utility>

#include "atomic_file.h"
#include "outcome_table.h"
#include "retry_command.h"
#include "store_thread.h"
#include "version_check_worker.h"

namespace tolvane {

namespace {

using Clock = std::chrono::steady_clock;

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

// The row state an ended sensor shows; one the table leaves as it stood
// (left out by the plan) shows as it was discovered.
Status statusOf(SensorOutcome outcome) { return traitsOf(outcome).rowStatus.value_or(CONNECTED); }

}  // namespace

void RunObserver::progressReport(UpdateRun& run, std::size_t index, const std::string& /*sensorId*/,
                             int progress) {
  run.report(index, progress);
}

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

std::string progressReason(int progress, int previousProgress) {
  const int status = -progress;
  std::string reason = "progress status " + std::to_string(status);
  if (const char* name = statusName(status)) reason += std::string(" (") + name + ")";
  return reason + " after " + std::to_string(previousProgress) + " %";
}

const RunClock& UpdateRun::steadyClock() {
  static const SteadyRunClock clock;
  return clock;
}

std::shared_ptr<UpdateRun> UpdateRun::create(std::shared_ptr<RunExecutor> executor,
                                             std::shared_ptr<RunObserver> observer, RunOptions options,
                                             std::vector<PlannedSensor> plan, const RunClock& clock) {
  return std::shared_ptr<UpdateRun>(
      new UpdateRun(std::move(executor), std::move(observer), std::move(options), std::move(plan), clock));
}

UpdateRun::UpdateRun(std::shared_ptr<RunExecutor> executor, std::shared_ptr<RunObserver> observer,
                     RunOptions options, std::vector<PlannedSensor> plan, const RunClock& clock)
    : m_executor(std::move(executor)), m_observer(std::move(observer)), m_clock(clock),
      m_options(std::move(options)),
      m_readBacks(std::make_unique<VersionCheckWorker>()) {
  m_options.settings.parallel = std::max(1, m_options.settings.parallel);
  m_sensors.reserve(plan.size());
  for (auto& planned : plan) {
    Slot slot;
    slot.planned = std::move(planned);
    if (slot.planned.leftOut) {
      slot.phase = Phase::Ended;
    } else {
      slot.planned.entry.outcome = SensorOutcome::NotStarted;
      slot.planned.entry.reason = "not ended yet";
      m_order.push_back(m_sensors.size());
    }
    m_sensors.push_back(std::move(slot));
  }
  m_report.source = m_options.source;
  m_report.pid = ::getpid();
  m_report.firmwareFile =
      m_options.reportedFirmwareFile.empty() ? m_options.firmwareFile : m_options.reportedFirmwareFile;
  m_report.settings = m_options.settings;
}

// A listener still registered reaches the run only through a weak link, so
// a polling thread that outlives the run polls on until its update ends and
// its reports go nowhere.
UpdateRun::~UpdateRun() = default;

bool UpdateRun::begin(std::string* error) {
  auto fail = [&](const std::string& text) {
    if (error != nullptr) *error = text;
    return false;
  };
  if (m_lifecycle != RunLifecycle::Planned) return fail("the run has begun already");
  m_fileStamp = fileStamp(m_options.firmwareFile);
  const auto digest = fileSha256(m_options.firmwareFile);
  if (!digest) return fail("cannot read the firmware file " + m_options.firmwareFile);
  if (m_options.confirmedSha256 && *digest != *m_options.confirmedSha256) {
    return fail("the firmware file " + m_options.firmwareFile + " changed after it was checked (SHA-256 " +
                *m_options.confirmedSha256 + ", now " + *digest + "); nothing was started");
  }
  m_report.firmwareSha256 = *digest;
  if (m_options.policy) {
    const FileVerdict verdict = fileVerdict(*m_options.policy, *digest);
    if (!verdict.allowed()) {
      return fail("firmware file " + m_report.firmwareFile + " refused by the policy: " + verdict.text());
    }
    // Also when a view did not check it first: a site that forbids
    // downgrades never flashes a file it cannot order.
    if (auto fault = unknownVersionFault(*m_options.policy, m_options.fileVersion, m_report.firmwareFile,
                                         "name it in the policy's \"approved\" entry, or as the target version")) {
      return fail(*fault);
    }
    m_report.policy = RunPolicy{m_options.policy->sources, verdict.text(), m_options.fileVersion,
                                m_options.settings.allowOlder, m_options.policy->allowDowngrade,
                                m_options.settings.allowReinstall};
  }
  m_report.started = std::chrono::system_clock::now();
  snapshotSensors();
  if (!m_options.extraReport.empty()) {
    if (auto failed = writeFileAtomically(m_options.extraReport, reportJson(m_report))) {
      return fail("cannot write the report " + m_options.extraReport + ": " + *failed);
    }
  }
  if (m_options.store) {
    if (auto failed = claimSensors()) return fail(*failed);
  }
  setUpCanary();
  setLifecycle(RunLifecycle::Running);
  return true;
}

std::optional<std::string> UpdateRun::claimSensors() {
  std::vector<SensorKey> keys;
  for (const std::size_t index : m_order) {
    const SensorRunEntry& e = m_sensors[index].planned.entry;
    keys.push_back(SensorKey{e.id, e.serial});
  }
  std::vector<std::optional<Hold>> held;
  // Before any start, and in one transaction with the run's own row: once
  // this returns, no other run can take these sensors.
  if (auto failed = m_options.store->call([&](RunStore& store) -> StoreThread::Result {
        m_report.store = store.id();  // its exports name the store
        if (auto e = store.beginRun(m_report, m_number)) return e;
        return store.claim(m_number, keys, held, m_options.retryOf);
      })) {
    return failed;
  }
  m_report.number = m_number;
  std::vector<std::size_t> order;
  for (std::size_t i = 0; i < m_order.size(); ++i) {
    const std::size_t index = m_order[i];
    if (!held[i]) {
      order.push_back(index);
      continue;
    }
    Slot& slot = m_sensors[index];
    slot.phase = Phase::Ended;
    slot.planned.entry.outcome = SensorOutcome::Held;
    slot.planned.entry.reason = holdReason(*held[i]);
    m_observer->line("Sensor " + slot.planned.entry.id + " left out: " + slot.planned.entry.reason);
    sensorChanged(index, statusOf(SensorOutcome::Held), 0);
    m_observer->sensorEnded(eventOf(index, statusOf(SensorOutcome::Held), 0));
    record(index, SensorPhase::Ended, Durability::Full, false);
  }
  m_order = std::move(order);
  return std::nullopt;
}

void UpdateRun::setUpCanary() {
  if (m_options.settings.canary > 0) {
    // A sensor that failed last time would most likely fail again and hold
    // back the rest: the canary is one that did not, where there is one.
    std::stable_partition(m_order.begin(), m_order.end(),
                          [this](std::size_t index) { return !m_sensors[index].planned.failedBefore; });
  }
  const int canary = std::min<int>(m_options.settings.canary, static_cast<int>(m_order.size()));
  // A canary that is the whole run decides nothing.
  if (canary > 0 && canary < static_cast<int>(m_order.size())) {
    m_canary = Canary::Pending;
    m_canaryLeft = canary;
    for (int i = 0; i < canary; ++i) m_sensors[m_order[static_cast<std::size_t>(i)]].canary = true;
  }
}

void UpdateRun::record(std::size_t index, SensorPhase phase, Durability durability, bool release,
                       std::function<void(bool committed)> then) {
  const Slot& slot = m_sensors[index];
  if (!m_options.store) {
    if (then) then(true);
    return;
  }
  m_options.store->submit(
      [number = m_number, index, phase, durability, release, progress = slot.progress,
       entry = slot.planned.entry](RunStore& store) -> StoreThread::Result {
        if (auto e = store.recordSensor(number, index, phase, progress, entry, durability)) return e;
        if (release) return store.release(number, index);
        return std::nullopt;
      },
      [weak = weak_from_this(), executor = m_executor, then = std::move(then)](const StoreThread::Result& failed) {
        executor->post([weak, failed, then] {
          const auto run = weak.lock();
          if (!run) return;
          if (failed) run->recordFailed(*failed);
          if (then) then(!failed);
        });
      });
}

void UpdateRun::recordFailed(const std::string& error) {
  if (m_recordError) return;
  m_recordError = error;
  m_observer->recordFailed(error);
  // Like an interrupt: nothing further starts, the sensors under way finish.
  if (!m_queueDone) fill();
}

bool UpdateRun::startStep() {
  if (m_lifecycle == RunLifecycle::Planned || m_lifecycle == RunLifecycle::Ended) return false;
  const auto keep = shared_from_this();
  if (!m_queueDone) fill();
  return m_underWay > 0;
}

RunCounts UpdateRun::counts() const {
  RunCounts c;
  c.total = m_sensors.size();
  for (const Slot& slot : m_sensors) {
    switch (slot.phase) {
      case Phase::Queued:
        continue;
      case Phase::Starting:
        ++c.starting;
        continue;
      case Phase::Updating:
        ++c.flashing;
        continue;
      case Phase::ReadingBack:
        ++c.readingBack;
        continue;
      case Phase::Ended:
        break;
    }
    ++c.ended;
    const OutcomeTraits& traits = traitsOf(slot.planned.entry.outcome);
    if (!traits.leftOut) ++c.endedSinceBegin;
    if (traits.succeeded) {
      ++c.succeeded;
    } else if (traits.count == CountClass::Failed) {
      ++c.failed;
    } else {
      ++c.notTried;
    }
    if (traits.leftOut) ++c.leftOut;
  }
  return c;
}

void UpdateRun::setLifecycle(RunLifecycle lifecycle) {
  if (m_lifecycle == lifecycle || m_lifecycle == RunLifecycle::Ended) return;
  m_lifecycle = lifecycle;
  m_observer->lifecycleChanged(lifecycle);
}

bool UpdateRun::startAttemptPending() const {
  return std::any_of(m_sensors.begin(), m_sensors.end(),
                     [](const Slot& s) { return s.phase == Phase::Starting; });
}

void UpdateRun::scheduleStartStep() {
  m_executor->post([weak = weak_from_this()] {
    const auto run = weak.lock();
    if (!run || run->m_queueDone || run->ended()) return;
    run->m_observer->startStepRuns();
    run->startStep();
  });
}

SensorEvent UpdateRun::eventOf(std::size_t index, Status status, int progress) const {
  return SensorEvent{index, m_sensors[index].planned.entry, status, progress};
}

void UpdateRun::sensorChanged(std::size_t index, Status status, int progress) {
  m_observer->sensorChanged(eventOf(index, status, progress));
}

void UpdateRun::fill() {
  while (m_underWay < m_options.settings.parallel && m_next < m_order.size() && mayStartMore()) {
    take(m_order[m_next++]);
  }
  checkQueueDone();
}

// Whether the next sensor of the queue may start now; ends the rest of the
// queue when none of them ever will.
std::optional<UpdateRun::Halt> UpdateRun::halt() {
  const int parallel = m_options.settings.parallel;
  const int budget = m_options.settings.maxFailures;
  if (m_recordError) return Halt{SensorOutcome::NotStarted, "the store of record could not be written", ""};
  if (m_interrupted) return Halt{SensorOutcome::NotStarted, "interrupted", ""};
  if (m_unansweredCalls >= parallel) {
    return Halt{SensorOutcome::NotStarted, "the sensor library stops answering",
                "ERROR: the sensor library stops answering; no further sensor is started"};
  }
  if (budget > 0 && m_failures >= budget) {
    return Halt{SensorOutcome::NotStarted, "failure budget spent",
                "Failure budget spent: " + std::to_string(m_failures) +
                    " sensors did not complete; no further sensor is started"};
  }
  if (m_canary == Canary::Failed) {
    return Halt{SensorOutcome::NotStarted, m_canaryFailure, "Canary failed: no further sensor is started"};
  }
  if (!firmwareFileUnchanged()) return Halt{SensorOutcome::FileChanged, "file changed", fileChangedLine()};
  return std::nullopt;
}

void UpdateRun::announce(const Halt& halt) {
  if (halt.line.empty() || m_haltAnnounced) return;
  m_haltAnnounced = true;
  m_observer->line(halt.line);
}

bool UpdateRun::mayStartMore() {
  if (const auto stop = halt()) {
    if (m_next < m_order.size()) announce(*stop);
    endRest(stop->outcome, stop->reason);
    return false;
  }
  // The canary sensors come first in the queue; the rest wait for their verdict.
  return !(m_canary == Canary::Pending && !m_sensors[m_order[m_next]].canary);
}

bool UpdateRun::firmwareFileUnchanged() {
  if (m_fileChanged) return false;
  const auto stamp = fileStamp(m_options.firmwareFile);
  if (stamp && stamp == m_fileStamp) return true;
  // Touched, replaced or gone: only its content decides.
  const auto digest = fileSha256(m_options.firmwareFile);
  m_fileChanged = digest != m_report.firmwareSha256;
  if (!m_fileChanged) {
    m_fileStamp = stamp;
  } else if (digest && m_options.policy && !m_options.policy->sources.empty()) {
    // Only a policy file has a word on the new file.
    m_changedFileVerdict = fileVerdict(*m_options.policy, *digest).text();
  }
  return !m_fileChanged;
}

std::string UpdateRun::fileChangedLine() const {
  std::string line = "ERROR: firmware file " + m_report.firmwareFile +
                     " changed or vanished during the run; no further sensor is started";
  if (!m_changedFileVerdict.empty()) line += " (the policy's verdict on the new file: " + m_changedFileVerdict + ")";
  return line;
}

void UpdateRun::take(std::size_t index) {
  Slot& slot = m_sensors[index];
  SensorRunEntry& entry = slot.planned.entry;
  if (!m_observer->sensorTaken(index)) {
    // The window's row left the queue by other means; it keeps its state.
    slot.phase = Phase::Ended;
    entry.reason = "no longer queued";
    return;
  }
  m_observer->line(startingUpdateLine(entry.id));
  slot.began = m_clock.now();
  if (!slot.planned.handle) slot.planned.handle = m_observer->handleFor(index);
  if (!slot.planned.handle) {
    m_observer->line(notFoundLine(entry.id));
    sensorChanged(index, statusOf(SensorOutcome::NotFound), slot.progress);
    endSensor(index, SensorOutcome::NotFound, "not found by the sensor library");
    return;
  }
  slot.phase = Phase::Starting;
  ++m_underWay;
  m_peakUnderWay = std::max(m_peakUnderWay, m_underWay);
  attempt(index);
}

void UpdateRun::attempt(std::size_t index) {
  // Written ahead: the record says `starting` before the library is asked.
  m_sensors[index].planned.entry.startAttempts = m_sensors[index].attempts.attempt() + 1;
  record(index, SensorPhase::Starting, Durability::Full, false, [this, index](bool committed) {
    if (m_sensors[index].phase != Phase::Starting) return;
    // A commit that failed has set the record error: mayStartNow ends the
    // sensor as not started then.
    if (mayStartNow(index) && committed) callStart(index);
    if (m_sensors[index].phase != Phase::Updating) fill();
  });
}

void UpdateRun::callStart(std::size_t index) {
  Slot& slot = m_sensors[index];
  SensorRunEntry& entry = slot.planned.entry;
  zsdk::Sensor& handle = *slot.planned.handle;

  // Each attempt has a fresh listener, so the stall bound counts from the
  // accepted start; a report of an older listener is dropped.
  const std::uint64_t generation = ++slot.listenerGeneration;
  slot.watch = std::make_unique<StallWatch>(m_options.settings.stallLimit, m_clock.now());
  handle.setFirmwareUpdateProgressListener(
      [weak = weak_from_this(), executor = m_executor, index, generation](const std::string& id, int progress) {
        executor->post([weak, index, generation, id, progress] {
          if (const auto run = weak.lock()) run->reportArrived(index, generation, id, progress);
        });
      },
      m_options.settings.pollIntervalSec);
  // Marked before the start call, so a report can never come before it.
  slot.progress = 0;
  sensorChanged(index, UPDATING, 0);
  const bool accepted = handle.startFirmwareUpdate(m_options.firmwareFile);
  const StartAttempts::Next next = slot.attempts.record(accepted);
  entry.startAttempts = slot.attempts.attempt();
  if (next == StartAttempts::Next::Started) {
    slot.phase = Phase::Updating;
    slot.lastAnswer = slot.lastCommit = m_clock.now();
    m_observer->sensorStarted(eventOf(index, UPDATING, 0));
    record(index, SensorPhase::Updating, Durability::Light, false);
    armWatchdog();
    return;
  }
  sensorChanged(index, QUEUED_FOR_UPDATE, 0);
  m_observer->line(startFailedLine(entry.id, slot.attempts.attempt()));
  if (next == StartAttempts::Next::RetryAfterWait) {
    // The other sensors go on meanwhile.
    m_executor->postAfter(m_options.settings.startRetryWait, [weak = weak_from_this(), index] {
      const auto run = weak.lock();
      if (!run || run->m_sensors[index].phase != Phase::Starting) return;
      run->attempt(index);
    });
    return;
  }
  endUnderWay(index, statusOf(SensorOutcome::StartRefused), SensorOutcome::StartRefused,
              std::to_string(slot.attempts.attempt()) + " start attempts refused");
}

void UpdateRun::reportArrived(std::size_t index, std::uint64_t generation, const std::string& sensorId,
                              int progress) {
  const Slot& slot = m_sensors[index];
  if (slot.phase != Phase::Updating || slot.listenerGeneration != generation) return;
  const auto keep = shared_from_this();
  m_sensors[index].lastAnswer = m_clock.now();
  m_observer->progressReport(*this, index, sensorId, progress);
}

void UpdateRun::report(std::size_t index, int progress) {
  if (index >= m_sensors.size()) return;
  Slot& slot = m_sensors[index];
  if (slot.phase != Phase::Updating) return;
  const auto keep = shared_from_this();
  const SensorRunEntry& entry = slot.planned.entry;
  const int previous = slot.progress;
  slot.progress = progress;
  const ReportOutcome outcome = classifyProgressReport(progress, previous, entry.family);
  if (updateEnded(outcome)) {
    m_observer->line(reportOutcomeLine(outcome, entry.id));
    endUnderWay(index, statusAfterReport(outcome, UPDATING), outcomeOf(outcome),
                outcome == ReportOutcome::Completed ? "" : progressReason(progress, previous));
    scheduleStartStep();
    return;
  }
  if (slot.watch->stalled(progress, m_clock.now())) {
    m_observer->line(stalledLine(entry.id, slot.watch->limit()));
    // Without a listener the polling thread ends at its next tick; the
    // sensor may still be flashing, so it stays held.
    const auto limit = std::chrono::duration_cast<std::chrono::seconds>(slot.watch->limit()).count();
    endUnderWay(index, statusOf(SensorOutcome::Stalled), SensorOutcome::Stalled,
                "no progress for " + std::to_string(limit) + " s at " + std::to_string(progress) + " %");
    scheduleStartStep();
    return;
  }
  sensorChanged(index, UPDATING, progress);
  // Progress is recorded lightly, and only every few seconds.
  if (m_clock.now() - slot.lastCommit >= PROGRESS_RECORD_INTERVAL) {
    slot.lastCommit = m_clock.now();
    record(index, SensorPhase::Updating, Durability::Light, false);
  }
}

bool UpdateRun::mayStartNow(std::size_t index) {
  const auto stop = halt();
  if (!stop) return true;
  announce(*stop);
  Slot& slot = m_sensors[index];
  const int refused = slot.attempts.attempt();
  slot.planned.entry.startAttempts = refused;
  std::string reason = stop->reason;
  if (refused > 0 && stop->outcome == SensorOutcome::NotStarted) {
    reason += " after " + std::to_string(refused) + " refused start attempts";
  }
  endUnderWay(index, statusOf(stop->outcome), stop->outcome, std::move(reason));
  return false;
}

void UpdateRun::armWatchdog() {
  if (m_watchdogArmed) return;
  m_watchdogArmed = true;
  // Often enough that a silent sensor is given up within a tenth of the limit
  // past it, rarely enough to cost nothing.
  const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(m_options.settings.stallLimit);
  const auto tick = std::clamp(limit / 10, std::chrono::milliseconds(10), std::chrono::milliseconds(1000));
  m_executor->postAfter(tick, [weak = weak_from_this()] {
    if (const auto run = weak.lock()) run->watchdogTick();
  });
}

void UpdateRun::watchdogTick() {
  m_watchdogArmed = false;
  if (ended()) return;
  const auto keep = shared_from_this();
  const auto now = m_clock.now();
  bool anyUpdating = false;
  for (std::size_t index = 0; index < m_sensors.size(); ++index) {
    Slot& slot = m_sensors[index];
    if (slot.phase != Phase::Updating) continue;
    if (now - slot.lastAnswer < m_options.settings.stallLimit) {
      anyUpdating = true;
      continue;
    }
    // The progress query has not come back: the call may never return, and
    // the sensor may still be flashing, so it stays held.
    const auto limit = std::chrono::duration_cast<std::chrono::seconds>(m_options.settings.stallLimit).count();
    m_observer->line("WARNING: no answer from the sensor library for " + std::to_string(limit) +
                     " s about sensor " + slot.planned.entry.id + "; giving up on it");
    ++m_unansweredCalls;
    slot.keepHeld = true;
    endUnderWay(index, statusOf(SensorOutcome::Stalled), SensorOutcome::Stalled,
                "no answer from the sensor library for " + std::to_string(limit) + " s");
    scheduleStartStep();
  }
  if (anyUpdating) armWatchdog();
}

void UpdateRun::dropListener(Slot& slot) {
  ++slot.listenerGeneration;
  if (slot.planned.handle) slot.planned.handle->setFirmwareUpdateProgressListener(nullptr);
}

void UpdateRun::endUnderWay(std::size_t index, Status status, SensorOutcome outcome, std::string reason) {
  Slot& slot = m_sensors[index];
  dropListener(slot);
  --m_underWay;
  sensorChanged(index, status, slot.progress);
  endSensor(index, outcome, std::move(reason));
}

void UpdateRun::endSensor(std::size_t index, SensorOutcome outcome, std::string reason) {
  Slot& slot = m_sensors[index];
  SensorRunEntry& entry = slot.planned.entry;
  entry.outcome = outcome;
  entry.reason = std::move(reason);
  entry.duration = std::chrono::duration_cast<std::chrono::milliseconds>(m_clock.now() - slot.began);
  if (outcome == SensorOutcome::Completed && slot.planned.handle) {
    slot.phase = Phase::ReadingBack;
    m_readBacks->start(slot.planned.handle, entry.firmwareBefore, m_options.settings.versionCheckTimeout,
                       [weak = weak_from_this(), executor = m_executor, index](const VersionCheck& check) {
                         executor->post([weak, index, check] {
                           if (const auto run = weak.lock()) run->versionChecked(index, check);
                         });
                       });
  } else {
    slot.phase = Phase::Ended;
    if (outcomeIsFailure(outcome)) ++m_failures;
  }
  m_observer->sensorEnded(eventOf(index, statusOf(outcome), slot.progress));
  // A read-back is no outcome yet: its record is light, and the durable one
  // follows once the version is read. Lost to a power cut, the sensor reads
  // as updating, which keeps it held. A durable commit here would come
  // before the next sensor's `starting` in the store's queue, and delay
  // every start by one more sync.
  // A sensor that may still be flashing stays held, and so does one whose
  // version is being read back: it is rebooting into its new firmware.
  const bool readingBack = slot.phase == Phase::ReadingBack;
  const bool keepHeld = readingBack || slot.keepHeld || traitsOf(outcome).mayBeFlashing;
  record(index, readingBack ? SensorPhase::ReadingBack : SensorPhase::Ended,
         readingBack ? Durability::Light : Durability::Full, !keepHeld);
  if (slot.canary && outcome != SensorOutcome::Completed) {
    canaryFailed(entry, entry.reason.empty() ? outcomeName(outcome) : entry.reason);
    scheduleStartStep();
  }
}

void UpdateRun::versionChecked(std::size_t index, const VersionCheck& check) {
  Slot& slot = m_sensors[index];
  if (slot.phase != Phase::ReadingBack) return;
  const auto keep = shared_from_this();
  SensorRunEntry& entry = slot.planned.entry;
  slot.phase = Phase::Ended;
  entry.firmwareAfter = check.version;
  entry.warning = versionWarning(check, entry.id, m_options.settings.versionCheckTimeout);
  // Each view says it in its own words first (RunObserver::versionReadBack).
  m_observer->versionReadBack(eventOf(index, UPDATE_COMPLETED_AND_REBOOTED, slot.progress), check);
  const auto target = m_options.settings.target();
  const bool downgradesAllowed = !m_options.policy || m_options.policy->allowDowngrade;
  if (auto downgrade = downgradeReadBack(entry.firmwareBefore, check.version, m_options.fileVersion,
                                         m_options.settings.allowOlder, downgradesAllowed)) {
    entry.outcome = SensorOutcome::Downgraded;
    entry.reason = std::move(*downgrade);
    m_observer->line("ERROR: sensor " + entry.id + " was downgraded: " + entry.reason);
    sensorChanged(index, statusOf(SensorOutcome::Downgraded), slot.progress);
    ++m_failures;
  } else if (target && check.version != target) {
    entry.outcome = SensorOutcome::WrongVersion;
    entry.reason = (check.version ? "version " + *check.version : std::string("no version")) +
                   " read back, expected " + *target;
    m_observer->line("ERROR: sensor " + entry.id + " runs " + check.version.value_or("an unknown version") +
                 " after the update, not " + *target);
    sensorChanged(index, statusOf(SensorOutcome::WrongVersion), slot.progress);
    ++m_failures;
  }
  if (slot.canary) {
    if (entry.outcome != SensorOutcome::Completed) {
      canaryFailed(entry, entry.reason);
    } else if (check.result != VersionCheckResult::Changed) {
      canaryFailed(entry, entry.warning);
    } else if (--m_canaryLeft == 0 && m_canary == Canary::Pending) {
      m_canary = Canary::Passed;
      m_observer->line("Canary passed: starting the other sensors");
    }
    scheduleStartStep();
  }
  record(index, SensorPhase::Ended, Durability::Full, true);
  maybeFinish();
}

void UpdateRun::canaryFailed(const SensorRunEntry& canary, const std::string& why) {
  if (m_canary == Canary::Failed) return;  // the first canary that failed says why
  m_canary = Canary::Failed;
  m_canaryFailure = "the canary (" + canary.id + ") failed: " + why;
}

void UpdateRun::endRest(SensorOutcome outcome, const std::string& reason) {
  for (; m_next < m_order.size(); ++m_next) {
    const std::size_t index = m_order[m_next];
    Slot& slot = m_sensors[index];
    slot.phase = Phase::Ended;
    slot.planned.entry.outcome = outcome;
    slot.planned.entry.reason = reason;
    if (outcomeIsFailure(outcome)) ++m_failures;
    sensorChanged(index, statusOf(outcome), slot.progress);
    m_observer->sensorEnded(eventOf(index, statusOf(outcome), slot.progress));
    record(index, SensorPhase::Ended, Durability::Full, true);
  }
}

void UpdateRun::interrupt() {
  if (m_lifecycle == RunLifecycle::Planned || m_lifecycle == RunLifecycle::Ended || m_finishing) return;
  const auto keep = shared_from_this();
  m_interrupted = true;
  m_report.interrupted = true;
  setLifecycle(RunLifecycle::Stopping);
  if (m_queueDone) return;
  // The queue ends now, not when a sensor under way frees its place.
  endRest(SensorOutcome::NotStarted, "interrupted");
  fill();
}

void UpdateRun::checkQueueDone() {
  if (m_queueDone || m_underWay > 0 || m_next < m_order.size()) return;
  m_queueDone = true;
  // After Stop the run keeps stopping until its read-backs have ended too.
  if (!m_interrupted) setLifecycle(RunLifecycle::Waiting);
  maybeFinish();
}

void UpdateRun::maybeFinish() {
  if (!m_queueDone || m_finishing) return;
  if (std::any_of(m_sensors.begin(), m_sensors.end(),
                  [](const Slot& s) { return s.phase == Phase::ReadingBack; })) {
    return;
  }
  finish(false);
}

void UpdateRun::finishNow() {
  if (m_lifecycle == RunLifecycle::Ended) return;
  if (m_finishing) {
    // Its end is on its way to the store: wait for it to be written.
    if (m_options.store) m_options.store->drain();
    return;
  }
  const auto keep = shared_from_this();
  for (std::size_t index = 0; index < m_sensors.size(); ++index) {
    Slot& slot = m_sensors[index];
    if (slot.phase == Phase::ReadingBack) {
      slot.phase = Phase::Ended;
      slot.planned.entry.warning = "not read back";
    } else if (slot.phase == Phase::Starting || slot.phase == Phase::Updating) {
      // It may still be flashing: never recorded as untouched, and it stays
      // held, as it stood.
      const SensorPhase stood = slot.phase == Phase::Starting ? SensorPhase::Starting : SensorPhase::Updating;
      slot.phase = Phase::Ended;
      slot.planned.entry.outcome = SensorOutcome::Abandoned;
      slot.planned.entry.reason = "abandoned at " + std::to_string(std::max(0, slot.progress)) + " %";
      slot.planned.entry.duration =
          std::chrono::duration_cast<std::chrono::milliseconds>(m_clock.now() - slot.began);
      record(index, stood, Durability::Full, false);
    } else if (slot.phase != Phase::Ended) {
      slot.phase = Phase::Ended;
      slot.planned.entry.reason = "the program quit before it ended";
    }
  }
  m_queueDone = true;
  finish(true);
}

void UpdateRun::finish(bool wait) {
  if (m_finishing) return;
  m_finishing = true;
  m_report.ended = std::chrono::system_clock::now();
  m_report.state = RunState::Ended;
  snapshotSensors();
  // A store that missed part of the run cannot be retried from by number.
  m_report.retryCommand =
      m_recordError ? std::nullopt : reportRetryCommand(m_report, m_options.retryStore);
  // The record first, then its exports; both off the run's thread unless
  // the program is about to quit.
  // Only what the job needs: a copy of the options would hold the store
  // thread, which must never be let go on its own thread.
  auto job = [report = m_report, number = m_number, reportsDir = m_options.reportsDir,
              extraReport = m_options.extraReport](RunStore* store) {
    Ending ending;
    if (store != nullptr) ending.error = store->endRun(number, report);
    if (!reportsDir.empty()) {
      auto written = writeNewRunReport(report, reportsDir);
      if (written.written) {
        ending.paths = std::move(written.written);
      } else {
        ending.warning = written.error;
      }
    }
    if (!extraReport.empty()) {
      if (auto failed = writeFileAtomically(extraReport, reportJson(report))) ending.warning = *failed;
    }
    return ending;
  };
  if (!m_options.store) {
    complete(job(nullptr));
    return;
  }
  auto ending = std::make_shared<Ending>();
  auto storeJob = [job, ending](RunStore& store) -> StoreThread::Result {
    *ending = job(&store);
    return ending->error;
  };
  if (wait) {
    m_options.store->call(storeJob);
    complete(std::move(*ending));
    return;
  }
  m_options.store->submit(storeJob, [weak = weak_from_this(), executor = m_executor, ending](const StoreThread::Result&) {
    executor->post([weak, ending] {
      if (const auto run = weak.lock()) run->complete(std::move(*ending));
    });
  });
}

void UpdateRun::complete(Ending ending) {
  const auto keep = shared_from_this();
  if (ending.error) recordFailed(*ending.error);
  if (ending.warning) m_observer->exportFailed(*ending.warning);
  setLifecycle(RunLifecycle::Ended);
  m_observer->runEnded(m_report, ending.paths);
}

void UpdateRun::snapshotSensors() {
  m_report.sensors.clear();
  for (const auto& slot : m_sensors) m_report.sensors.push_back(slot.planned.entry);
}


}  // namespace tolvane
