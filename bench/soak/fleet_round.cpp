/*
 * Runs one fleet round and checks what it left. It writes the scenario, points the simulator at it
 * and at a fresh trace through the environment, and discovers the fleet. It then plans every
 * discovered sensor for the firmware file's family and drives an UpdateRun on a RunLoop until the
 * run ends or the deadline passes. Each report entry is matched by ID to the faults that made it
 * and checked against allowedOutcomes, the canary, the failure budget and the parallel bound.
 * checkStore then reads the same run back through the StoreThread and compares it with the entries
 * and the simulator's trace; every mismatch becomes a SoakSummary fault.
 */
#include "fleet_round.h"

#include <zsdk/registry.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <system_error>

#include "store_check.h"

#include "firmware_file.h"
#include "run_loop.h"
#include "run_plan.h"
#include "run_store.h"
#include "store_thread.h"
#include "update_run.h"

namespace soak {

namespace {

using tolvane::SensorOutcome;

// The run's view: nothing to show.
class QuietView : public tolvane::RunObserver {
 public:
  // Drops every line the run reports, so a round prints nothing of its own.
  void line(const std::string& /*text*/) override {}
};

// The run's record as the store keeps it: ended, each sensor's outcome as
// the run has it, and every sensor the library was asked to flash recorded.
void checkStore(const tolvane::UpdateRun& run, tolvane::StoreThread& store, const std::string& traceFile,
                SoakSummary& summary) {
  const std::string what = "run " + std::to_string(run.number());
  std::optional<tolvane::StoredRun> stored;
  // The lambda is handed the RunStore and fills `stored`, which the checks below read.
  store.call([&](tolvane::RunStore& s) -> tolvane::StoreThread::Result {
    stored = s.run(run.number());
    return std::nullopt;
  });
  if (!stored) {
    summary.fault(what + " is not in the store");
    return;
  }
  if (stored->report.state != tolvane::RunState::Ended) {
    summary.fault(what + " is recorded as " + tolvane::runStateName(stored->report.state));
  }
  // A count mismatch returns at once, because the comparison below pairs stored sensors and run
  // entries by index.
  if (stored->report.sensors.size() != run.size()) {
    summary.fault(what + " holds " + std::to_string(stored->report.sensors.size()) + " sensors, not " +
                  std::to_string(run.size()));
    return;
  }
  for (std::size_t i = 0; i < run.size(); ++i) {
    const auto& recorded = stored->report.sensors[i];
    const auto& e = run.entry(i);
    // ID, outcome and reason must all agree at the same index; for example, entry 3 Completed but
    // stored Failed gives one fault naming both.
    if (recorded.id != e.id || recorded.outcome != e.outcome || recorded.reason != e.reason) {
      summary.fault(what + ": " + e.id + " ended as " + tolvane::outcomeName(e.outcome) +
                    ", recorded as " + recorded.id + " " + tolvane::outcomeName(recorded.outcome) +
                    " (" + recorded.reason + ")");
    }
  }
  // Every sensor the trace shows as flashed is checked against the stored run's recorded starts.
  checkRecordedStarts(*stored, flashedIds(traceFile), what, summary);
}

}  // namespace

void runFleetRound(const std::vector<SensorFaults>& fleet, const FleetRoundOptions& options,
                   SoakSummary& summary) {
  // The file is written before the variable naming it is set and before discovery reads it.
  std::ofstream(options.scenarioFile) << scenarioJson(fleet);
  setenv("QUARN_SIM_SCENARIO", options.scenarioFile.c_str(), 1);
  std::error_code ec;
  // Removing the old trace leaves only this round's calls in it; `ec` absorbs the error when no
  // trace exists yet.
  std::filesystem::remove(options.traceFile, ec);
  setenv("QUARN_SIM_TRACE", options.traceFile.c_str(), 1);  // read by the discovery's _Open
  // A failed discovery counts as an empty list, so it ends in the size check below.
  const auto discovered = tolvane::discoverSensors(3000).value_or(std::vector<tolvane::DiscoveredSensor>{});
  if (discovered.size() != fleet.size()) {
    summary.fault("discovery found " + std::to_string(discovered.size()) + " of " +
                  std::to_string(fleet.size()) + " sensors");
    return;
  }
  std::map<std::string, const SensorFaults*> faultsById;
  // Keys are the decoded ID text, because the lookup below goes by e.id; two sensors with the same
  // text would keep only the last.
  for (const auto& sensor : fleet) faultsById[zsdk::decodeIdText(sensor.idBytes)] = &sensor;

  tolvane::PlanChoice choice;
  choice.all = true;
  // Dereferenced unchecked: the firmware file's extension must name a known family.
  choice.firmware = *tolvane::firmwareFamily(options.firmwareFile);
  auto plan = tolvane::makeRunPlan(discovered, choice);

  tolvane::RunOptions runOptions;
  runOptions.source = "command line";
  runOptions.firmwareFile = options.firmwareFile;
  runOptions.settings = options.settings;
  runOptions.reportsDir = options.reportsDir;
  auto opened = tolvane::RunStore::open(options.storeFile);
  if (!opened.store) {
    summary.fault("the store could not be opened: " + opened.error);
    return;
  }
  // The StoreThread is shared between the run's options and this function, which checkStore uses
  // after the run.
  const auto store = std::make_shared<tolvane::StoreThread>(std::move(opened.store));
  runOptions.store = store;

  const auto loop = std::make_shared<tolvane::RunLoop>();
  const auto run = tolvane::UpdateRun::create(loop, std::make_shared<QuietView>(), runOptions,
                                              std::move(plan.sensors));
  // Runs after discovery and planning, just before begin; a killed round uses it to signal its
  // parent.
  if (options.beforeBegin) options.beforeBegin();
  std::string error;
  if (!run->begin(&error)) {
    summary.fault("the run did not begin: " + error);
    return;
  }
  run->startStep();
  const auto deadline = std::chrono::steady_clock::now() + options.deadline;
  // The loop returns once the run has ended or the deadline has passed, whichever comes first.
  loop->run([&] { return run->ended() || std::chrono::steady_clock::now() > deadline; });
  if (!run->ended()) {
    summary.fault("a run did not end within " + std::to_string(options.deadline.count()) + " s");
    // finishNow comes after the timeout fault, so the checks below still see the run's entries.
    run->finishNow();
  }
  if (run->recordError()) summary.fault("the store could not be written: " + *run->recordError());
  // For example, 17 sensors under way at once with parallel 16 is a fault.
  if (run->peakUnderWay() > options.settings.parallel) {
    summary.fault(std::to_string(run->peakUnderWay()) + " sensors under way at once, more than " +
                  std::to_string(options.settings.parallel));
  }

  // The canary is the first sensors of the run, in its order; those it held
  // back name the one that failed and why.
  int failures = 0;
  // Each failed canary adds the reason prefix it leaves on the sensors it held back.
  std::vector<std::string> failedCanaries;
  for (std::size_t i = 0; i < run->size(); ++i) {
    const auto& e = run->entry(i);
    if (tolvane::outcomeIsFailure(e.outcome)) ++failures;
    // Only the first `canary` indices count; a canary fails unless it Completed and read back a
    // version that differs from the one before.
    if (static_cast<int>(i) < options.settings.canary &&
        (e.outcome != SensorOutcome::Completed || !e.firmwareAfter ||
         e.firmwareAfter == e.firmwareBefore)) {
      failedCanaries.push_back("the canary (" + e.id + ") failed: ");
    }
  }
  // A NotStarted reason that begins with any failed canary's prefix is accepted.
  const auto heldBackByCanary = [&](const std::string& reason) {
    return std::any_of(failedCanaries.begin(), failedCanaries.end(),
                       [&](const std::string& named) { return reason.starts_with(named); });
  };
  for (std::size_t i = 0; i < run->size(); ++i) {
    const auto& e = run->entry(i);
    const auto it = faultsById.find(e.id);
    if (it == faultsById.end()) {
      summary.fault("a report entry for an unknown sensor " + e.id);
      continue;
    }
    const SensorFaults& faults = *it->second;
    if (e.outcome == SensorOutcome::NotStarted) {
      // A sensor whose start was refused before says how often.
      const bool budgetSpent = e.reason == "failure budget spent" ||
                               e.reason.starts_with("failure budget spent after ");
      // A budget refusal is accepted only when a budget is set and reached; for example,
      // maxFailures 5 accepts it with 5 failed entries but not with 4.
      const bool allowed = heldBackByCanary(e.reason) ||
                           (budgetSpent && options.settings.maxFailures > 0 &&
                            failures >= options.settings.maxFailures);
      if (!allowed) summary.fault(e.id + " not started: " + e.reason);
      continue;
    }
    // Only sensors that started are counted as updates.
    summary.countUpdate(e.outcome);
    const auto allowed = allowedOutcomes(faults);
    if (std::find(allowed.begin(), allowed.end(), e.outcome) == allowed.end()) {
      summary.fault(e.id + " ended as " + tolvane::outcomeName(e.outcome) + " (" + e.reason +
                    "); " + describeUpdate(faults));
    }
    // A completed entry must read back exactly the scenario's new version; an empty read-back
    // prints as "nothing".
    if (e.outcome == SensorOutcome::Completed && e.firmwareAfter != faults.newVersion) {
      summary.fault(e.id + " completed but read back " + e.firmwareAfter.value_or("nothing") +
                    ", not " + faults.newVersion);
    }
  }
  checkStore(*run, *store, options.traceFile, summary);
}

}  // namespace soak
