// `tolvane-cli runs`: the recent update runs, with their state and how many
// sensors ended each way.
#pragma once

namespace tolvane::cli {

int runRuns(bool json);

// Names, on standard error, each run that was cut off since the last start.
void noteCutOffRuns();

}  // namespace tolvane::cli
