// What a run's end tells the user: how many sensors ended which way, the ones
// that did not complete, and which of those a retry may take again.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "run_report.h"

namespace tolvane {

// Each outcome that occurs, with its count, in the order of SensorOutcome.
std::vector<std::pair<SensorOutcome, int>> outcomeCounts(const RunReport& report);

// The entries that did not complete (nor had nothing to do), in run order.
std::vector<SensorRunEntry> notCompleted(const RunReport& report);

// The entries that "Retry failed" takes: every one not completed that the
// outcome table calls retryable (never one that may still be flashing).
std::vector<SensorRunEntry> retryableEntries(const RunReport& report);

// Why a retry of `report` cannot flash its firmware file as it was then;
// nothing when it is the same file. Both views refuse such a retry unless
// the file is named again.
struct FileChange {
  std::string what;    // "changed" or "vanished"
  std::string digests; // " (SHA-256 <then>, now <now>)" when it changed
};
std::optional<FileChange> retryFileChange(const RunReport& report);

}  // namespace tolvane
