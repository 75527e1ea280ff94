// What discovery reads from each sensor, the same for the window and the
// command line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "sensor_model.h"

namespace zsdk {
class Sensor;
}

namespace tolvane {

struct SensorDetails {
  std::string serial;                   // empty when it cannot be read
  std::optional<std::string> firmware;  // no value when it cannot be read
  std::optional<std::int32_t> sensorType;
  SensorModel model;                    // from sensorType
};

// Reads the serial number, firmware version and sensor type, in that order.
// Works on an unconnected sensor too: the reads then fail one by one.
SensorDetails readSensorDetails(zsdk::Sensor& sensor);

}  // namespace tolvane
