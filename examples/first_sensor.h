// Shared by the measurement examples: the first sensor on the network that
// accepts a connection.
#pragma once

#include "zsdk/zsdk.h"

// Discovers the sensors and connects them in order until one accepts.
// Null when there is no library, no sensor, or none would connect (the
// binding has then written why).
inline zsdk::SensorPtr connectFirstSensor() {
  zsdk::initialize();
  if (zsdk::zsdk_lib() == nullptr) return nullptr;
  zsdk::close();
  const auto found = zsdk::discover(0, 3000);
  if (!found) return nullptr;
  for (const auto& candidate : *found) {
    if (candidate->connect()) return candidate;
  }
  zsdk::writeLine("No sensor could be connected");
  zsdk::close();
  return nullptr;
}
