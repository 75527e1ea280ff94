#include "cli/fleet.h"

#include <zsdk/sensor.h>

namespace tolvane::cli {

namespace {
constexpr int kDiscoveryTimeoutMsec = 3000;
}

std::optional<std::vector<FleetSensor>> discoverFleet() {
  zsdk::close();
  const auto handles = zsdk::discover(0, kDiscoveryTimeoutMsec);
  if (!handles) return std::nullopt;
  std::vector<FleetSensor> fleet;
  fleet.reserve(handles->size());
  for (const auto& handle : *handles) {
    FleetSensor sensor{handle, handle->id(), handle->connect(), {}};
    sensor.details = readSensorDetails(*handle);
    fleet.push_back(std::move(sensor));
  }
  return fleet;
}

const char* familyName(Family family) {
  switch (family) {
    case G2:
      return "G2";
    case G3:
      return "G3";
    default:
      return "Unknown";
  }
}

}  // namespace tolvane::cli
