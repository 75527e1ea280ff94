// Saturation correction of one 1400 x 2048 image in place, against memcpy of
// the same image, in the same run. The correction should cost at most 1.0x
// the copy and allocate nothing per image.
#include <cstdio>
#include <cstring>
#include <vector>

#include "measurement_bench_support.h"

namespace {

using bench_support::g_allocations;

constexpr std::size_t kHeight = 1400;
constexpr std::size_t kWidth = 2048;
constexpr char kAllocations[] = "allocs_per_image";

// A handle with a loaded table and the correction on; no sensor needed.
zsdk::SensorPtr correctingSensor() {
  static const zsdk::SensorPtr sensor = [] {
    auto s = std::make_shared<zsdk::Sensor>();
    // Mixed signs and fractions.
    const bool loaded = measurement_bench::loadSaturationValues(
        *s, "bench_saturation", [](int, int c) { return (c % 23) - 5 + 0.25 * (c % 4); });
    return loaded ? s : zsdk::SensorPtr();
  }();
  return sensor;
}

std::vector<std::uint8_t> testImage() {
  std::vector<std::uint8_t> image(kHeight * kWidth);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 7 + i / kWidth);
  return image;
}

void BM_Memcpy_1400x2048(benchmark::State& state) {
  const auto source = testImage();
  std::vector<std::uint8_t> target(source.size());
  const long long before = g_allocations.load();
  for (auto _ : state) {
    std::memcpy(target.data(), source.data(), source.size());
    benchmark::ClobberMemory();
  }
  bench_support::setAllocationCounter(state, kAllocations, before);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * source.size()));
}
BENCHMARK(BM_Memcpy_1400x2048);

void BM_SaturationCorrection_1400x2048(benchmark::State& state) {
  const auto sensor = correctingSensor();
  if (!sensor) {
    state.SkipWithError("saturation values did not load");
    return;
  }
  auto image = testImage();
  const zsdk::ImageView view(image.data(), kHeight, kWidth);
  const long long before = g_allocations.load();
  for (auto _ : state) {
    benchmark::DoNotOptimize(sensor->applySaturationCorrection(view));
    benchmark::ClobberMemory();
  }
  bench_support::setAllocationCounter(state, kAllocations, before);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * image.size()));
}
BENCHMARK(BM_SaturationCorrection_1400x2048);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  bench_support::RatioReporter reporter(kAllocations);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  const auto copy = reporter.times.find("BM_Memcpy_1400x2048");
  const auto correction = reporter.times.find("BM_SaturationCorrection_1400x2048");
  if (copy == reporter.times.end() || correction == reporter.times.end() || copy->second <= 0) {
    return 0;  // filtered out or skipped: nothing to compare
  }
  const double ratio = correction->second / copy->second;
  const double allocations = reporter.allocations["BM_SaturationCorrection_1400x2048"];
  char line[160];
  std::snprintf(line, sizeof line,
                "saturation correction/memcpy (1400x2048): %.2fx (goal <= 1.00x), "
                "heap allocations per image: %.3f",
                ratio, allocations);
  zsdk::writeLine(line);
  return ratio <= 1.0 && allocations < 0.5 ? 0 : 2;
}
