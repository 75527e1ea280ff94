/*
 * Closes the library, runs one discovery with the given timeout, then connects to each handle and
 * reads its details in turn. Sensors whose connection failed stay in the list, with connected
 * false.
 */
#include "discovery.h"

#include <zsdk/sensor.h>

namespace tolvane {

std::optional<std::vector<DiscoveredSensor>> discoverSensors(int timeoutMsec) {
  zsdk::close();
  const auto handles = zsdk::discover(0, timeoutMsec);
  if (!handles) return std::nullopt;
  std::vector<DiscoveredSensor> fleet;
  fleet.reserve(handles->size());
  for (const auto& handle : *handles) {
    DiscoveredSensor sensor{handle, handle->id(), handle->connect(), {}};
    sensor.details = readSensorDetails(*handle);
    fleet.push_back(std::move(sensor));
  }
  return fleet;
}

}  // namespace tolvane
