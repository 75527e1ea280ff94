/*
 * Lists the update runs found in the reports folder under the user's data folder, in the order
 * recordedRuns returns them. Output is either a versioned JSON document or one text line per run,
 * followed by a run count. noteCutOffRuns claims the cut-off runs from the same folder and names
 * each one on standard error.
 */
#include "cli/runs_command.h"

#include <nlohmann/json.hpp>
#include <zsdk/log.h>

#include <cstdio>
#include <string>

#include "cli/exit_status.h"
#include "workflow/app_paths.h"
#include "workflow/run_history.h"

namespace tolvane::cli {

namespace {

std::string reportsFolder() { return reportsDir(userDataDir(userHomeDir())); }

// Joins the run's per-outcome counts in the order run.outcomes holds them; a run with none reads
// "no sensors".
std::string outcomeCounts(const RecordedRun& run) {
  std::string text;
  for (const auto& [outcome, count] : run.outcomes) {
    text += (text.empty() ? "" : ", ") + std::to_string(count) + " " + outcome;
  }
  return text.empty() ? "no sensors" : text;
}

}  // namespace

void noteCutOffRuns() {
  for (const auto& run : claimCutOffRuns(reportsFolder())) {
    // Control characters in the line are escaped before printing, so stored text cannot act on the
    // terminal.
    std::fprintf(stderr, "%s\n", zsdk::escapeControlCharacters(cutOffLine(run)).c_str());
  }
}

int runRuns(bool json) {
  const auto runs = recordedRuns(reportsFolder());
  if (json) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& run : runs) {
      // ended is JSON null for a run that has no end time recorded.
      list.push_back({
          {"report", run.path},
          {"source", run.report.source},
          {"state", recordedStateName(run.state)},
          {"started", isoTime(run.report.started)},
          {"ended", run.report.ended ? nlohmann::ordered_json(isoTime(*run.report.ended)) : nullptr},
          {"firmwareFile", run.report.firmwareFile},
          {"sensors", run.report.sensors.size()},
          {"outcomes", run.outcomes},
      });
    }
    const nlohmann::ordered_json doc{{"version", 1}, {"runs", std::move(list)}};
    // The replace error handler writes invalid UTF-8 in stored text as replacement characters
    // instead of throwing.
    std::printf("%s\n", doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace).c_str());
  } else {
    for (const auto& run : runs) {
      const std::string line = isoTime(run.report.started) + "  " + recordedStateName(run.state) +
                               "  " + run.report.source + "  " + outcomeCounts(run) + "  " + run.path;
      std::printf("%s\n", zsdk::escapeControlCharacters(line).c_str());
    }
    std::printf("%zu run%s\n", runs.size(), runs.size() == 1 ? "" : "s");
  }
  std::fflush(stdout);
  // There is no failure path here, so the status is 0 even when no run is found.
  return EXIT_ALL_COMPLETED;
}

}  // namespace tolvane::cli
