// Status codes that the sensor library's functions return.
#pragma once

namespace zsdk {

// Unscoped on purpose: the members compare equal to the plain integers that
// library functions return.
enum SensorStatus : int {
  SUCCESS = 0,
  NOT_CONNECTED = 2,
  PARAM_VALUE_INVALID = 17,
  ERROR = 100,
};

}  // namespace zsdk
