// The sensors that discovery finds, connected and read, for the command line.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "run_plan.h"

namespace tolvane::cli {

// The texts shown for values that cannot be read, as the window shows them.
std::string serialText(const DiscoveredSensor& sensor);
std::string firmwareText(const DiscoveredSensor& sensor);

// Discovers the sensors (from a closed library, 3 s timeout), connects to each
// and reads its details, one after another; names every ID that more than
// one sensor has on standard error. No value, after one line on standard
// error, when the library is missing or cannot open the network; `status`
// then holds the exit status.
std::optional<std::vector<DiscoveredSensor>> discoverFleet(int& status);

}  // namespace tolvane::cli
