// The measurement proxies called the way the library calls them, against the
// bare work they must do, in the same run:
//   line proxy (2048 values)    vs. float->double conversion of both arrays, goal <= 1.5x
//   profile proxy (2048 points) vs. a plain copy into the same Point records, goal <= 1.5x
//   raw image proxy (1400x2048, correction on): heap allocations per image, goal 0
#include <atomic>
#include <cstdio>
#include <vector>

#include "measurement_bench_support.h"
#include "streaming_proxies.h"

namespace {

using bench_support::g_allocations;

constexpr char kAllocations[] = "allocs_per_call";
constexpr int kPoints = 2048;

struct LineInput {
  std::vector<float> heights, intensities;
  LineInput() : heights(kPoints), intensities(kPoints) {
    for (int i = 0; i < kPoints; ++i) {
      heights[static_cast<std::size_t>(i)] = static_cast<float>(i) * 0.25f + 3.0f;
      intensities[static_cast<std::size_t>(i)] = static_cast<float>(i % 256);
    }
  }
};

std::vector<struct_POINT> profileInput() {
  std::vector<struct_POINT> points(kPoints);
  for (int i = 0; i < kPoints; ++i) {
    points[static_cast<std::size_t>(i)] = {static_cast<float>(i), static_cast<float>(i) * 0.5f,
                                           100.0f, i % 2};
  }
  return points;
}

// ---- lines

void BM_Line_Baseline_FloatToDouble(benchmark::State& state) {
  LineInput in;
  std::vector<double> heights(kPoints), intensities(kPoints);
  const long long before = g_allocations.load();
  for (auto _ : state) {
    for (std::size_t i = 0; i < kPoints; ++i) heights[i] = in.heights[i];
    for (std::size_t i = 0; i < kPoints; ++i) intensities[i] = in.intensities[i];
    benchmark::DoNotOptimize(heights.data());
    benchmark::DoNotOptimize(intensities.data());
    benchmark::ClobberMemory();
  }
  bench_support::setAllocationCounter(state, kAllocations, before);
}
BENCHMARK(BM_Line_Baseline_FloatToDouble);

void BM_Line_Proxy(benchmark::State& state) {
  LineInput in;
  zsdk::detail::userCallbacks()._userLineCallback.store(std::make_shared<const zsdk::LineCallback>(
      [](std::string_view, int, std::span<const double> heights, std::span<const double> intensities,
         int, double, const zsdk::MeasurementDataHeader&) {
        benchmark::DoNotOptimize(heights.data());
        benchmark::DoNotOptimize(intensities.data());
      }));
  struct_HEADER header{};
  zsdk::detail::_lineCallbackProxy("bench", 0, in.heights.data(), in.intensities.data(), kPoints,
                                   1.0, &header);  // the per-thread buffers grow once
  const long long before = g_allocations.load();
  for (auto _ : state) {
    zsdk::detail::_lineCallbackProxy("bench", 0, in.heights.data(), in.intensities.data(),
                                     kPoints, 1.0, &header);
    benchmark::ClobberMemory();
  }
  bench_support::setAllocationCounter(state, kAllocations, before);
  zsdk::detail::userCallbacks()._userLineCallback.store(nullptr);
}
BENCHMARK(BM_Line_Proxy);

// ---- profiles

void BM_Profile_Baseline_CopyPoints(benchmark::State& state) {
  const auto in = profileInput();
  std::vector<zsdk::Point> records(kPoints);
  const long long before = g_allocations.load();
  for (auto _ : state) {
    for (std::size_t i = 0; i < kPoints; ++i) records[i] = zsdk::Point(in[i]);
    benchmark::DoNotOptimize(records.data());
    benchmark::ClobberMemory();
  }
  bench_support::setAllocationCounter(state, kAllocations, before);
}
BENCHMARK(BM_Profile_Baseline_CopyPoints);

void BM_Profile_Proxy(benchmark::State& state) {
  auto in = profileInput();
  zsdk::detail::userCallbacks()._userProfileCallback.store(
      std::make_shared<const zsdk::ProfileCallback>(
          [](std::string_view, std::span<const zsdk::Point> points, int,
             const zsdk::MeasurementDataHeader&) { benchmark::DoNotOptimize(points.data()); }));
  struct_HEADER header{};
  std::int32_t count = kPoints;
  zsdk::detail::_profileCallbackProxy("bench", in.data(), &count, &header);
  const long long before = g_allocations.load();
  for (auto _ : state) {
    zsdk::detail::_profileCallbackProxy("bench", in.data(), &count, &header);
    benchmark::ClobberMemory();
  }
  bench_support::setAllocationCounter(state, kAllocations, before);
  zsdk::detail::userCallbacks()._userProfileCallback.store(nullptr);
}
BENCHMARK(BM_Profile_Proxy);

// ---- raw images

// The first sensor of the simulator's default fleet, in the registry with
// the default geometry, a correction table loaded and the correction on.
zsdk::SensorPtr rawImageSensor() {
  static const zsdk::SensorPtr sensor = [] {
    const auto found = zsdk::discover(0, 1000);
    if (!found || found->empty()) return zsdk::SensorPtr();
    auto s = found->front();
    if (!measurement_bench::loadSaturationValues(*s, "bench_proxies",
                                                 [](int, int c) { return c % 5; })) {
      return zsdk::SensorPtr();
    }
    return s;
  }();
  return sensor;
}

void BM_RawImage_Proxy(benchmark::State& state) {
  const auto sensor = rawImageSensor();
  if (!sensor || sensor->width() != 2048 || sensor->height() != 1400) {
    state.SkipWithError("no simulator sensor with the default geometry");
    return;
  }
  std::vector<std::uint8_t> image(2048 * 1400, 200);
  std::int32_t size = static_cast<std::int32_t>(image.size());
  struct_HEADER header{};
  std::atomic<long long> delivered{0};
  zsdk::detail::userCallbacks()._userRawImageCallback.store(
      std::make_shared<const zsdk::RawImageCallback>(
          [&delivered](std::string_view, zsdk::ImageView view, int,
                       const zsdk::MeasurementDataHeader&) {
            benchmark::DoNotOptimize(view.data());
            delivered.fetch_add(1, std::memory_order_relaxed);
          }));
  const long long before = g_allocations.load();
  for (auto _ : state) {
    zsdk::detail::_rawImageCallbackProxy(sensor->idBytes()->c_str(), image.data(), &size, &header);
    benchmark::ClobberMemory();
  }
  bench_support::setAllocationCounter(state, kAllocations, before);
  zsdk::detail::userCallbacks()._userRawImageCallback.store(nullptr);
  if (delivered.load() != static_cast<long long>(state.iterations())) {
    state.SkipWithError("images were dropped instead of delivered");
  }
}
BENCHMARK(BM_RawImage_Proxy);

}  // namespace

int main(int argc, char** argv) {
  zsdk::initialize();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  bench_support::RatioReporter reporter(kAllocations);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  bool met = true;
  const auto compare = [&](const char* what, const char* measured, const char* baseline,
                           double goal) {
    const auto m = reporter.times.find(measured);
    const auto b = reporter.times.find(baseline);
    if (m == reporter.times.end() || b == reporter.times.end() || b->second <= 0) return;
    const double ratio = m->second / b->second;
    const double allocations = reporter.allocations[measured];
    char line[200];
    std::snprintf(line, sizeof line,
                  "%s: %.2fx (goal <= %.2fx), heap allocations per call: %.3f", what, ratio, goal,
                  allocations);
    zsdk::writeLine(line);
    met = met && ratio <= goal && allocations < 0.5;
  };
  compare("line proxy/float->double (2048)", "BM_Line_Proxy", "BM_Line_Baseline_FloatToDouble",
          1.5);
  compare("profile proxy/point copy (2048)", "BM_Profile_Proxy", "BM_Profile_Baseline_CopyPoints",
          1.5);
  const auto raw = reporter.allocations.find("BM_RawImage_Proxy");
  if (raw != reporter.allocations.end()) {
    char line[160];
    std::snprintf(line, sizeof line,
                  "raw image proxy (1400x2048, correction on): heap allocations per image: %.3f "
                  "(goal 0)",
                  raw->second);
    zsdk::writeLine(line);
    met = met && raw->second < 0.5;
  }
  zsdk::close();
  return met ? 0 : 2;
}
