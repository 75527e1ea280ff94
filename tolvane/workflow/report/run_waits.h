// The waits of a run by default: the rules and the version read-back use
// them, and the run's settings, which its report records, start from them.
#pragma once

#include <chrono>

namespace tolvane {

// Wait between two attempts; none after the last.
constexpr std::chrono::milliseconds START_RETRY_WAIT{1000};
// How often a started update's progress is polled.
constexpr double UPDATE_POLL_INTERVAL_SEC = 2.0;
// A started update whose progress has not changed for this long is given up.
constexpr std::chrono::steady_clock::duration UPDATE_STALL_LIMIT = std::chrono::minutes(10);
// How long a sensor may take to come back with its new version.
constexpr std::chrono::milliseconds VERSION_CHECK_TIMEOUT = std::chrono::seconds(60);

}  // namespace tolvane
