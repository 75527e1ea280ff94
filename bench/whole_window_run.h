// One whole update run in the bench window, timed from Apply updates to the
// run's end: the benchmarks of the window's runs share it.
#pragma once

#include <chrono>
#include <string>

#include "sensor_data.h"
#include "window_bench.h"

namespace window_bench {

struct WholeRunTimes {
  double seconds = 0;          // Apply updates to the run's end
  double longestGapMs = 0;     // between two turns of the GUI event loop
  double longestGapCpuMs = 0;  // the GUI thread's CPU time within that gap
  // The process's CPU time (every thread, user and system) over the run: a
  // shared machine's load does not inflate it as it does wall time.
  double cpuSeconds = 0;
};

// Discovers, opens the session's "fw.bin", ticks every row and applies; every
// row must end as `expectedEnd`. Closes `frame`. `failure` is empty when
// the run went as expected.
// The process's CPU time a second while `frame` only waits, its event loop
// turned by the same meter a run is timed with: what a run's CPU time
// includes without doing anything.
double idleCpuPerSecond(BenchFrame* frame, std::chrono::seconds span);

WholeRunTimes timeWholeRun(const WindowBenchSession& session, BenchFrame* frame, SensorData::Status expectedEnd,
                           std::chrono::seconds discoveryLimit, std::string& failure);

}  // namespace window_bench
