// The report of one update run, exported from the store of record as JSON
// and CSV into the per-user data folder at the run's end (and at any time by
// `tolvane-cli report`), so a plant's change records can say what was done
// to which sensor.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "firmware_policy.h"
#include "run_settings.h"
#include "sensor_kinds.h"

namespace tolvane {

// 2: `reason`, `family`, `state`, `pid`, `firmwareSha256` and the fleet
// options were added; an unknown serial or firmware is null, not a text.
// 3: `policy` and each sensor's `policyVerdict`.
// 4: `store`, the identity of the store whose run it is.
// 5: `retryCommand` and the policy's `allowReinstall`; a sensor's `reason`
// and `policyVerdict` are null when there is none, not "".
constexpr int RUN_REPORT_VERSION = 5;

// How a sensor's part in a run ended.
enum class SensorOutcome {
  Completed,     // progress reached 100 (and, with a target version, it was read back)
  Failed,        // a negative progress report
  TimedOut,      // the timeout rule
  Stalled,       // no progress for the stall bound
  StartRefused,  // every start attempt refused
  NotFound,      // no handle with its id (or, on a retry, no such sensor any more)
  NotConnected,  // chosen, but the connection failed at discovery
  WrongFamily,   // chosen by name, but the firmware is for the other family
  NotStarted,    // never started: interrupted, canary failed, budget spent, ID not unique
  FileChanged,   // the firmware file changed or vanished before its start
  WrongVersion,  // completed, but the version read back is not the target version
  UpToDate,      // left out: already at the target version
  Abandoned,     // under way when the program was made to quit: it may still be flashing
  Held,          // left out: another run holds it
  PolicyRefused, // left out: a downgrade not asked for, or versions that cannot be ordered
  IdNotUnique,   // left out: another sensor has its ID, so their reports could not be told apart
  Downgraded,    // completed, but the version read back is older than before, and no one allowed that
};

const char* outcomeName(SensorOutcome outcome);
std::optional<SensorOutcome> outcomeNamed(const std::string& name);
// Completed, or nothing to do (outcome_table.h has the rest).
bool outcomeSucceeded(SensorOutcome outcome);
// Counts against a failure budget.
bool outcomeIsFailure(SensorOutcome outcome);

struct SensorRunEntry {
  std::string id;
  std::optional<std::string> serial;  // no value when it cannot be read
  std::string model;
  Family family = Unknown;
  std::optional<std::string> firmwareBefore;
  std::optional<std::string> firmwareAfter;  // no value when not read back
  SensorOutcome outcome = SensorOutcome::NotStarted;
  std::string reason;  // why it did not complete; empty when it did
  int startAttempts = 0;
  std::chrono::milliseconds duration{0};
  std::string warning;  // e.g. a version that did not change; no "WARNING: " in front
  std::string policyVerdict;  // e.g. "upgrade from 2.4.1 to 2.5.0"; empty: not judged
};

// The policy a run ran under, and what it said of the firmware file.
struct RunPolicy {
  std::vector<PolicySource> files;         // empty: no policy file applied
  std::string fileVerdict;                 // e.g. "approved as G2 2.5.0", "unknown"
  std::optional<std::string> fileVersion;  // no value: the downgrade check was not made
  bool allowOlder = false;                 // the operator asked for downgrades
  bool downgradesAllowed = true;           // the policy allows them
  bool allowReinstall = false;             // the operator asked to flash sensors at the file's version
};
std::string runPolicyJson(const RunPolicy& policy);
// No value when `text` is not what runPolicyJson writes.
std::optional<RunPolicy> runPolicyFromJson(const std::string& text);

// CutOff: found still running after its process had gone.
enum class RunState { Running, Ended, CutOff };
const char* runStateName(RunState state);

struct RunReport {
  std::int64_t number = 0;  // the run's number in the store of record; 0: none
  std::string store;        // that store's identity; empty: none, or a report of before version 4
  std::string source;  // "window" or "command line"
  RunState state = RunState::Running;
  pid_t pid = 0;
  bool dryRun = false;
  std::chrono::system_clock::time_point started;
  std::optional<std::chrono::system_clock::time_point> ended;
  std::string firmwareFile;
  std::string firmwareSha256;
  bool interrupted = false;
  // As the run was asked for; the report and the store keep at once, the
  // canary, the budget and the target version.
  RunSettings settings;
  std::optional<RunPolicy> policy;  // no value: a run of before policies
  std::vector<SensorRunEntry> sensors;
  // The command that retries the sensors a retry can change, as the summary
  // suggests it; no value: nothing to retry. Made where the report is shown
  // (the store does not keep it: it depends on where the store is).
  std::optional<std::string> retryCommand;
};

const char* familyName(Family family);

// ISO 8601 in UTC with seconds, e.g. "2026-12-16T12:58:03Z".
std::string isoTime(std::chrono::system_clock::time_point time);

// A CSV field: control characters escaped (visibleText), a leading =, +, -
// or @ (a spreadsheet formula) behind an apostrophe, quoted when it needs to be.
std::string csvField(const std::string& value);

std::string reportJson(const RunReport& report);
std::string reportCsv(const RunReport& report);

// Reads a report written by reportJson (version 1 to 5); one line saying what
// is wrong otherwise.
struct ReportReadResult {
  std::optional<RunReport> report;
  std::string error;
};
ReportReadResult readRunReport(const std::string& path);

// Reads at most `limit` bytes of a report file into `text`, or says why not:
// only a regular file, never through a link, and without waiting on a FIFO
// or a device that has the name of a report.
std::optional<std::string> readReportFile(const std::string& path, std::string& text,
                                          std::size_t limit = SIZE_MAX);

// The per-user folder of the reports: "<user data folder>/reports".
std::string reportsDir(const std::string& userDataDir);

struct WrittenReport {
  std::string jsonPath;
  std::string csvPath;
};

// Picks "<dir>/update-<UTC start time>[-n]" for a new run, never the name of
// an earlier report, and claims it by writing the report there (JSON and
// CSV, crash-safe). Either the paths, or one line saying what failed.
struct ReportWriteResult {
  std::optional<WrittenReport> written;
  std::string error;
};
ReportWriteResult writeNewRunReport(const RunReport& report, const std::string& dir);
// Writes the report again over the files it claimed.
std::optional<std::string> rewriteRunReport(const RunReport& report, const WrittenReport& paths);

}  // namespace tolvane
