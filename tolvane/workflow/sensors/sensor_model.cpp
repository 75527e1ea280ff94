/*
 * Derives a sensor's model text and family from its type register, and the log line that names a
 * discovered family.
 */
#include "sensor_model.h"

namespace tolvane {

SensorModel describeSensorType(std::optional<std::int32_t> sensorType) {
  if (!sensorType) return {"N/A", true, Unknown};
  if (*sensorType == -1) return {"Not set", true, Unknown};
  // The tens digit is the second-to-last character of the text. 203 gives "QVR203" with '0', so
  // G2; 25 gives "QVR25" with '2', so G3; 7 gives "QVR7" with 'R', so Unknown.
  SensorModel model{"QVR" + std::to_string(*sensorType), false, Unknown};
  // "QVR" guarantees at least two characters before the last.
  const char tens = model.text[model.text.size() - 2];
  if (tens == '0') model.family = G2;
  if (tens == '2') model.family = G3;
  return model;
}

std::string familyDiscoveredLine(Family family) {
  switch (family) {
    case G2:
      return "G2 sensor discovered";
    case G3:
      return "G3 sensor discovered";
    default:
      return {};
  }
}

}  // namespace tolvane
