// A measurement program's first steps on the installed zsdk: find the sensors
// and read each one's serial number. The binding's lines go where this
// program says: standard error, marked as its own.
#include <zsdk/zsdk.h>

#include <cstdio>
#include <string>

int main() {
  zsdk::setLineSink([](std::string_view line) {
    std::fprintf(stderr, "zsdk: %.*s\n", static_cast<int>(line.size()), line.data());
  });
  zsdk::initialize();
  if (zsdk::zsdk_lib() == nullptr) return 2;
  const auto found = zsdk::discover();
  if (!found) return 1;
  for (const zsdk::SensorPtr& sensor : *found) {
    const std::string serial = sensor->connect() ? sensor->getSerialNumber() : "not connected";
    std::printf("%s: %s\n", sensor->id().c_str(), serial.c_str());
  }
  std::printf("%zu sensors\n", found->size());
  zsdk::close();
  return 0;
}
