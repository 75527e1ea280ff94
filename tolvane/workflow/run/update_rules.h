// The rules of an update run: which sensors it takes, how often a start is
// tried, how a progress report ends a sensor's update, and when a silent
// update counts as stalled. The window and the command line both use them.
#pragma once

#include <chrono>
#include <string>

#include "run_waits.h"
#include "sensor_kinds.h"

namespace tolvane {

// Start attempts per sensor in all (a first attempt and at most two more).
constexpr int MAX_START_UPDATE_RETRY = 3;

// A row in one of these states may be updated (again).
bool isUpdatableStatus(Status status);
// Ticked, enabled and in an updatable state.
bool isEligibleForUpdate(Status status, bool ticked, bool enabled);

enum class ReportOutcome {
  InProgress,  // 0..99: the update goes on
  Completed,   // 100 or more
  Failed,      // any other negative report
  TimedOut,    // the negated NOT_CONNECTED from a G2 sensor past 98 %
};

ReportOutcome classifyProgressReport(int progress, int previousProgress, Family family);
bool updateEnded(ReportOutcome outcome);
// The row state after the report; InProgress keeps `current`.
Status statusAfterReport(ReportOutcome outcome, Status current);

// Counts the start attempts of one sensor.
class StartAttempts {
 public:
  enum class Next { Started, RetryAfterWait, GiveUp };
  // Records the result of the next attempt and says what comes after it.
  Next record(bool accepted);
  // The number of the attempt recorded last (1-based); 0 before the first.
  int attempt() const { return m_attempt; }

 private:
  int m_attempt = 0;
};

// Watches the progress reports of one started update for a stall.
class StallWatch {
 public:
  using Clock = std::chrono::steady_clock;
  explicit StallWatch(Clock::duration limit = UPDATE_STALL_LIMIT, Clock::time_point start = Clock::now());
  // True when `progress` has not changed for at least the limit; the first
  // report is compared with 0, the progress an update starts from.
  bool stalled(int progress, Clock::time_point now = Clock::now());
  Clock::duration limit() const { return m_limit; }

 private:
  Clock::duration m_limit;
  Clock::time_point m_lastChange;
  int m_lastProgress = 0;
};

// ---- the run's standard-output lines
std::string goingToUpdateLine(const std::string& id);
std::string startingUpdateLine(const std::string& id);
std::string startFailedLine(const std::string& id, int attempt);
std::string notFoundLine(const std::string& id);
std::string unknownSensorProgressLine(const std::string& id, int progress);
// The line for an ended update (empty for InProgress).
std::string reportOutcomeLine(ReportOutcome outcome, const std::string& id);
std::string stalledLine(const std::string& id, StallWatch::Clock::duration limit);

}  // namespace tolvane
