// The exit status of an update run, decided from its sensors' outcomes alone,
// so a script can tell a failed flash from a sensor that was never tried.
#pragma once

#include <vector>

#include "run_report.h"

namespace tolvane::cli {

// What a sensor's outcome means for the run: done, never tried, or tried
// (or left out by the run's own doing) without completing.
enum class Verdict { Done, NotTried, Failed };
Verdict verdictOf(const SensorRunEntry& entry);

// Highest first when several apply: 2 the store of record could not be
// written; 130 interrupted; 1 an update was attempted and did not complete
// (also the sensors a failed canary or a spent budget left out); 3 some
// chosen sensors could not be tried (not connected, not found, held, the
// file does not fit, a shared ID), or none was chosen; 0 every chosen
// sensor completed or was already at the target version.
int updateExitStatus(const std::vector<SensorRunEntry>& sensors, bool interrupted, bool storeFailed);

}  // namespace tolvane::cli
