// The model text and family of a sensor, from its "sensor_type" register.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "sensor_kinds.h"

namespace tolvane {

struct SensorModel {
  // "QVR<type>", or "N/A" (unreadable) / "Not set" (-1); `translatable` marks
  // the two replacement texts, which the window shows translated.
  std::string text;
  bool translatable = false;
  Family family = Unknown;
};

// The tens digit decides the family: 0 gives G2, 2 gives G3, anything else
// (also a type without a tens digit) leaves Unknown. A negative type other
// than -1 follows the same text rule, so -20 ("QVR-20") gives G3.
SensorModel describeSensorType(std::optional<std::int32_t> sensorType);

// "G2 sensor discovered" / "G3 sensor discovered"; empty for Unknown.
std::string familyDiscoveredLine(Family family);

}  // namespace tolvane
