// The sensors that discovery finds, connected and read, for the command line.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <zsdk/registry.h>

#include "workflow/sensor_query.h"

namespace tolvane::cli {

struct FleetSensor {
  zsdk::SensorPtr handle;
  std::string id;
  bool connected = false;
  SensorDetails details;

  // The texts the window shows for values that cannot be read.
  std::string serialText() const { return details.serial.empty() ? "Not set" : details.serial; }
  std::string firmwareText() const { return details.firmware.value_or("N/A"); }
};

// Discovers the sensors (from a closed library, 3 s timeout), connects to each
// and reads its details, one after another. No value without a loaded library.
std::optional<std::vector<FleetSensor>> discoverFleet();

const char* familyName(Family family);

}  // namespace tolvane::cli
