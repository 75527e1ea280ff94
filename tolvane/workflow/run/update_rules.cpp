/*
 * Holds the rules of each update: which row states may start one, and how a progress number maps
 * to an outcome and a new state. Also how many start attempts are made, when unchanging progress
 * is given up, and the log line for each step.
 */
#include "update_rules.h"

#include <zsdk/status.h>

namespace tolvane {

bool isUpdatableStatus(Status status) {
  switch (status) {
    case CONNECTED:
    case UPDATE_COMPLETED:
    case UPDATE_CANCELED:
    case UPDATE_FAILED:
      return true;
    default:
      return false;
  }
}

bool isEligibleForUpdate(Status status, bool ticked, bool enabled) {
  return ticked && enabled && isUpdatableStatus(status);
}

ReportOutcome classifyProgressReport(int progress, int previousProgress, Family family) {
  // Progress of 100 or more completes and 0 to 99 is still running; a negative value fails, with
  // one exception below.
  if (progress >= 100) return ReportOutcome::Completed;
  if (progress >= 0) return ReportOutcome::InProgress;
  // A G2 sensor stops answering while it reboots into the new firmware.
  if (progress == -static_cast<int>(zsdk::NOT_CONNECTED) && family == G2 && previousProgress > 98) {
    return ReportOutcome::TimedOut;
  }
  return ReportOutcome::Failed;
}

bool updateEnded(ReportOutcome outcome) { return outcome != ReportOutcome::InProgress; }

Status statusAfterReport(ReportOutcome outcome, Status current) {
  switch (outcome) {
    case ReportOutcome::Completed:
      return UPDATE_COMPLETED_AND_REBOOTED;
    case ReportOutcome::TimedOut:
      return UPDATE_TIMEOUT_ERROR;
    case ReportOutcome::Failed:
      return UPDATE_FAILED;
    case ReportOutcome::InProgress:
      break;
  }
  return current;
}

StartAttempts::Next StartAttempts::record(bool accepted) {
  // The attempt is counted before the check, so with a limit of N the Nth refusal gives up: N
  // attempts and N-1 waits.
  ++m_attempt;
  if (accepted) return Next::Started;
  return m_attempt < MAX_START_UPDATE_RETRY ? Next::RetryAfterWait : Next::GiveUp;
}

StallWatch::StallWatch(Clock::duration limit, Clock::time_point start)
    : m_limit(limit), m_lastChange(start) {}

bool StallWatch::stalled(int progress, Clock::time_point now) {
  // Any change, up or down, restarts the stall clock and is never stalled.
  if (progress != m_lastProgress) {
    m_lastProgress = progress;
    m_lastChange = now;
    return false;
  }
  // With progress unchanged, it is stalled once the limit has passed since the last change or
  // since construction; e.g. with a 10-minute limit, a report at exactly 10 minutes gives true.
  return now - m_lastChange >= m_limit;
}

std::string goingToUpdateLine(const std::string& id) {
  return "Going to update firmware for sensor with ID " + id;
}

std::string startingUpdateLine(const std::string& id) {
  return "Starting firmware update for sensor with ID " + id;
}

std::string startFailedLine(const std::string& id, int attempt) {
  return "Start failed for sensor " + id + ", attempt " + std::to_string(attempt) + "/" +
         std::to_string(MAX_START_UPDATE_RETRY);
}

std::string notFoundLine(const std::string& id) {
  return "Sensor with ID " + id + " was not found by ZSDK";
}

std::string unknownSensorProgressLine(const std::string& id, int progress) {
  return "ERROR: getting firmware upgrade progress for sensor which doesn't exist (ID=" + id +
         ", progress=" + std::to_string(progress) + ")";
}

std::string reportOutcomeLine(ReportOutcome outcome, const std::string& id) {
  switch (outcome) {
    case ReportOutcome::Completed:
      return "Update completed for sensor " + id;
    case ReportOutcome::TimedOut:
      return "WARNING: firmware update timeout for sensor " + id;
    case ReportOutcome::Failed:
      return "ERROR: firmware update failed for sensor " + id;
    case ReportOutcome::InProgress:
      break;
  }
  return {};
}

std::string stalledLine(const std::string& id, StallWatch::Clock::duration limit) {
  // Truncates to whole seconds; the 10-minute default reads 600 s.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
  return "WARNING: firmware update of sensor " + id + " made no progress for " +
         std::to_string(seconds) + " s, giving up on it";
}

}  // namespace tolvane
