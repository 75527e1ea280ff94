// Shared by the benchmark programs: a count of every heap allocation of the
// process and a reporter that keeps each benchmark's fastest run for a ratio.
// Include it from the one source file of a benchmark program: it replaces the
// global operator new.
#pragma once

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace bench_support {
inline std::atomic<long long> g_allocations{0};
}  // namespace bench_support

// Out of line: inlined into their callers, GCC matches the malloc and free
// inside them against each other and warns of a mismatch that is not there.
[[gnu::noinline]] void* operator new(std::size_t size) {
  bench_support::g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace bench_support {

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

}  // namespace bench_support
