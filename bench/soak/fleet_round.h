// One round of the command-line half: discovers a fleet of one family with
// random faults and updates it through the run the command line uses
// (UpdateRun on a RunLoop), several sensors at once, with a random canary
// and failure budget. Checks that every sensor ends as its faults, the
// canary and the budget allow, and that a completed update read back the
// sensor's new version, and that the store of record agrees with the
// simulator's trace and with the run.
#pragma once

#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "random_faults.h"
#include "soak_summary.h"

#include "run_settings.h"

namespace soak {

struct FleetRoundOptions {
  std::string scenarioFile;  // written, then read by the discovery
  std::string firmwareFile;  // its extension picks the family
  std::string reportsDir;    // where each run's reports are exported
  std::string storeFile;     // the store of record, opened for the round
  std::string traceFile;     // the simulator's call trace, written anew
  tolvane::RunSettings settings = [] {
    tolvane::RunSettings s;
    s.parallel = 16;
    s.pollIntervalSec = 0.3;
    s.stallLimit = std::chrono::milliseconds(1500);
    s.versionCheckTimeout = std::chrono::seconds(3);
    return s;
  }();
  std::chrono::seconds deadline{120};  // for the whole round
  // Called once the fleet is discovered, just before the run begins (the
  // killed rounds start their clock there).
  std::function<void()> beforeBegin;
};

void runFleetRound(const std::vector<SensorFaults>& fleet, const FleetRoundOptions& options,
                   SoakSummary& summary);

}  // namespace soak
