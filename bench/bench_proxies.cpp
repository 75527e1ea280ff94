// The measurement proxies called the way the library's delivery thread calls
// them, against the bare work they must do, in the same rounds:
//   line proxy (2048 values)    vs. a vectorised float->double conversion of both arrays, goal <= 1.20x
//   profile proxy (2048 points) vs. an inline field copy into the same Point records, goal <= 1.20x
//   raw image path: proxy -> registry lookup -> correction -> user callback, against the
//   correction alone: 1400x2048, goal <= 1.05x; 4x2048, the fixed cost per delivery reported
//   heap allocations per delivery of each kind, goal 0
#include <cstdio>
#include <string>
#include <vector>

#include "baselines.h"
#include "measurement_bench_support.h"
#include "streaming_proxies.h"

namespace {

using bench_support::g_allocations;

// The same sizes as the baselines, so each ratio sets the proxy against plain code doing equal
// work.
constexpr std::size_t kPoints = baselines::kProfilePoints;
constexpr std::size_t kLineLength = baselines::kLineLength;

// Fixed inputs for one line: heights rise by 0.25 from 3.0 (i = 4 gives 4.0), intensities cycle
// through 0 to 255.
struct LineInput {
  std::vector<float> heights, intensities;
  LineInput() : heights(kLineLength), intensities(kLineLength) {
    for (std::size_t i = 0; i < kLineLength; ++i) {
      heights[i] = static_cast<float>(i) * 0.25f + 3.0f;
      intensities[i] = static_cast<float>(i % 256);
    }
  }
};

std::vector<struct_POINT> profileInput() {
  std::vector<struct_POINT> points(kPoints);
  for (std::size_t i = 0; i < kPoints; ++i) {
    // Point i gets i and i / 2, intensity 100, and a last member alternating 0 and 1.
    points[i] = {static_cast<float>(i), static_cast<float>(i) * 0.5f, 100.0f,
                 static_cast<std::int32_t>(i % 2)};
  }
  return points;
}

// ---- lines

void BM_Line_Baseline_Widen(benchmark::State& state) {
  LineInput in;
  std::vector<double> heights(kLineLength), intensities(kLineLength);
  for (auto _ : state) {
    baselines::widenLine(in.heights.data(), in.intensities.data(), heights.data(), intensities.data());
    // ClobberMemory makes the written arrays count as observed, so the compiler cannot drop the
    // conversion.
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Line_Baseline_Widen);

void BM_Line_Proxy(benchmark::State& state) {
  LineInput in;
  // The callback touches only the data pointers, keeping its own cost out of the figure; it is
  // stored before the first delivery so the proxy has a callback to deliver to.
  zsdk::detail::userCallbacks()._userLineCallback.store(std::make_shared<const zsdk::LineCallback>(
      [](std::string_view, int, std::span<const double> heights, std::span<const double> intensities,
         int, double, const zsdk::MeasurementDataHeader&) {
        benchmark::DoNotOptimize(heights.data());
        benchmark::DoNotOptimize(intensities.data());
      }));
  struct_HEADER header{};
  const auto deliver = [&] {
    zsdk::detail::_lineCallbackProxy("bench", 0, in.heights.data(), in.intensities.data(),
                                     static_cast<std::int32_t>(kLineLength), 1.0, &header);
  };
  deliver();  // the per-thread buffers grow once
  // Allocations are counted from here, after the warm-up call, so only timed deliveries are
  // charged; setAllocationCounter turns the difference into the counter noAllocations later
  // judges.
  const long long before = g_allocations.load();
  for (auto _ : state) {
    deliver();
    benchmark::ClobberMemory();
  }
  bench_support::setAllocationCounter(state, before);
  // Unregistered afterwards so later benchmarks do not deliver into this callback.
  zsdk::detail::userCallbacks()._userLineCallback.store(nullptr);
}
BENCHMARK(BM_Line_Proxy);

// ---- profiles

void BM_Profile_Baseline_FieldCopy(benchmark::State& state) {
  const auto in = profileInput();
  std::vector<zsdk::Point> records(kPoints);
  for (auto _ : state) {
    baselines::copyProfile(in.data(), records.data());
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_Profile_Baseline_FieldCopy);

void BM_Profile_Proxy(benchmark::State& state) {
  auto in = profileInput();
  zsdk::detail::userCallbacks()._userProfileCallback.store(
      std::make_shared<const zsdk::ProfileCallback>(
          [](std::string_view, std::span<const zsdk::Point> points, int,
             const zsdk::MeasurementDataHeader&) { benchmark::DoNotOptimize(points.data()); }));
  struct_HEADER header{};
  // The proxy takes the point count through a pointer, hence a named variable.
  auto count = static_cast<std::int32_t>(kPoints);
  // One untimed call before the counter is read, as for lines.
  zsdk::detail::_profileCallbackProxy("bench", in.data(), &count, &header);
  const long long before = g_allocations.load();
  for (auto _ : state) {
    zsdk::detail::_profileCallbackProxy("bench", in.data(), &count, &header);
    benchmark::ClobberMemory();
  }
  bench_support::setAllocationCounter(state, before);
  zsdk::detail::userCallbacks()._userProfileCallback.store(nullptr);
}
BENCHMARK(BM_Profile_Proxy);

// ---- raw images

// The first sensor of the simulator's default fleet, connected, in the
// registry, with a correction table loaded and the correction on.
zsdk::SensorPtr rawImageSensor() {
  // A function-local static: discovery, connection and the table load happen once for all four
  // raw-image benchmarks; on any failure it stays null and every one of them is skipped.
  static const zsdk::SensorPtr sensor = [] {
    const auto found = zsdk::discover(0, 1000);
    if (!found || found->empty()) return zsdk::SensorPtr();
    auto s = found->front();
    if (!s->connect()) return zsdk::SensorPtr();
    if (!measurement_bench::loadSaturationValues(*s, "bench_proxies",
                                                 [](int, int c) { return (c % 23) - 5; })) {
      return zsdk::SensorPtr();
    }
    return s;
  }();
  return sensor;
}

// The sensor with `height` rows of 2048 columns, or null with the state skipped.
zsdk::SensorPtr sensorWithRows(benchmark::State& state, int height) {
  const auto sensor = rawImageSensor();
  // The height is set on the shared sensor, then read back with the width, so a sensor that
  // ignored it or has another width is skipped rather than measured.
  if (!sensor || !sensor->setIntParameter("image_height", height) ||
      sensor->height() != height || sensor->width() != 2048) {
    state.SkipWithError("no simulator sensor with that image geometry");
    return nullptr;
  }
  return sensor;
}

std::vector<std::uint8_t> rawImage(int height) {
  std::vector<std::uint8_t> image(static_cast<std::size_t>(height) * 2048);
  // Each byte is 7 x i plus its row number, kept to 8 bits: i = 2049 (row 1) gives 14343 + 1 =
  // 14344, stored as 8.
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 7 + i / 2048);
  return image;
}

void correctionAlone(benchmark::State& state, int height) {
  const auto sensor = sensorWithRows(state, height);
  if (!sensor) return;
  auto image = rawImage(height);
  const zsdk::ImageView view(image.data(), static_cast<std::size_t>(height), 2048);
  for (auto _ : state) {
    // The result is passed to DoNotOptimize so the correction cannot be discarded.
    benchmark::DoNotOptimize(sensor->applySaturationCorrection(view));
    benchmark::ClobberMemory();
  }
}

// What the library's delivery thread calls: the registered proxy, with the
// sensor's ID pointer, the image, its size and a header.
void rawImagePath(benchmark::State& state, int height) {
  const auto sensor = sensorWithRows(state, height);
  if (!sensor) return;
  auto image = rawImage(height);
  auto size = static_cast<std::int32_t>(image.size());
  struct_HEADER header{};
  long long delivered = 0;
  zsdk::detail::userCallbacks()._userRawImageCallback.store(
      std::make_shared<const zsdk::RawImageCallback>(
          [&delivered](std::string_view, zsdk::ImageView view, int,
                       const zsdk::MeasurementDataHeader&) {
            benchmark::DoNotOptimize(view.data());
            ++delivered;
          }));
  // Held as the C callback type, so the proxy must match the signature the library calls, and it
  // is called through a pointer as the library would.
  const quarn_raw_image_callback proxy = zsdk::detail::_rawImageCallbackProxy;
  // The sensor's own ID bytes, by which the proxy finds the sensor in the registry.
  const char* id = sensor->idBytes()->c_str();
  const long long before = g_allocations.load();
  for (auto _ : state) {
    proxy(id, image.data(), &size, &header);
    benchmark::ClobberMemory();
  }
  bench_support::setAllocationCounter(state, before);
  // Must be cleared before returning, because the callback holds a reference to the local
  // `delivered`.
  zsdk::detail::userCallbacks()._userRawImageCallback.store(nullptr);
  // Every timed call should have reached the callback once; fewer means images were dropped along
  // the path.
  if (delivered != static_cast<long long>(state.iterations())) {
    state.SkipWithError("images were dropped instead of delivered");
  }
}

// Each geometry has a correction-alone and a full-path benchmark; at 1400 rows the ratio is
// judged, at 4 rows what remains is the fixed cost per delivery.
void BM_RawImage_Correction_1400x2048(benchmark::State& state) { correctionAlone(state, 1400); }
BENCHMARK(BM_RawImage_Correction_1400x2048);
void BM_RawImage_Path_1400x2048(benchmark::State& state) { rawImagePath(state, 1400); }
BENCHMARK(BM_RawImage_Path_1400x2048);
void BM_RawImage_Correction_4x2048(benchmark::State& state) { correctionAlone(state, 4); }
BENCHMARK(BM_RawImage_Correction_4x2048);
void BM_RawImage_Path_4x2048(benchmark::State& state) { rawImagePath(state, 4); }
BENCHMARK(BM_RawImage_Path_4x2048);

}  // namespace

int main(int argc, char** argv) {
  // The library is initialised before any benchmark runs and closed only after every result has
  // been judged.
  zsdk::initialize();
  bench_support::Session session(argc, argv);
  if (session.badArguments()) return 1;
  session.run();

  session.ratio("line proxy / vectorised float->double (2048 values)", "BM_Line_Proxy",
                "BM_Line_Baseline_Widen", 1.20);
  session.ratio("profile proxy / inline field copy (2048 points)", "BM_Profile_Proxy",
                "BM_Profile_Baseline_FieldCopy", 1.20);
  session.ratio("raw image path / correction alone (1400x2048)", "BM_RawImage_Path_1400x2048",
                "BM_RawImage_Correction_1400x2048", 1.05);
  // Reported without a goal; the difference below gives the path's extra time per delivery at 4
  // rows.
  session.reportRatio("raw image path / correction alone (4x2048)", "BM_RawImage_Path_4x2048",
                      "BM_RawImage_Correction_4x2048");
  session.difference("raw image path beyond the correction, per delivery (4x2048)",
                     "BM_RawImage_Path_4x2048", "BM_RawImage_Correction_4x2048");
  // Each proxy path must make zero heap allocations per delivery.
  session.noAllocations("line proxy: heap allocations per line", "BM_Line_Proxy");
  session.noAllocations("profile proxy: heap allocations per profile", "BM_Profile_Proxy");
  session.noAllocations("raw image path: heap allocations per image (1400x2048)",
                        "BM_RawImage_Path_1400x2048");
  session.noAllocations("raw image path: heap allocations per image (4x2048)",
                        "BM_RawImage_Path_4x2048");
  zsdk::close();
  return session.exitStatus();
}
