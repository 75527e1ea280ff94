/*
 * Reads a sensor's serial number, firmware version and type register, then derives its model and
 * family from the type through describeSensorType.
 */
#include "sensor_query.h"

#include <zsdk/param_names.h>
#include <zsdk/sensor.h>

namespace tolvane {

SensorDetails readSensorDetails(zsdk::Sensor& sensor) {
  SensorDetails details;
  details.serial = sensor.getSerialNumber();
  details.firmware = sensor.getDeviceVersion();
  details.sensorType = sensor.getIntParameter(zsdk::ParamNames::SensorType);
  details.model = describeSensorType(details.sensorType);
  return details;
}

}  // namespace tolvane
