// Loads a saturation correction value file, grabs raw images from the first
// sensor that connects, first as delivered and then corrected, and prints
// statistics of every image.
//
//   saturation_stats [values.json]
//
// Without a file it writes a demo file to the temporary folder: for gain
// index g, column c is lowered by (g + 1) * 4 * (1 - c / 2047) + 0.5, so the
// correction is strongest on the left and grows with the gain.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "first_sensor.h"
#include "zsdk/zsdk.h"

namespace {

std::string format(const char* pattern, auto... args) {
  char line[256];
  std::snprintf(line, sizeof line, pattern, args...);
  return line;
}

std::string writeDemoValues() {
  const auto path = std::filesystem::temp_directory_path() / "zsdk-saturation-demo.json";
  std::ofstream out(path);
  out << "[\n";
  for (int g = 0; g < zsdk::kSaturationGainLevels; ++g) {
    out << (g ? ",\n [" : " [");
    for (int c = 0; c < zsdk::kSaturationListSize; ++c) {
      const double value =
          c < zsdk::kSaturationCorrectedColumns ? (g + 1) * 4.0 * (1.0 - c / 2047.0) + 0.5 : 0.0;
      out << (c ? "," : "") << value;
    }
    out << ']';
  }
  out << "\n]\n";
  return path.string();
}

// Grabs until `images` images arrived (or 10 s passed), then stops.
bool grab(zsdk::Sensor& sensor, std::atomic<int>& delivered, int images) {
  const int target = delivered.load() + images;
  if (!sensor.startGrabbing()) return false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (delivered.load() < target && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  sensor.stopGrabbing();  // no delivery runs after it returned
  return delivered.load() >= target;
}

}  // namespace

int main(int argc, char** argv) {
  const zsdk::SensorPtr sensor = connectFirstSensor();
  if (!sensor) return 1;  // the binding has said why

  const std::string values = argc > 1 ? argv[1] : writeDemoValues();
  try {
    if (!sensor->fetchSaturationCorrectionValues(values)) {
      zsdk::close();
      return 1;  // the binding has said why
    }
  } catch (const zsdk::SaturationFileError& e) {
    zsdk::writeLine(std::string("Cannot use the value file: ") + e.what());
    zsdk::close();
    return 1;
  }
  zsdk::writeLine(format("Saturation values loaded from %s; sensor %s, gain %.1f",
                         values.c_str(), sensor->id().c_str(), sensor->gain().value_or(0.0)));

  std::atomic<int> delivered{0};
  // Switched only while not grabbing, so every image carries the right label.
  std::atomic<bool> correcting{false};
  // Runs on the library's delivery thread; the image is already corrected
  // when the correction is on.
  const bool set = sensor->setRawImageCallback([&](std::string_view id, zsdk::ImageView image,
                                                   int sizeBytes,
                                                   const zsdk::MeasurementDataHeader&) {
    std::uint64_t sum = 0, zeros = 0;
    std::uint8_t low = 255, high = 0;
    for (const std::uint8_t p : image.pixels()) {
      sum += p;
      zeros += p == 0;
      low = std::min(low, p);
      high = std::max(high, p);
    }
    const double pixels = static_cast<double>(std::max<std::size_t>(image.size(), 1));
    // Mean of the first 64 columns, where the demo correction is strongest.
    std::uint64_t leftSum = 0;
    const std::size_t left = std::min<std::size_t>(image.width(), 64);
    for (std::size_t r = 0; r < image.height(); ++r) {
      for (std::size_t c = 0; c < left; ++c) leftSum += image(r, c);
    }
    const double leftPixels = static_cast<double>(std::max<std::size_t>(image.height() * left, 1));
    const int n = delivered.fetch_add(1) + 1;
    zsdk::writeLine(format("%-9s image %d of %.*s: %zux%zu (%d bytes), mean %.2f, left mean %.2f, "
                           "min %d, max %d, zero pixels %.2f%%",
                           correcting.load() ? "corrected" : "raw", n, static_cast<int>(id.size()),
                           id.data(), image.height(), image.width(), sizeBytes,
                           static_cast<double>(sum) / pixels, static_cast<double>(leftSum) / leftPixels,
                           low, high, 100.0 * static_cast<double>(zeros) / pixels));
  });
  if (!set) {
    zsdk::close();
    return 1;
  }

  sensor->setSaturationCorrectionEnabled(false);
  bool ok = grab(*sensor, delivered, 3);
  sensor->setSaturationCorrectionEnabled(true);
  correcting = true;
  ok = ok && grab(*sensor, delivered, 3);
  sensor->unsetRawImageCallback();
  zsdk::close();
  if (!ok) zsdk::writeLine("Not enough images arrived");
  return ok ? 0 : 1;
}
