// The sensors on the network, each with what it tells about itself.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <zsdk/registry.h>

#include "sensor_query.h"

namespace tolvane {

// A sensor as discovery found it.
struct DiscoveredSensor {
  zsdk::SensorPtr handle;
  std::string id;
  bool connected = false;
  SensorDetails details;
};

// Closes the library, discovers the sensors, then connects to each and reads
// its details, one after another. No value without a loaded library; empty
// when the library could not open the network (zsdk::lastDiscoveryStatus).
std::optional<std::vector<DiscoveredSensor>> discoverSensors(int timeoutMsec);

}  // namespace tolvane
