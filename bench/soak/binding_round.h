// One round of the binding half: discovers a fleet with random faults and
// updates every sensor at once, each with its own progress listener, by the
// window's rules (start attempts, how a report ends an update, the stall
// bound). Checks that every update ends as its faults allow, that each
// listener hears only its own sensor and nothing after the end, that every
// polling thread ends, and that only completed updates change the version.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "random_faults.h"
#include "soak_summary.h"

namespace soak {

struct RoundOptions {
  std::string scenarioFile;  // written, then read by the discovery
  std::string g2Firmware;    // ".bin", also given to sensors of no family
  std::string g3Firmware;    // ".frm"
  double pollIntervalSec = 0.3;
  std::chrono::milliseconds stallLimit{1500};
  std::chrono::milliseconds startRetryWait{1000};
  std::chrono::seconds deadline{60};  // for the whole round
};

void runBindingRound(const std::vector<SensorFaults>& fleet, const RoundOptions& options,
                     SoakSummary& summary);

}  // namespace soak
