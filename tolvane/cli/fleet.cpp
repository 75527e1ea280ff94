/*
 * Wraps sensor discovery for the command line. discoverFleet runs discoverSensors with a 3000 ms
 * timeout and turns a missing library or a failed network open into an exit status through fail.
 * It also warns on standard error about each ID that more than one sensor shares. serialText and
 * firmwareText give the fallback texts for unread values.
 */
#include "cli/fleet.h"

#include <zsdk/registry.h>
#include <zsdk/status.h>

#include <cstdio>

#include "cli/exit_status.h"
#include "visible_text.h"

namespace tolvane::cli {

namespace {
constexpr int kDiscoveryTimeoutMsec = 3000;
}

std::string serialText(const DiscoveredSensor& sensor) {
  return sensor.details.serial.empty() ? "Not set" : sensor.details.serial;
}

std::string firmwareText(const DiscoveredSensor& sensor) {
  return sensor.details.firmware.value_or("N/A");
}

std::optional<std::vector<DiscoveredSensor>> discoverFleet(int& status) {
  auto fleet = discoverSensors(kDiscoveryTimeoutMsec);
  if (!fleet) {
    status = libraryMissing();
    return std::nullopt;
  }
  if (zsdk::lastDiscoveryStatus() != zsdk::SUCCESS) {
    status = fail("the sensor library could not open the network (status " +
                  std::to_string(zsdk::lastDiscoveryStatus()) + ")");
    return std::nullopt;
  }
  std::vector<std::string> ids;
  for (const auto& sensor : *fleet) ids.push_back(sensor.id);
  for (const auto& id : sharedIds(ids)) {
    std::fprintf(stderr, "%s\n", visibleText(sharedIdLine(id)).c_str());
  }
  return fleet;
}

}  // namespace tolvane::cli
