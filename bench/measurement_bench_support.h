// Shared by the measurement benchmarks: a count of every heap allocation of
// the process, a reporter that keeps each benchmark's fastest run, and a
// saturation value file writer. Include it from the one source file of a
// benchmark program: it replaces the global operator new.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "zsdk/zsdk.h"

namespace measurement_bench {
inline std::atomic<long long> g_allocations{0};
}  // namespace measurement_bench

// Out of line: inlined into their callers, GCC matches the malloc and free
// inside them against each other and warns of a mismatch that is not there.
[[gnu::noinline]] void* operator new(std::size_t size) {
  measurement_bench::g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace measurement_bench {

// Sets counter `name` to the allocations made since `before`, per iteration.
inline void setAllocationCounter(benchmark::State& state, const char* name, long long before) {
  state.counters[name] = benchmark::Counter(static_cast<double>(g_allocations.load() - before),
                                            benchmark::Counter::kAvgIterations);
}

// Console output as usual; of repeated runs (--benchmark_repetitions) the
// fastest is kept for the ratio, the least disturbed by a busy machine.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  explicit RatioReporter(std::string allocationCounter)
      : m_allocationCounter(std::move(allocationCounter)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (run.error_occurred || run.iterations == 0) continue;
      if (run.run_type != Run::RT_Iteration) continue;
      const double time = run.GetAdjustedRealTime();
      const auto known = times.find(run.benchmark_name());
      if (known != times.end() && known->second <= time) continue;
      times[run.benchmark_name()] = time;
      const auto it = run.counters.find(m_allocationCounter);
      if (it != run.counters.end()) allocations[run.benchmark_name()] = it->second.value;
    }
  }
  std::map<std::string, double> times;
  std::map<std::string, double> allocations;

 private:
  std::string m_allocationCounter;
};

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
