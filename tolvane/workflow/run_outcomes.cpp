/*
 * Summarises a finished run's sensor entries in three ways: a tally of outcomes, the entries that
 * did not complete, and which of those a retry may take. retryableEntries starts from notCompleted
 * and then removes every entry whose outcome mayStillBeFlashing accepts.
 */
#include "workflow/run_outcomes.h"

#include <algorithm>

#include "workflow/run_plan.h"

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
  // Sorting the pairs sorts by outcome first, which is the enum's declared order. So Failed comes
  // before TimedOut whatever order the entries arrived in, and each outcome appears once because
  // the search above finds its pair.
  std::sort(counts.begin(), counts.end());
  return counts;
}

std::vector<SensorRunEntry> notCompleted(const RunReport& report) { return unfinishedEntries(report); }

bool mayStillBeFlashing(SensorOutcome outcome) {
  return outcome == SensorOutcome::TimedOut || outcome == SensorOutcome::Stalled ||
         outcome == SensorOutcome::Abandoned;
}

std::vector<SensorRunEntry> retryableEntries(const RunReport& report) {
  std::vector<SensorRunEntry> entries = notCompleted(report);
  std::erase_if(entries, [](const SensorRunEntry& e) { return mayStillBeFlashing(e.outcome); });
  return entries;
}

}  // namespace tolvane
