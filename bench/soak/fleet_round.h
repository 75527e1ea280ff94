// One round of the command-line half: discovers a fleet of one family with
// random faults and updates it through the run the command line uses
// (UpdateRun on a RunLoop), several sensors at once, with a random canary
// and failure budget. Checks that every sensor ends as its faults, the
// canary and the budget allow, and that a completed update read back the
// sensor's new version.
#pragma once

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "random_faults.h"
#include "soak_summary.h"

namespace soak {

struct FleetRoundOptions {
  std::string scenarioFile;  // written, then read by the discovery
  std::string firmwareFile;  // its extension picks the family
  std::string reportsDir;    // where each run's journal goes
  int parallel = 16;
  int canary = 0;
  int maxFailures = 0;
  double pollIntervalSec = 0.3;
  std::chrono::milliseconds stallLimit{1500};
  std::chrono::seconds deadline{120};  // for the whole round
};

void runFleetRound(const std::vector<SensorFaults>& fleet, const FleetRoundOptions& options,
                   SoakSummary& summary);

}  // namespace soak
