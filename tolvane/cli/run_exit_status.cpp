/*
 * Maps each sensor's outcome to a verdict through the outcome table's exit class. The verdicts are
 * then folded into one exit status, with store failure and interruption checked before any sensor
 * is looked at.
 */
#include "cli/run_exit_status.h"

#include "cli/exit_status.h"
#include "outcome_table.h"

namespace tolvane::cli {

Verdict verdictOf(const SensorRunEntry& entry) {
  switch (traitsOf(entry.outcome).exit) {
    case ExitClass::Done:
      return Verdict::Done;
    case ExitClass::NotTried:
      return Verdict::NotTried;
    case ExitClass::Failed:
      break;
  }
  return Verdict::Failed;
}

int updateExitStatus(const std::vector<SensorRunEntry>& sensors, bool interrupted, bool storeFailed) {
  if (storeFailed) return EXIT_USAGE_OR_SETUP;
  if (interrupted) return EXIT_INTERRUPTED;
  // An empty list starts as not tried, so a run that chose no sensor exits with
  // EXIT_SOME_NOT_TRIED, not EXIT_ALL_COMPLETED.
  bool notTried = sensors.empty();
  for (const auto& entry : sensors) {
    const Verdict verdict = verdictOf(entry);
    // The first failed sensor decides at once; a not-tried sensor only matters when none failed.
    if (verdict == Verdict::Failed) return EXIT_SOME_FAILED;
    notTried = notTried || verdict == Verdict::NotTried;
  }
  return notTried ? EXIT_SOME_NOT_TRIED : EXIT_ALL_COMPLETED;
}

}  // namespace tolvane::cli
