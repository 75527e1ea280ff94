// Every outcome's verdicts, read from the one table: what the budget, the
// exit status, a retry, the holds and the window make of it.
#include <gtest/gtest.h>

#include <set>

#include "outcome_table.h"

namespace tolvane {
namespace {

using O = SensorOutcome;

struct Expected {
  SensorOutcome outcome;
  bool budget, held, retried;
  ExitClass exit;
  std::optional<Status> row;
  RowColour colour;
};

TEST(OutcomeTableTest, EachOutcomesBudgetExitRetryHoldAndRow) {
  using E = ExitClass;
  using R = RowColour;
  const Expected expected[] = {
      {O::Completed, false, false, false, E::Done, UPDATE_COMPLETED_AND_REBOOTED, R::Normal},
      {O::Failed, true, false, true, E::Failed, UPDATE_FAILED, R::Error},
      // May still be flashing: held, never retried, drawn as a warning.
      {O::TimedOut, true, true, false, E::Failed, UPDATE_TIMEOUT_ERROR, R::Warning},
      {O::Stalled, true, true, false, E::Failed, UPDATE_TIMEOUT_ERROR, R::Warning},
      {O::Abandoned, true, true, false, E::Failed, UPDATE_CANCELED, R::Warning},
      {O::StartRefused, true, false, true, E::Failed, UPDATE_FAILED, R::Error},
      {O::WrongVersion, true, false, true, E::Failed, UPDATE_FAILED, R::Error},
      // Flashing the same file again would not bring the version back.
      {O::Downgraded, true, false, false, E::Failed, UPDATE_FAILED, R::Error},
      // Never flashed: no budget spent, whatever stopped it.
      {O::NotFound, false, false, true, E::NotTried, UPDATE_FAILED, R::Error},
      {O::NotStarted, false, false, true, E::Failed, UPDATE_CANCELED, R::Normal},
      {O::FileChanged, false, false, true, E::Failed, UPDATE_CANCELED, R::Normal},
      // Left out before the run: the row keeps its state, but for a hold,
      // which another run decides: canceled, not failed.
      {O::Held, false, false, true, E::NotTried, UPDATE_CANCELED, R::Normal},
      {O::NotConnected, false, false, true, E::NotTried, std::nullopt, R::Normal},
      // The same file cannot change these: never retried, named instead.
      {O::WrongFamily, false, false, false, E::NotTried, std::nullopt, R::Normal},
      {O::PolicyRefused, false, false, false, E::NotTried, std::nullopt, R::Normal},
      {O::IdNotUnique, false, false, false, E::NotTried, std::nullopt, R::Normal},
      {O::UpToDate, false, false, false, E::Done, std::nullopt, R::Normal},
  };
  std::set<SensorOutcome> seen;
  for (const auto& e : expected) {
    const OutcomeTraits& t = traitsOf(e.outcome);
    SCOPED_TRACE(t.name);
    seen.insert(e.outcome);
    EXPECT_EQ(t.outcome, e.outcome);
    EXPECT_EQ(t.budgetFailure, e.budget);
    EXPECT_EQ(t.mayBeFlashing, e.held);
    EXPECT_EQ(t.retryable, e.retried);
    EXPECT_EQ(t.exit, e.exit);
    EXPECT_EQ(t.rowStatus, e.row);
    EXPECT_EQ(t.colour, e.colour);
    // The store and the reports read back what they wrote.
    EXPECT_EQ(outcomeNamed(t.name), e.outcome);
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(outcomeTableEnd() - outcomeTableBegin()))
      << "an outcome of the table is not covered here";
  std::set<SensorOutcome> needDecision;
  for (const OutcomeTraits* t = outcomeTableBegin(); t != outcomeTableEnd(); ++t) {
    if (t->needsDecision) needDecision.insert(t->outcome);
  }
  EXPECT_EQ(needDecision, (std::set<SensorOutcome>{O::WrongFamily, O::PolicyRefused, O::IdNotUnique, O::Downgraded}));
}

// Rules that tie the columns together, for every row.
TEST(OutcomeTableTest, TheColumnsNeverContradictEachOther) {
  for (const OutcomeTraits* t = outcomeTableBegin(); t != outcomeTableEnd(); ++t) {
    SCOPED_TRACE(t->name);
    if (t->succeeded) {
      EXPECT_EQ(t->exit, ExitClass::Done);
    }
    if (t->budgetFailure) {
      EXPECT_EQ(t->exit, ExitClass::Failed);
      EXPECT_TRUE(t->attempted) << "only a flash spends the budget";
    }
    if (t->mayBeFlashing) {
      EXPECT_FALSE(t->retryable) << "a retry would flash it twice at once";
    }
    if (t->leftOut) {
      EXPECT_FALSE(t->attempted);
    }
    if (t->needsDecision) {
      EXPECT_FALSE(t->retryable) << "a retry would repeat what cannot succeed";
      EXPECT_FALSE(t->succeeded);
    }
    if (t->count == CountClass::Failed) {
      EXPECT_TRUE(t->attempted);
    }
  }
}

}  // namespace
}  // namespace tolvane
