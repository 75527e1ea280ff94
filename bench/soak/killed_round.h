// A round of the command-line half that is killed: the round runs in a
// forked child process, which the soak kills with SIGKILL a while after its
// run began. The store of record must then agree with the simulator's trace
// of that round: every sensor the library was asked to flash is recorded at
// least `starting`, and the next look at the store names the run cut off,
// once. The run's holds are released, as a technician would after checking.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "fleet_round.h"
#include "random_faults.h"
#include "soak_summary.h"

namespace soak {

struct KilledRound {
  bool killed = false;    // false: the round ended (or failed) before the kill
  std::int64_t run = 0;   // the run the child began; 0: killed before it was recorded
  int flashed = 0;        // sensors the trace shows the library was asked to flash
  bool endedBeforeKill = false;  // killed, but after the run had recorded its end
};

// The process must have no thread but the main one (fork copies only the
// caller); a fault otherwise, and nothing runs.
KilledRound runKilledRound(const std::vector<SensorFaults>& fleet, FleetRoundOptions options,
                           std::chrono::milliseconds killAfter, SoakSummary& summary);

}  // namespace soak
