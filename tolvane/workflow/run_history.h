// The runs recorded in the reports folder: which are still running, which
// were cut off (a crash, a kill, a power loss) and how each ended.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "workflow/run_report.h"

namespace tolvane {

enum class RecordedState { Running, Ended, CutOff };

struct RecordedRun {
  std::string path;  // the JSON report
  RunReport report;
  RecordedState state = RecordedState::Ended;
  std::map<std::string, int> outcomes;  // count per outcome name
};

const char* recordedStateName(RecordedState state);

// The runs in `dir`, newest first, at most `limit`; reports that cannot be
// read are passed by.
std::vector<RecordedRun> recordedRuns(const std::string& dir, std::size_t limit = 20);

// Reports still marked running whose process is gone. Each is named once:
// its report is marked "cut off" on disk, so the next start is quiet.
std::vector<RecordedRun> claimCutOffRuns(const std::string& dir);

std::string cutOffLine(const RecordedRun& run);

}  // namespace tolvane
