// The fleet description: built-in default, or a JSON scenario file.
#pragma once

#include "quarn_api.h"
#include "registers.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quarn_sim {

struct OpenKnobs {
  bool fail = false;
  int status = 100;
  int delayMs = 0;
};

struct UpdateKnobs {
  int refuseStarts = 0;
  int durationMs = 8000;
  std::optional<int> failAtPercent;
  int failStatus = 100;
  bool stallAfter99 = false;
  std::optional<int> reportAbove100;
  int rebootMs = 2000;
  std::optional<std::string> newVersion;
  std::vector<int> progressSequence;  // empty: progress follows durationMs
  // Once a query has answered this percent or more, every later query
  // blocks for hangMs before answering (a library that stops answering).
  std::optional<int> hangAtPercent;
  int hangMs = 3600000;
};

struct StreamingKnobs {
  std::optional<int> lineLength;  // unset: the image width
  std::optional<int> pointCount;  // unset: the image width
  double rateHz = 50.0;
};


struct SensorSetup {
  std::string id;
  std::string serial;
  int32_t sensorType = 305;
  std::string firmwareVersion;
  bool refuseConnection = false;
  std::vector<std::pair<std::string, RegisterValue>> registers;  // applied in order
  std::map<std::string, int, std::less<>> failRegisters;
  std::map<std::string, int, std::less<>> failCalls;  // "_Connect" -> status
  UpdateKnobs update;
  StreamingKnobs streaming;
  std::vector<struct_DynSensorControlPoint> dscPoints;
  // Fault knob: _GetDynamicSensorCtrlParameters reports this count whatever
  // the capacity it was given (it still fills only the entries that exist).
  std::optional<int32_t> dscReportCount;
};

struct FleetSetup {
  OpenKnobs open;
  std::vector<SensorSetup> sensors;
  // Identifies the description (source and content): sensors of an unchanged
  // description keep their flashed firmware across _Close/_Open.
  std::string identity;
};

// The generated sensor of 0-based position `index`, of the given type (the
// default pattern cycles through 305, 2700 and 2720).
SensorSetup generatedSensor(int index, std::optional<int32_t> sensorType = std::nullopt);

// The fleet used without a scenario file.
FleetSetup defaultFleet();

// Bounds of a scenario file, far above any real fleet: what passes them is a
// mistake (a device, a log file) and would only exhaust memory.
inline constexpr std::size_t kMaxScenarioBytes = std::size_t{4} << 20;
inline constexpr int kMaxScenarioSensors = 10000;

// Reads a scenario file. On failure writes one line on standard error naming
// the file (and the field, when one is at fault) and returns no value.
std::optional<FleetSetup> loadScenario(const std::string& path);

// The one line on standard error about a scenario file: "quarn-sim: scenario
// file "<path>": <what>".
void reportScenarioProblem(const std::string& path, const std::string& what);

// The per-sensor functions that "failCalls" may name.
bool isPerSensorFunction(std::string_view name);

}  // namespace quarn_sim
