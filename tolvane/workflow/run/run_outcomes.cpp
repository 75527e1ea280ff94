/*
 * Derives end-of-run figures from a report's entries: a count for each outcome, the chosen entries
 * that did not succeed, the subset the outcome table marks retryable, and whether the firmware
 * file still has the recorded digest.
 */
#include "run_outcomes.h"

#include <algorithm>

#include "file_digest.h"
#include "outcome_table.h"
#include "run_plan.h"

namespace tolvane {

std::vector<std::pair<SensorOutcome, int>> outcomeCounts(const RunReport& report) {
  std::vector<std::pair<SensorOutcome, int>> counts;
  for (const auto& entry : report.sensors) {
    const auto it = std::find_if(counts.begin(), counts.end(),
                                 [&](const auto& c) { return c.first == entry.outcome; });
    if (it == counts.end()) {
      counts.emplace_back(entry.outcome, 1);
    } else {
      ++it->second;
    }
  }
  // The pairs sort by outcome first, and each outcome appears only once, so the counts never
  // decide the order.
  std::sort(counts.begin(), counts.end());
  return counts;
}

std::vector<SensorRunEntry> notCompleted(const RunReport& report) {
  std::vector<SensorRunEntry> entries;
  for (const auto& entry : report.sensors) {
    // A dry run's plan: only the sensors it chose.
    const bool chosen = !report.dryRun || entry.reason == WOULD_BE_UPDATED;
    if (chosen && !outcomeSucceeded(entry.outcome)) entries.push_back(entry);
  }
  return entries;
}

std::vector<SensorRunEntry> retryableEntries(const RunReport& report) {
  std::vector<SensorRunEntry> entries = notCompleted(report);
  std::erase_if(entries, [](const SensorRunEntry& e) { return !traitsOf(e.outcome).retryable; });
  return entries;
}

std::optional<FileChange> retryFileChange(const RunReport& report) {
  const auto now = fileSha256(report.firmwareFile);
  // When the file cannot be hashed now, it counts as vanished.
  if (!now) return FileChange{"vanished", ""};
  // A report that recorded no digest is never called changed, only vanished.
  if (!report.firmwareSha256.empty() && *now != report.firmwareSha256) {
    return FileChange{"changed", " (SHA-256 " + report.firmwareSha256 + ", now " + *now + ")"};
  }
  return std::nullopt;
}

}  // namespace tolvane
