// The record of one update run, kept as JSON and CSV in the per-user data
// folder, so a plant's change records can say what was done to which sensor.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "workflow/update_rules.h"

namespace tolvane {

constexpr int RUN_REPORT_VERSION = 1;

// How a sensor's part in a run ended.
enum class SensorOutcome {
  Completed,     // progress reached 100
  Failed,        // a negative progress report
  TimedOut,      // the timeout rule
  Stalled,       // no progress for the stall bound
  StartRefused,  // every start attempt refused
  NotFound,      // no handle with its id
  NotConnected,  // chosen, but the connection failed at discovery
  WrongFamily,   // chosen by name, but the firmware is for the other family
  NotStarted,    // the run was interrupted before its turn
};

const char* outcomeName(SensorOutcome outcome);
SensorOutcome outcomeOf(ReportOutcome reportOutcome);
bool outcomeSucceeded(SensorOutcome outcome);

struct SensorRunEntry {
  std::string id;
  std::string serial;
  std::string model;
  std::string firmwareBefore;
  std::optional<std::string> firmwareAfter;
  SensorOutcome outcome = SensorOutcome::NotStarted;
  int startAttempts = 0;
  std::chrono::milliseconds duration{0};
  std::string warning;  // e.g. a version that did not change
};

struct RunReport {
  std::string source;  // "window" or "command line"
  std::chrono::system_clock::time_point started;
  std::chrono::system_clock::time_point ended;
  std::string firmwareFile;
  bool interrupted = false;
  std::vector<SensorRunEntry> sensors;
};

// ISO 8601 in UTC with seconds, e.g. "2026-12-16T12:58:03Z".
std::string isoTime(std::chrono::system_clock::time_point time);

std::string reportJson(const RunReport& report);
std::string reportCsv(const RunReport& report);

// The per-user folder of the reports: "<user data folder>/reports".
std::string reportsDir(const std::string& userDataDir);

struct WrittenReport {
  std::string jsonPath;
  std::string csvPath;
};

// Writes "<dir>/update-<UTC start time>[-n].json" and the ".csv" of the
// same name, each crash-safe and never over an existing file. Either both
// paths, or one line saying what failed.
struct ReportWriteResult {
  std::optional<WrittenReport> written;
  std::string error;
};
ReportWriteResult writeRunReport(const RunReport& report, const std::string& dir);

}  // namespace tolvane
