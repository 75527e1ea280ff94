// Eligibility, start attempts, the end of an update and the stall bound.
#include "update_rules.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <string>
#include <vector>

namespace tolvane {
namespace {

using namespace std::chrono_literals;

// Eligibility is the AND of three inputs, so each status is checked for all four tick and enable
// pairs; for example CONNECTED with ticked true and enabled false must give false, because the
// status alone is not enough.
TEST(UpdateRulesTest, EligibleWhenTickedEnabledAndUpdatable) {
  const struct {
    int status;
    bool updatable;
  } cases[] = {
      {DISCONNECTED, false},
      {CONNECTING, false},
      {CONNECTED, true},
      {QUEUED_FOR_UPDATE, false},
      {UPDATING, false},
      {UPDATE_COMPLETED, true},
      {UPDATE_COMPLETED_AND_REBOOTED, false},
      {UPDATE_CANCELED, true},
      {UPDATE_TIMEOUT_ERROR, false},
      {UPDATE_FAILED, true},
      {10, false},
      {-1, false},
  };
  // The last two rows cast plain integers that no named status in this table takes, and both must
  // be neither updatable nor eligible.
  for (const auto& c : cases) {
    const auto status = static_cast<Status>(c.status);
    EXPECT_EQ(isUpdatableStatus(status), c.updatable) << "status " << c.status;
    for (const bool ticked : {false, true}) {
      for (const bool enabled : {false, true}) {
        EXPECT_EQ(isEligibleForUpdate(status, ticked, enabled), c.updatable && ticked && enabled)
            << "status " << c.status << ", ticked " << ticked << ", enabled " << enabled;
      }
    }
  }
}

// Progress of 100 or more completes whatever the family or previous value; 0 to 99 is still in
// progress; a negative value fails, with one exception.
TEST(UpdateRulesTest, ReportOutcomeFollowsTheTimeoutRule) {
  const struct {
    int progress;
    int previous;
    Family family;
    ReportOutcome outcome;
  } cases[] = {
      // -2 is the negated NOT_CONNECTED: a timeout only for G2 strictly past 98.
      {-2, 99, G2, ReportOutcome::TimedOut},        {-2, 98, G2, ReportOutcome::Failed},
      {-2, 0, G2, ReportOutcome::Failed},           {-2, 99, G3, ReportOutcome::Failed},
      {-2, 99, Unknown, ReportOutcome::Failed},     {-17, 99, G2, ReportOutcome::Failed},
      {-1, 99, G2, ReportOutcome::Failed},          {-100, 99, G2, ReportOutcome::Failed},
      {-100, 50, G3, ReportOutcome::Failed},        {INT_MIN, 99, G2, ReportOutcome::Failed},
      {100, 99, G2, ReportOutcome::Completed},      {100, 0, G3, ReportOutcome::Completed},
      {150, 70, Unknown, ReportOutcome::Completed}, {INT_MAX, 0, G2, ReportOutcome::Completed},
      {0, 0, G2, ReportOutcome::InProgress},        {2, 99, G2, ReportOutcome::InProgress},
      {35, 0, G3, ReportOutcome::InProgress},       {50, 99, G2, ReportOutcome::InProgress},
      {99, 98, Unknown, ReportOutcome::InProgress},
  };
  // The message names the three inputs so a failing row can be found in the table.
  for (const auto& c : cases) {
    EXPECT_EQ(classifyProgressReport(c.progress, c.previous, c.family), c.outcome)
        << "report " << c.progress << " after " << c.previous << ", family " << c.family;
  }
}

// updateEnded and statusAfterReport must agree: only InProgress neither ends the update nor moves
// the status.
TEST(UpdateRulesTest, EveryOutcomeButInProgressEndsTheUpdate) {
  const struct {
    ReportOutcome outcome;
    bool ends;
    Status after;  // whatever the row was before, unless InProgress
  } cases[] = {
      {ReportOutcome::InProgress, false, UPDATING},
      {ReportOutcome::Completed, true, UPDATE_COMPLETED_AND_REBOOTED},
      {ReportOutcome::TimedOut, true, UPDATE_TIMEOUT_ERROR},
      {ReportOutcome::Failed, true, UPDATE_FAILED},
  };
  for (const auto& c : cases) {
    const int o = static_cast<int>(c.outcome);
    EXPECT_EQ(updateEnded(c.outcome), c.ends) << "outcome " << o;
    EXPECT_EQ(statusAfterReport(c.outcome, UPDATING), c.after) << "outcome " << o;
  }
  // A report in progress keeps any state, also one that is not UPDATING.
  for (int s = DISCONNECTED; s <= UPDATE_FAILED; ++s) {
    const auto status = static_cast<Status>(s);
    EXPECT_EQ(statusAfterReport(ReportOutcome::InProgress, status), status) << "status " << s;
    // Failed maps to UPDATE_FAILED from every status in the range, unlike InProgress, which hands
    // back the status it was given.
    EXPECT_EQ(statusAfterReport(ReportOutcome::Failed, status), UPDATE_FAILED) << "status " << s;
  }
}

// A refusal on the first or second try asks for a wait and a retry; the third refusal gives up
// instead, so at most three starts are made.
TEST(UpdateRulesTest, StartIsTriedThreeTimesInAll) {
  using Next = StartAttempts::Next;
  const struct {
    const char* name;
    std::vector<bool> accepted;
    std::vector<Next> next;
  } cases[] = {
      {"accepted at once", {true}, {Next::Started}},
      {"accepted at the second", {false, true}, {Next::RetryAfterWait, Next::Started}},
      {"accepted at the third",
       {false, false, true},
       {Next::RetryAfterWait, Next::RetryAfterWait, Next::Started}},
      {"refused three times",
       {false, false, false},
       {Next::RetryAfterWait, Next::RetryAfterWait, Next::GiveUp}},
  };
  for (const auto& c : cases) {
    StartAttempts attempts;
    // A new StartAttempts has made no attempt until record is called.
    EXPECT_EQ(attempts.attempt(), 0) << c.name;
    for (std::size_t i = 0; i < c.accepted.size(); ++i) {
      EXPECT_EQ(attempts.record(c.accepted[i]), c.next[i]) << c.name << ", attempt " << i + 1;
      // The count rises by one per record, the accepted one included, so an acceptance at the
      // second try leaves attempt() at 2.
      EXPECT_EQ(attempts.attempt(), static_cast<int>(i) + 1) << c.name;
    }
  }
}

class StallWatchTest : public ::testing::Test {
 protected:
  static constexpr auto kLimit = 10min;
  const StallWatch::Clock::time_point t0{};  // an injected clock: no real time passes
  // The watch starts at t0 with progress taken as 0, so the first report is compared with 0.
  StallWatch watch{kLimit, t0};
};

TEST_F(StallWatchTest, StallsExactlyAtTheLimitWhenTheFirstReportIsZero) {
  // The update starts from 0, so a first report of 0 is no change.
  EXPECT_FALSE(watch.stalled(0, t0 + kLimit - 1ns));
  // The stall is reached when the elapsed time equals the limit, not only once it exceeds it.
  EXPECT_TRUE(watch.stalled(0, t0 + kLimit));
}

TEST_F(StallWatchTest, AChangeRestartsTheClock) {
  // Progress 5 differs from the starting 0, so the clock restarts at t0 + kLimit and the next
  // stall falls at t0 + 2 * kLimit.
  EXPECT_FALSE(watch.stalled(5, t0 + kLimit));  // first report differs from 0
  EXPECT_FALSE(watch.stalled(5, t0 + 2 * kLimit - 1ns));
  EXPECT_TRUE(watch.stalled(5, t0 + 2 * kLimit));
  // Going back counts as a change too.
  EXPECT_FALSE(watch.stalled(3, t0 + 5 * kLimit));
  EXPECT_TRUE(watch.stalled(3, t0 + 6 * kLimit));
}

TEST_F(StallWatchTest, NoStallWhileTheProgressChanges) {
  for (int progress = 1; progress < 100; ++progress) {
    // Reports arrive a whole limit apart, yet each changes the progress and restarts the clock, so
    // none stalls.
    EXPECT_FALSE(watch.stalled(progress, t0 + progress * kLimit)) << progress;
  }
}

TEST(StallWatchDefaultsTest, TenMinutesUnlessToldOtherwise) {
  EXPECT_EQ(StallWatch().limit(), std::chrono::minutes(10));
  // An explicit limit replaces the ten-minute default.
  EXPECT_EQ(StallWatch(3s).limit(), std::chrono::seconds(3));
}

TEST(UpdateRulesTest, OutputLinesReadExactly) {
  // A "%" in an id must come through as it is.
  const std::string id = "zq-%s-01";
  const struct {
    std::string line;
    const char* expected;
  } cases[] = {
      {goingToUpdateLine(id), "Going to update firmware for sensor with ID zq-%s-01"},
      {startingUpdateLine(id), "Starting firmware update for sensor with ID zq-%s-01"},
      {startFailedLine(id, 1), "Start failed for sensor zq-%s-01, attempt 1/3"},
      {startFailedLine(id, 3), "Start failed for sensor zq-%s-01, attempt 3/3"},
      {notFoundLine(id), "Sensor with ID zq-%s-01 was not found by ZSDK"},
      {unknownSensorProgressLine(id, -2),
       "ERROR: getting firmware upgrade progress for sensor which doesn't exist "
       "(ID=zq-%s-01, progress=-2)"},
      {unknownSensorProgressLine(id, 35),
       "ERROR: getting firmware upgrade progress for sensor which doesn't exist "
       "(ID=zq-%s-01, progress=35)"},
      {reportOutcomeLine(ReportOutcome::TimedOut, id),
       "WARNING: firmware update timeout for sensor zq-%s-01"},
      {reportOutcomeLine(ReportOutcome::Failed, id),
       "ERROR: firmware update failed for sensor zq-%s-01"},
      {reportOutcomeLine(ReportOutcome::Completed, id), "Update completed for sensor zq-%s-01"},
      {reportOutcomeLine(ReportOutcome::InProgress, id), ""},
      {stalledLine(id, UPDATE_STALL_LIMIT),
       "WARNING: firmware update of sensor zq-%s-01 made no progress for 600 s, giving up on it"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.line, c.expected);
}

}  // namespace
}  // namespace tolvane
