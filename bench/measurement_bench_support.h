// Shared by the measurement benchmarks, on top of the allocation count and
// ratio reporter of bench_support.h: a saturation value file writer.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "bench_support.h"
#include "zsdk/zsdk.h"

namespace measurement_bench {

// Loads a saturation value file with `entry(gainIndex, column)` as each value
// into `sensor` (through a temporary file) and switches the correction on.
inline bool loadSaturationValues(zsdk::Sensor& sensor, const char* name,
                                 const std::function<double(int, int)>& entry) {
  const auto path = std::filesystem::temp_directory_path() /
                    (std::string(name) + "_" + std::to_string(::getpid()) + ".json");
  {
    std::ofstream out(path);
    out << '[';
    for (int g = 0; g < zsdk::kSaturationGainLevels; ++g) {
      out << (g ? ",[" : "[");
      for (int c = 0; c < zsdk::kSaturationListSize; ++c) out << (c ? "," : "") << entry(g, c);
      out << ']';
    }
    out << ']';
  }
  const bool loaded = sensor.fetchSaturationCorrectionValues(path.string());
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  if (loaded) sensor.setSaturationCorrectionEnabled();
  return loaded;
}

}  // namespace measurement_bench
