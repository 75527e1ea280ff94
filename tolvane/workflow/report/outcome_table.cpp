/*
 * Holds one constexpr row of traits per SensorOutcome, placed at the index of its enum value and
 * checked at compile time. The accessors look a row up by that index, or by name, and return one
 * column.
 */
#include "outcome_table.h"

#include <array>

namespace tolvane {

namespace {

using E = ExitClass;
using C = CountClass;
using R = RowColour;
// No value in the row-status column.
constexpr std::optional<Status> kKeeps = std::nullopt;

// clang-format off
//                outcome                        name                   succ.  budget left   flash  retry  decide tried  exit         count         row status                      colour
constexpr std::array kTable{
  OutcomeTraits{SensorOutcome::Completed,     "completed",           true,  false, false, false, false, false, true,  E::Done,     C::Done,     UPDATE_COMPLETED_AND_REBOOTED, R::Normal},
  OutcomeTraits{SensorOutcome::Failed,        "failed",              false, true,  false, false, true,  false, true,  E::Failed,   C::Failed,   UPDATE_FAILED,                 R::Error},
  OutcomeTraits{SensorOutcome::TimedOut,      "timeout",             false, true,  false, true,  false, false, true,  E::Failed,   C::Failed,   UPDATE_TIMEOUT_ERROR,          R::Warning},
  OutcomeTraits{SensorOutcome::Stalled,       "stalled",             false, true,  false, true,  false, false, true,  E::Failed,   C::Failed,   UPDATE_TIMEOUT_ERROR,          R::Warning},
  OutcomeTraits{SensorOutcome::StartRefused,  "start refused",       false, true,  false, false, true,  false, true,  E::Failed,   C::Failed,   UPDATE_FAILED,                 R::Error},
  OutcomeTraits{SensorOutcome::NotFound,      "not found",           false, false, false, false, true,  false, false, E::NotTried, C::NotTried, UPDATE_FAILED,                 R::Error},
  OutcomeTraits{SensorOutcome::NotConnected,  "not connected",       false, false, true,  false, true,  false, false, E::NotTried, C::LeftOut,  kKeeps,                        R::Normal},
  OutcomeTraits{SensorOutcome::WrongFamily,   "family does not fit", false, false, true,  false, false, true,  false, E::NotTried, C::LeftOut,  kKeeps,                        R::Normal},
  OutcomeTraits{SensorOutcome::NotStarted,    "not started",         false, false, false, false, true,  false, false, E::Failed,   C::NotTried, UPDATE_CANCELED,               R::Normal},
  OutcomeTraits{SensorOutcome::FileChanged,   "file changed",        false, false, false, false, true,  false, false, E::Failed,   C::NotTried, UPDATE_CANCELED,               R::Normal},
  OutcomeTraits{SensorOutcome::WrongVersion,  "wrong version",       false, true,  false, false, true,  false, true,  E::Failed,   C::Failed,   UPDATE_FAILED,                 R::Error},
  OutcomeTraits{SensorOutcome::UpToDate,      "up to date",          true,  false, true,  false, false, false, false, E::Done,     C::LeftOut,  kKeeps,                        R::Normal},
  OutcomeTraits{SensorOutcome::Abandoned,     "abandoned",           false, true,  false, true,  false, false, true,  E::Failed,   C::Failed,   UPDATE_CANCELED,               R::Warning},
  OutcomeTraits{SensorOutcome::Held,          "held",                false, false, true,  false, true,  false, false, E::NotTried, C::LeftOut,  UPDATE_CANCELED,               R::Normal},
  OutcomeTraits{SensorOutcome::PolicyRefused, "refused by policy",   false, false, true,  false, false, true,  false, E::NotTried, C::LeftOut,  kKeeps,                        R::Normal},
  OutcomeTraits{SensorOutcome::IdNotUnique,   "ID not unique",       false, false, true,  false, false, true,  false, E::NotTried, C::LeftOut,  kKeeps,                        R::Normal},
  OutcomeTraits{SensorOutcome::Downgraded,    "downgraded",          false, true,  false, false, false, true,  true,  E::Failed,   C::Failed,   UPDATE_FAILED,                 R::Error},
};
// clang-format on

constexpr bool inEnumOrder() {
  for (std::size_t i = 0; i < kTable.size(); ++i) {
    if (static_cast<std::size_t>(kTable[i].outcome) != i) return false;
  }
  return true;
}
// A row out of place fails to compile; an outcome beyond the last row still compiles and falls
// back in traitsOf.
static_assert(inEnumOrder(), "one row per outcome, in the order of SensorOutcome");

}  // namespace

// A value outside the table, such as 17 with its 17 rows, gets the NotStarted row instead of
// reading past the end.
const OutcomeTraits& traitsOf(SensorOutcome outcome) {
  const auto i = static_cast<std::size_t>(outcome);
  return i < kTable.size() ? kTable[i] : kTable[static_cast<std::size_t>(SensorOutcome::NotStarted)];
}

// Iterate the rows in enum order.
const OutcomeTraits* outcomeTableBegin() { return kTable.data(); }
const OutcomeTraits* outcomeTableEnd() { return kTable.data() + kTable.size(); }

const char* outcomeName(SensorOutcome outcome) { return traitsOf(outcome).name; }

// Exact, case-sensitive match; the inverse of outcomeName, e.g. "timeout" gives TimedOut and
// "Timeout" gives nothing.
std::optional<SensorOutcome> outcomeNamed(const std::string& name) {
  for (const auto& row : kTable) {
    if (name == row.name) return row.outcome;
  }
  return std::nullopt;
}

// Completed and UpToDate are the only rows marked as succeeded.
bool outcomeSucceeded(SensorOutcome outcome) { return traitsOf(outcome).succeeded; }

// Reads the budget column, not the exit class: NotStarted exits as Failed but is no budget
// failure.
bool outcomeIsFailure(SensorOutcome outcome) { return traitsOf(outcome).budgetFailure; }

}  // namespace tolvane
