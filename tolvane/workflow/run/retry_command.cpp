/*
 * Builds the shell command that retries a run, and offers it for a report only when it is stored,
 * not a dry run, and has unfinished entries.
 */
#include "retry_command.h"

#include "cut_off_line.h"
#include "run_plan.h"

namespace tolvane {

std::string retryCommand(const std::string& retryOf, const std::string& store) {
  std::string command = "tolvane-cli";
  if (!store.empty()) command += " --store " + shellQuote(store);
  return command + " update --retry " + shellQuote(retryOf);
}

std::optional<std::string> reportRetryCommand(const RunReport& report, const std::string& store) {
  // A report numbered 0 is taken to be in no store.
  if (report.number == 0 || report.dryRun || unfinishedEntries(report).empty()) return std::nullopt;
  return retryCommand(std::to_string(report.number), store);
}

}  // namespace tolvane
