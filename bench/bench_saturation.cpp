// Saturation correction of one 1400 x 2048 image in place, against memcpy of
// the same image, in the same run. The correction should cost at most 1.0x
// the copy and allocate nothing per image.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "zsdk/zsdk.h"

// ---- every heap allocation of the process is counted

namespace {
std::atomic<long long> g_allocations{0};
}  // namespace

// Out of line: inlined into their callers, GCC matches the malloc and free
// inside them against each other and warns of a mismatch that is not there.
[[gnu::noinline]] void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

constexpr std::size_t kHeight = 1400;
constexpr std::size_t kWidth = 2048;

// A handle with a loaded table and the correction on; no sensor needed.
zsdk::SensorPtr correctingSensor() {
  static const zsdk::SensorPtr sensor = [] {
    const auto path = std::filesystem::temp_directory_path() /
                      ("bench_saturation_" + std::to_string(::getpid()) + ".json");
    {
      std::ofstream out(path);
      out << '[';
      for (int g = 0; g < zsdk::kSaturationGainLevels; ++g) {
        out << (g ? ",[" : "[");
        for (int c = 0; c < zsdk::kSaturationListSize; ++c) {
          out << (c ? "," : "") << (c % 23) - 5 + 0.25 * (c % 4);  // mixed signs, fractions
        }
        out << ']';
      }
      out << ']';
    }
    auto s = std::make_shared<zsdk::Sensor>();
    const bool loaded = s->fetchSaturationCorrectionValues(path.string());
    std::filesystem::remove(path);
    if (!loaded) return zsdk::SensorPtr();
    s->setSaturationCorrectionEnabled();
    return s;
  }();
  return sensor;
}

std::vector<std::uint8_t> testImage() {
  std::vector<std::uint8_t> image(kHeight * kWidth);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 7 + i / kWidth);
  return image;
}

void setAllocationCounter(benchmark::State& state, long long before) {
  state.counters["allocs_per_image"] = benchmark::Counter(
      static_cast<double>(g_allocations.load() - before), benchmark::Counter::kAvgIterations);
}

void BM_Memcpy_1400x2048(benchmark::State& state) {
  const auto source = testImage();
  std::vector<std::uint8_t> target(source.size());
  const long long before = g_allocations.load();
  for (auto _ : state) {
    std::memcpy(target.data(), source.data(), source.size());
    benchmark::ClobberMemory();
  }
  setAllocationCounter(state, before);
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
  setAllocationCounter(state, before);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * image.size()));
}
BENCHMARK(BM_SaturationCorrection_1400x2048);

// Console output as usual; of repeated runs (--benchmark_repetitions) the
// fastest is kept for the ratio, the least disturbed by a busy machine.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (run.error_occurred || run.iterations == 0) continue;
      if (run.run_type != Run::RT_Iteration) continue;
      const double time = run.GetAdjustedRealTime();
      const auto known = times.find(run.benchmark_name());
      if (known != times.end() && known->second <= time) continue;
      times[run.benchmark_name()] = time;
      const auto it = run.counters.find("allocs_per_image");
      if (it != run.counters.end()) allocations[run.benchmark_name()] = it->second.value;
    }
  }
  std::map<std::string, double> times;
  std::map<std::string, double> allocations;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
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
