#include "binding_round.h"

#include <zsdk/registry.h>
#include <zsdk/sensor.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "update_rules.h"
#include "update_run.h"

namespace soak {

namespace {

using Clock = std::chrono::steady_clock;
using tolvane::SensorOutcome;

// One sensor's update. The listener runs on the sensor's polling thread, the
// start attempts on the round's thread; the mutex guards what both touch.
struct Tracked {
  const SensorFaults* faults = nullptr;
  zsdk::SensorPtr handle;
  std::string idText;
  tolvane::StartAttempts attempts;
  std::optional<Clock::time_point> nextAttempt = Clock::time_point{};
  bool started = false;

  std::mutex mutex;
  std::optional<SensorOutcome> outcome;
  std::optional<tolvane::StallWatch> stallWatch;
  int previous = 0;
  int reportsAfterEnd = 0;
  std::string foreignId;  // an ID the listener heard that is not this sensor's

  std::optional<SensorOutcome> ended() {
    std::lock_guard lock(mutex);
    return outcome;
  }
};

void report(Tracked& t, const std::string& sensorId, int progress) {
  std::lock_guard lock(t.mutex);
  if (sensorId != t.idText) t.foreignId = sensorId;
  if (t.outcome) {
    ++t.reportsAfterEnd;
    return;
  }
  const auto outcome = tolvane::classifyProgressReport(progress, t.previous, t.faults->family);
  t.previous = progress;
  if (tolvane::updateEnded(outcome)) {
    t.outcome = tolvane::outcomeOf(outcome);
  } else if (t.stallWatch && t.stallWatch->stalled(progress)) {
    t.outcome = SensorOutcome::Stalled;
    // As the window does: without a listener the polling thread ends at its next tick.
    t.handle->setFirmwareUpdateProgressListener(nullptr);
  }
}

void tryStart(Tracked& t, const RoundOptions& options) {
  const std::string& file = t.faults->family == tolvane::G3 ? options.g3Firmware : options.g2Firmware;
  {
    // A fresh stall watch for each attempt, so the bound counts from the accepted start.
    std::lock_guard lock(t.mutex);
    t.stallWatch.emplace(options.stallLimit);
  }
  switch (t.attempts.record(t.handle->startFirmwareUpdate(file))) {
    case tolvane::StartAttempts::Next::Started:
      t.started = true;
      t.nextAttempt.reset();
      break;
    case tolvane::StartAttempts::Next::RetryAfterWait:
      t.nextAttempt = Clock::now() + options.startRetryWait;
      break;
    case tolvane::StartAttempts::Next::GiveUp: {
      t.nextAttempt.reset();
      std::lock_guard lock(t.mutex);
      t.outcome = SensorOutcome::StartRefused;
      break;
    }
  }
}

std::string name(const Tracked& t) { return "sensor " + t.idText; }

// After the end: the listener's record, the polling thread, the version.
void check(Tracked& t, SoakSummary& summary) {
  std::lock_guard lock(t.mutex);
  const auto allowed = allowedOutcomes(*t.faults);
  if (std::find(allowed.begin(), allowed.end(), *t.outcome) == allowed.end()) {
    summary.fault(name(t) + " ended as " + tolvane::outcomeName(*t.outcome) + " (" +
                  describeUpdate(*t.faults) + ")");
  }
  if (!t.foreignId.empty()) summary.fault(name(t) + "'s listener heard sensor " + t.foreignId);
  if (t.reportsAfterEnd > 0) {
    summary.fault(name(t) + "'s listener was called " + std::to_string(t.reportsAfterEnd) +
                  " times after the update had ended");
  }
  const auto version = t.handle->getDeviceVersion();
  const std::string& expected =
      *t.outcome == SensorOutcome::Completed ? t.faults->newVersion : t.faults->firmwareBefore;
  if (version != expected) {
    summary.fault(name(t) + " runs version " + version.value_or("(unreadable)") + " after " +
                  tolvane::outcomeName(*t.outcome) + ", not " + expected);
  }
}

// Every polling thread must end by itself once its update has ended.
void joinPollingThreads(std::vector<std::shared_ptr<Tracked>>& fleet, Clock::time_point deadline,
                        SoakSummary& summary) {
  for (auto& t : fleet) {
    const auto thread = t->handle->firmwareProgressThread();
    if (!thread) continue;
    while (thread->isRunning() && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (thread->isRunning()) {
      summary.fault("the polling thread of " + name(*t) + " did not end");
      thread->stop();
    } else {
      thread->join();
    }
  }
}

}  // namespace

void runBindingRound(const std::vector<SensorFaults>& fleet, const RoundOptions& options,
                     SoakSummary& summary) {
  std::ofstream(options.scenarioFile) << scenarioJson(fleet);
  setenv("QUARN_SIM_SCENARIO", options.scenarioFile.c_str(), 1);
  const auto found = zsdk::discover();
  if (!found || found->size() != fleet.size()) {
    summary.fault("discovery found " + (found ? std::to_string(found->size()) : "no library") +
                  " sensors of " + std::to_string(fleet.size()));
    return;
  }

  std::vector<std::shared_ptr<Tracked>> tracked;
  for (const auto& faults : fleet) {
    auto t = std::make_shared<Tracked>();
    t->faults = &faults;
    t->idText = zsdk::decodeIdText(faults.idBytes);
    // The lookup the window makes; it must give this very sensor.
    t->handle = zsdk::findSensorByIdStr(t->idText);
    if (!t->handle || t->handle->idBytes() != faults.idBytes) {
      summary.fault("looking up sensor " + t->idText + " gave " +
                    (t->handle ? "sensor " + t->handle->id() : std::string("nothing")));
      continue;
    }
    // The listener holds its record; removing the listeners at the end lets both go.
    t->handle->setFirmwareUpdateProgressListener(
        [t](const std::string& id, int progress) { report(*t, id, progress); },
        options.pollIntervalSec);
    tracked.push_back(std::move(t));
  }

  const auto deadline = Clock::now() + options.deadline;
  for (;;) {
    bool allEnded = true;
    for (auto& t : tracked) {
      if (t->nextAttempt && *t->nextAttempt <= Clock::now()) tryStart(*t, options);
      allEnded = allEnded && t->ended().has_value();
    }
    if (allEnded || Clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  for (auto& t : tracked) {
    // Listeners go before the check, so a sensor that hangs stops being polled.
    t->handle->setFirmwareUpdateProgressListener(nullptr);
  }
  joinPollingThreads(tracked, Clock::now() + std::chrono::seconds(5), summary);
  for (auto& t : tracked) {
    const auto outcome = t->ended();
    if (!outcome) {
      summary.fault("the update of " + name(*t) + " did not end within " +
                    std::to_string(options.deadline.count()) + " s (" + describeUpdate(*t->faults) + ")");
      continue;
    }
    summary.countUpdate(*outcome);
    check(*t, summary);
  }
}

}  // namespace soak
