// `tolvane-cli update`: one firmware file to the chosen sensors, one sensor at
// a time, by the same rules as the window.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "workflow/update_rules.h"
#include "workflow/version_check.h"

namespace tolvane::cli {

struct UpdateOptions {
  std::string firmwareFile;
  bool all = false;
  std::vector<std::string> sensors;  // IDs or serial numbers
  bool dryRun = false;
  bool json = false;
  std::string reportFile;
  std::chrono::seconds stallLimit =
      std::chrono::duration_cast<std::chrono::seconds>(UPDATE_STALL_LIMIT);
  std::chrono::milliseconds versionCheckTimeout = VERSION_CHECK_TIMEOUT;
};

// The window's checks of a firmware file (existence first, then the
// extension), made before the sensor library is loaded: 0, or 2 with the
// window's message on standard error.
int checkFirmwareFile(const std::string& path);

// Exit status: 0 when every chosen sensor completed, 1 when any did not,
// 2 for a file or library error or a sensor name that matches nothing.
int runUpdate(const UpdateOptions& options);

}  // namespace tolvane::cli
