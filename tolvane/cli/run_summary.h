// What the command line says at the end of a run, and of a dry run: the
// count of sensors per outcome, each sensor that did not complete with its
// reason, where the report is, and the command that retries them.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cut_off_line.h"
#include "retry_command.h"
#include "run_plan.h"
#include "run_report.h"

namespace tolvane::cli {

// What a retry keeps of `settings`, e.g. "8 at once, canary 2, failure
// budget 5"; empty for the defaults.
std::string retrySettingsText(const RunSettings& settings);

// "a (refused by policy), b (family does not fit)".
std::string idList(const std::vector<SensorRunEntry>& entries);

// Why a firmware file fits none of the connected sensors:
// "the file is for G3; the 199 connected sensors are G2".
std::string fitsNoneReason(Family firmware, const std::vector<Family>& connected);

// "197 completed, 1 failed, 1 not connected", in the order of the outcomes.
std::string outcomeCounts(const std::vector<SensorRunEntry>& sensors);

struct SummaryFacts {
  std::optional<std::string> reportPath;
  bool reportIsOnlyRecord = false;  // the store could not be written
  std::string retryCommand;         // empty: nothing to retry
  std::string retrySettings;        // what the retry keeps of this run's settings
  std::optional<std::string> nothingFits;
};

std::vector<std::string> runSummary(const RunReport& report, const SummaryFacts& facts);

// "Dry run: 197 would be updated, 1 not connected, 2 family does not fit (200 sensors)";
// the sensors not chosen are not counted.
std::vector<std::string> dryRunSummary(const RunPlan& plan, const std::optional<std::string>& nothingFits);

}  // namespace tolvane::cli
