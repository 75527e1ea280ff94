// Drives the first sensor of a fleet the simulator accepted: reads registers,
// runs a firmware update with a real firmware file and polls its progress, and
// streams briefly. Checks only sound outcomes: statuses from the documented
// set (plus those the scenario forces), progress values the knobs allow, and
// callbacks only between a successful start and the stop.
#pragma once

#include <cstdint>
#include <optional>
#include <set>

#include <nlohmann/json.hpp>

namespace tolvane_fuzz {

// What the scenario lets the first sensor answer beyond the usual.
struct SensorExpectations {
  std::set<int> forcedStatuses;   // failCalls, failRegisters, update.failStatus
  std::set<int> progressValues;   // progressSequence entries and reportAbove100
  std::optional<std::int64_t> lineLength;  // streaming.lineLength, else the width
  std::optional<std::int64_t> pointCount;  // streaming.pointCount, else the width
};

// Reads them from an accepted scenario (any value but an object: defaults).
SensorExpectations expectationsOf(const nlohmann::json& scenario);

// Resolves the functions it calls; exits when the library lacks one.
void loadSensorDriver(void* library);

// Drives the sensor `id` (the pointer _Open handed out) of the open fleet.
void driveSensor(const char* id, const SensorExpectations& expect);

}  // namespace tolvane_fuzz
