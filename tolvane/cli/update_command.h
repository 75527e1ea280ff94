// `tolvane-cli update`: one firmware file to the chosen sensors, by the same
// run as the window's, with several sensors at once if asked.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "firmware_policy.h"
#include "run_report.h"
#include "run_settings.h"
#include "store_thread.h"
#include "update_rules.h"
#include "version_check.h"

namespace tolvane::cli {

struct UpdateOptions {
  std::string firmwareFile;  // empty with --retry: the report's file
  bool all = false;
  std::vector<std::string> sensors;  // IDs or serial numbers
  std::string retryReport;  // a run number or a report file
  // Its sensors that did not complete, read by takeRetryReport.
  std::optional<std::vector<SensorRunEntry>> retry;
  std::int64_t retryOf = 0;     // the retried run's number in the store
  bool nothingToRetry = false;  // every sensor of the retried run completed
  std::shared_ptr<StoreThread> store;
  // The store the retry command names: empty for the default store, else as
  // --store or $TOLVANE_STORE gave it.
  std::string storePath;
  bool dryRun = false;
  bool yes = false;  // flash without the question on a terminal
  bool json = false;
  int verbosity = 0;   // -v: every sensor's starts and percentages; -vv: the binding's lines too
  bool quiet = false;  // -q: only errors and the summary
  std::string reportFile;
  // The file's SHA-256 as checked: the policy judges it, the question names
  // it, and the run flashes nothing if the file differs from it when it begins.
  std::string firmwareSha256;
  // At once, canary, budget, target version, older firmware and the waits,
  // as the options gave them and runSettingsFault checked them.
  RunSettings settings;
  // Which of them the command line gave: a retry takes the others from the
  // run it retries.
  struct Given {
    bool parallel = false, canary = false, maxFailures = false, targetVersion = false, allowOlder = false,
         fileVersion = false, allowReinstall = false;
  } given;
  std::string policyFile;  // --policy or $TOLVANE_POLICY: restricts the system policy
  std::optional<std::string> fileVersion;  // --file-version, or as applyPolicy decided
  std::shared_ptr<const FirmwarePolicy> policy;  // read once by applyPolicy
};

// The window's checks of a firmware file (control characters, existence,
// a regular file, the extension), made before the sensor library is loaded,
// and its SHA-256 taken, once: 0, or 2 with the window's message on
// standard error.
int checkFirmwareFile(UpdateOptions& options);

// Reads --retry's run (from the store) or report file: the sensors that did
// not complete (of a dry run: those it would have updated; never those that
// need another file or a decision), its firmware file when none was given,
// and its settings (at once, canary, budget, target, older firmware,
// reinstalls and the file's version) where the command line gave none. 0, or 2 with one line: the run is still going,
// or its file changed since and none was named. `nothingToRetry` with 0
// when every sensor completed.
int takeRetryReport(UpdateOptions& options);

// --report may name a new file or an earlier copy, never the firmware file,
// a report the program exports itself or a folder that does not exist: 0, or
// 2 with one line.
int checkReportFile(const UpdateOptions& options);

// Exit status: see updateExitStatus (cli/run_exit_status.h); 2 for a file or
// library error or a sensor name that matches nothing.
int runUpdate(const UpdateOptions& options);

}  // namespace tolvane::cli
