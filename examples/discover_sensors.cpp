// Discovers the sensors on the network, connects each one and prints its
// serial number, firmware version and sensor type.
//
//   discover_sensors [timeout-ms]
#include <charconv>
#include <string>
#include <string_view>

#include "zsdk/zsdk.h"

int main(int argc, char** argv) {
  int timeoutMsec = 3000;
  if (argc > 1) {
    const std::string_view arg = argv[1];
    const auto [end, error] = std::from_chars(arg.data(), arg.data() + arg.size(), timeoutMsec);
    if (error != std::errc() || end != arg.data() + arg.size() || timeoutMsec < 0) {
      zsdk::writeLine("usage: discover_sensors [timeout-ms]");
      return 2;
    }
  }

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
