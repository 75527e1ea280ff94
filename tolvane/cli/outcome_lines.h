// One line per sensor outcome, in the command line's own words, and which of
// the run's own lines such a line stands in for when several sensors run at
// once.
#pragma once

#include <string>

#include "run_report.h"

namespace tolvane::cli {

// "s1: completed (firmware 2.4.1 -> 2.5.0)", "s2: failed (progress status 2
// (NOT_CONNECTED) after 0 %)", "s3: start refused (3 start attempts
// refused)". Control characters of outside texts are shown escaped.
std::string outcomeLine(const SensorRunEntry& entry);

// "s4: left out (not connected)": a sensor that the run never tries.
std::string leftOutLine(const SensorRunEntry& entry);

// What a line of the run says about one sensor, if anything.
enum class SensorLineKind {
  None,     // a line about the whole run
  Start,    // a start, or a refused start attempt
  Outcome,  // how the sensor's update ended, or why it is left out
};
SensorLineKind sensorLineKind(const std::string& line);

}  // namespace tolvane::cli
