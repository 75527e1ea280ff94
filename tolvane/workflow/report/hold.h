// Who holds a sensor, as the store answers it: a value the tick rule and the
// plan judge without reaching the store itself.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace tolvane {

// Who holds a sensor: a live run, or a cut-off run during which the sensor
// was under way (it may still be flashing).
struct Hold {
  std::int64_t run = 0;
  std::string user;
  std::chrono::system_clock::time_point started;
  bool cutOff = false;
  bool operator==(const Hold&) const = default;
};
// "held by run 12 (ana, started at 2026-12-17T09:12:00Z)"; for a cut-off run
// "held by run 12 (ana, started at ..., cut off)".
std::string holdReason(const Hold& hold);

}  // namespace tolvane
