// Discovers the sensors on the network, connects each one and prints its
// serial number, firmware version and sensor type.
//
//   discover_sensors [timeout-ms]
#include <cstdlib>
#include <string>

#include "zsdk/zsdk.h"

int main(int argc, char** argv) {
  const int timeoutMsec = argc > 1 ? std::atoi(argv[1]) : 3000;

  zsdk::initialize();
  if (zsdk::zsdk_lib() == nullptr) return 1;  // the binding has said why

  zsdk::close();  // a discovery always starts from a closed library
  const auto found = zsdk::discover(0, timeoutMsec);
  if (!found) return 1;
  zsdk::writeLine("Sensors found: " + std::to_string(found->size()));

  for (const auto& sensor : *found) {
    if (!sensor->connect()) {
      zsdk::writeLine(sensor->id() + ": not connected");
      continue;
    }
    const std::string serial = sensor->getSerialNumber();
    const auto version = sensor->getDeviceVersion();
    const auto type = sensor->getIntParameter(zsdk::ParamNames::SensorType);
    zsdk::writeLine(sensor->id() + ": serial " + (serial.empty() ? "?" : serial) +
                    ", firmware " + version.value_or("?") + ", sensor type " +
                    (type ? std::to_string(*type) : std::string("?")));
  }

  zsdk::close();
  return 0;
}
