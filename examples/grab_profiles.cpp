// Grabs profiles from the first sensor that connects for a few seconds and
// prints the profile rate and a summary of the last profile.
//
//   grab_profiles [seconds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <string>
#include <thread>

#include "first_sensor.h"
#include "zsdk/zsdk.h"

namespace {

// What the delivery thread leaves for the main thread.
struct ProfileSummary {
  long long profiles = 0;
  int points = 0;
  double minX = 0, maxX = 0, minY = 0, maxY = 0, meanIntensity = 0;
};

std::string format(const char* pattern, auto... args) {
  char line[256];
  std::snprintf(line, sizeof line, pattern, args...);
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::max(0.1, std::atof(argv[1])) : 3.0;

  const zsdk::SensorPtr sensor = connectFirstSensor();
  if (!sensor) return 1;  // the binding has said why

  std::mutex mutex;
  ProfileSummary summary;
  // Runs on the library's delivery thread: summarise, keep nothing else.
  const bool set = sensor->setProfileCallback([&](std::string_view, std::span<const zsdk::Point> points,
                                                  int count, const zsdk::MeasurementDataHeader&) {
    ProfileSummary s;
    s.points = count;
    if (!points.empty()) {
      s.minX = s.minY = std::numeric_limits<double>::max();
      s.maxX = s.maxY = std::numeric_limits<double>::lowest();
      double intensity = 0;
      for (const auto& p : points) {
        s.minX = std::min(s.minX, p.x);
        s.maxX = std::max(s.maxX, p.x);
        s.minY = std::min(s.minY, p.y);
        s.maxY = std::max(s.maxY, p.y);
        intensity += p.intensity;
      }
      s.meanIntensity = intensity / static_cast<double>(points.size());
    }
    std::lock_guard lock(mutex);
    s.profiles = summary.profiles + 1;
    summary = s;
  });
  if (!set) {
    zsdk::close();
    return 1;
  }

  zsdk::writeLine(format("Grabbing profiles from %s for %.1f s", sensor->id().c_str(), seconds));
  const auto start = std::chrono::steady_clock::now();
  if (!sensor->startGrabbing()) {
    zsdk::close();
    return 1;
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  sensor->unsetProfileCallback();  // stops grabbing, then no more deliveries
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  const ProfileSummary last = [&] {
    std::lock_guard lock(mutex);
    return summary;
  }();
  zsdk::writeLine(format("Profiles: %lld in %.2f s (%.1f per second)", last.profiles, elapsed,
                         static_cast<double>(last.profiles) / elapsed));
  if (last.profiles > 0) {
    zsdk::writeLine(format("Last profile: %d points, x %.2f..%.2f, y %.2f..%.2f, mean intensity "
                           "%.1f",
                           last.points, last.minX, last.maxX, last.minY, last.maxY,
                           last.meanIntensity));
  }
  zsdk::close();
  return last.profiles > 0 ? 0 : 1;
}
