#include "cli/run_exit_status.h"

#include "cli/exit_status.h"
#include "workflow/run_plan.h"

namespace tolvane::cli {

Verdict verdictOf(const SensorRunEntry& entry) {
  switch (entry.outcome) {
    case SensorOutcome::Completed:
    case SensorOutcome::UpToDate:
      return Verdict::Done;
    case SensorOutcome::NotFound:
    case SensorOutcome::NotConnected:
    case SensorOutcome::WrongFamily:
    case SensorOutcome::Held:
    case SensorOutcome::PolicyRefused:
      return Verdict::NotTried;
    case SensorOutcome::NotStarted:
      // Left out before the run began; any other reason (canary, budget,
      // interrupt, a library that stops answering) is the run's own doing.
      return entry.reason == ID_NOT_UNIQUE ? Verdict::NotTried : Verdict::Failed;
    case SensorOutcome::Failed:
    case SensorOutcome::TimedOut:
    case SensorOutcome::Stalled:
    case SensorOutcome::StartRefused:
    case SensorOutcome::FileChanged:
    case SensorOutcome::WrongVersion:
    case SensorOutcome::Abandoned:
      return Verdict::Failed;
  }
  return Verdict::Failed;
}

int updateExitStatus(const std::vector<SensorRunEntry>& sensors, bool interrupted, bool storeFailed) {
  if (storeFailed) return EXIT_USAGE_OR_SETUP;
  if (interrupted) return EXIT_INTERRUPTED;
  bool notTried = sensors.empty();
  for (const auto& entry : sensors) {
    const Verdict verdict = verdictOf(entry);
    if (verdict == Verdict::Failed) return EXIT_SOME_FAILED;
    notTried = notTried || verdict == Verdict::NotTried;
  }
  return notTried ? EXIT_SOME_NOT_TRIED : EXIT_ALL_COMPLETED;
}

}  // namespace tolvane::cli
