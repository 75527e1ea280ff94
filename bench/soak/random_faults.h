// Simulated sensors with random update faults, drawn from the simulator's
// scenario knobs, and the outcomes the update rules may give each of them.
#pragma once

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "run_report.h"
#include "sensor_kinds.h"

namespace soak {

struct FaultOptions {
  std::vector<int> sensorTypes{305, 2700, 2720, 7};  // drawn from, evenly
  int maxDurationMs = 2000;    // a timed update lasts 0 to this
  int maxSequenceLength = 5;   // progress sequences are at most this long
  int maxRebootMs = 0;         // the reboot after a completed update
  int oddIdPercent = 10;       // IDs that are not valid UTF-8 or hold a backslash
};

struct SensorFaults {
  std::string idBytes;  // what the simulator hands out as the ID
  int sensorType = 305;
  tolvane::Family family = tolvane::G2;
  std::string firmwareBefore;
  std::string newVersion;
  // The scenario's update knobs (sim/README.md).
  int refuseStarts = 0;
  int durationMs = 0;
  std::optional<int> failAtPercent;
  int failStatus = 100;
  bool stallAfter99 = false;
  std::optional<int> reportAbove100;
  std::vector<int> progressSequence;
  int rebootMs = 0;
};

// A sensor with random faults; `stem` makes its ID and versions unique.
SensorFaults randomSensor(std::mt19937_64& rng, const FaultOptions& options, const std::string& stem);

// The scenario file that makes the simulator's fleet these sensors.
std::string scenarioJson(const std::vector<SensorFaults>& fleet);

// The update knobs as they stand in the scenario, for fault lines.
std::string describeUpdate(const SensorFaults& sensor);

// Every outcome the rules may give the sensor's update. More than one where
// the timing of the polls decides (for a timed update, which percent the
// report before the last one showed). A progress sequence whose last value
// stays below 100 repeats for ever: the stall bound ends it.
std::vector<tolvane::SensorOutcome> allowedOutcomes(const SensorFaults& sensor);

}  // namespace soak
