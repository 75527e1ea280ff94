// Fuzz target: the saturation correction value file, read by a fresh handle
// and, when accepted, applied to images at gains with and without a table.
//
// The handle takes the ID of a sensor of the simulator's default fleet, so
// setting its "gain" register moves the handle's cached gain like on a real
// sensor. Under AddressSanitizer the images are allocated to their exact
// size: a correction that reads outside the table or writes outside the image
// is reported.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "fuzz_support.h"
#include "zsdk/zsdk.h"

namespace {

using tolvane_fuzz::require;

constexpr const char* kSensorId = "zq-305-0001";  // first sensor of the default fleet

// 2.0 to 8.9 have a table; 1.0 and 9.5 have none.
constexpr double kGains[] = {2.0, 4.5, 8.9, 1.0, 9.5};

struct Shape {
  std::size_t height;
  std::size_t width;
};
// Wider than the table (columns beyond 2048 stay), and far narrower.
constexpr Shape kShapes[] = {{3, 2100}, {2, 100}};

bool g_gainSettable = false;

tolvane_fuzz::ScratchFile& scratch() {
  static tolvane_fuzz::ScratchFile file(".json");
  return file;
}

// The documented per-pixel rule: the entry rounded half away from zero, and
// the difference clamped to 0..255.
std::uint8_t expectedPixel(std::uint8_t pixel, double entry) {
  const double delta = std::round(std::clamp(entry, -256.0, 256.0));
  return static_cast<std::uint8_t>(std::clamp(static_cast<double>(pixel) - delta, 0.0, 255.0));
}

void correctAndCheck(zsdk::Sensor& sensor, const zsdk::SaturationTable& table) {
  const std::optional<double> gain = sensor.gain();
  const int index = gain ? zsdk::Sensor::gainToIndex(*gain) : -1;
  const bool hasTable = index >= 0 && index < zsdk::kSaturationGainLevels;
  for (const Shape& shape : kShapes) {
    const std::size_t n = shape.height * shape.width;
    auto pixels = std::make_unique<std::uint8_t[]>(n);  // exact size for AddressSanitizer
    for (std::size_t i = 0; i < n; ++i) pixels[i] = static_cast<std::uint8_t>(i * 37 + 11);
    const std::vector<std::uint8_t> before(pixels.get(), pixels.get() + n);

    const zsdk::ImageView result =
        sensor.applySaturationCorrection(zsdk::ImageView(pixels.get(), shape.height, shape.width));
    require(result.data() == pixels.get() && result.height() == shape.height &&
                result.width() == shape.width,
            "the correction did not hand back the same image");

    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t c = i % shape.width;
      std::uint8_t expected = before[i];
      if (hasTable && c < static_cast<std::size_t>(zsdk::kSaturationCorrectedColumns)) {
        expected = expectedPixel(before[i], table.values[static_cast<std::size_t>(index)][c]);
      }
      require(pixels[i] == expected, hasTable ? "a corrected pixel differs from its entry's rule"
                                              : "a gain without a table changed the image");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  // The default fleet, and no trace file growing with every input.
  unsetenv("QUARN_SIM_SCENARIO");
  unsetenv("QUARN_SIM_TRACE");
  const auto found = zsdk::discover(0, 1000);
  g_gainSettable = found && zsdk::findSensorByIdStr(kSensorId) != nullptr;
  if (!g_gainSettable) {
    zsdk::writeLine("fuzz_saturation_file: no simulator sensor, only the default gain is used");
  }
  scratch();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  scratch().write(data, size);

  zsdk::Sensor sensor(kSensorId);
  bool accepted = false;
  try {
    accepted = sensor.fetchSaturationCorrectionValues(scratch().path());
  } catch (const zsdk::SaturationFileError&) {
    // The documented outcome for a file that is not JSON.
  }
  const std::shared_ptr<const zsdk::SaturationTable> table = sensor.saturationValues();
  if (!accepted) {
    require(table == nullptr, "a refused file left a table on a fresh handle");
    return 0;
  }
  require(table != nullptr, "an accepted file left no table");
  for (const auto& list : table->values) {
    require(list.size() == static_cast<std::size_t>(zsdk::kSaturationListSize),
            "an accepted list does not hold 2112 entries");
  }

  sensor.setSaturationCorrectionEnabled(true);
  if (!g_gainSettable) {
    correctAndCheck(sensor, *table);
    return 0;
  }
  for (const double gain : kGains) {
    require(sensor.setFloatParameter("gain", gain), "the simulator refused a gain");
    correctAndCheck(sensor, *table);
  }
  return 0;
}
