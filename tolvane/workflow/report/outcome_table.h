// Every decision about how a sensor's part in a run ended, in one table:
// whether it succeeded, counts against the failure budget, was never tried,
// was left out before the run started it, may still be flashing (and so
// stays held), may be retried, which exit status it gives and how a row
// shows it. Nothing else decides these, and nothing compares reason texts.
#pragma once

#include <optional>
#include <string>

#include "run_report.h"
#include "sensor_kinds.h"

namespace tolvane {

// What an outcome means for the command line's exit status.
enum class ExitClass {
  Done,      // completed, or nothing to do
  NotTried,  // could not be tried: not connected, not found, held, ...
  Failed,    // tried without completing, or left by the run's own doing
};

// How a view draws the row of an ended sensor.
enum class RowColour { Normal, Warning, Error };

// How a live count (the terminal's line, the window's status bar) counts it.
enum class CountClass { Done, Failed, NotTried, LeftOut };

struct OutcomeTraits {
  SensorOutcome outcome;
  const char* name;       // as the store and the reports name it
  bool succeeded;         // completed, or nothing to do
  bool budgetFailure;     // counts against a failure budget
  bool leftOut;           // left out before the run started it (plan or claim)
  bool mayBeFlashing;     // it may still be flashing: held until released
  bool retryable;         // a retry takes it again
  // A retry with the same file cannot change it (the policy, the family, a
  // shared ID, a downgrade): it needs another file or a decision, and is
  // named instead of being retried.
  bool needsDecision;
  bool attempted;         // the library was asked to flash it: the inventory's last update
  ExitClass exit;
  CountClass count;
  // The row's status once it ended; no value: the row keeps the state it had.
  std::optional<Status> rowStatus;
  RowColour colour;
};

const OutcomeTraits& traitsOf(SensorOutcome outcome);

// The table's own rows, for tests and documentation.
const OutcomeTraits* outcomeTableBegin();
const OutcomeTraits* outcomeTableEnd();

}  // namespace tolvane
