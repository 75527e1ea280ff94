// What a run's end tells the user: how many sensors ended which way, the ones
// that did not complete, and which of those a retry may take again.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "workflow/run_report.h"

namespace tolvane {

// Each outcome that occurs, with its count, in the order of SensorOutcome.
std::vector<std::pair<SensorOutcome, int>> outcomeCounts(const RunReport& report);

// The entries that did not complete (nor had nothing to do), in run order.
std::vector<SensorRunEntry> notCompleted(const RunReport& report);

// Timed out, stalled or abandoned: it may still be flashing, so it is not
// retried before a new discovery has seen it again.
bool mayStillBeFlashing(SensorOutcome outcome);

// The entries that "Retry failed" takes: every one not completed, except
// those that may still be flashing.
std::vector<SensorRunEntry> retryableEntries(const RunReport& report);

}  // namespace tolvane
