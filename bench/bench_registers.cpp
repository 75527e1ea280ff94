// getIntParameter through the binding against the same library function
// called directly through a resolved pointer, in the same run. The binding
// should cost at most 1.5x the direct call and allocate nothing per call.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <string>

#include "quarn_api.h"
#include "zsdk/zsdk.h"

// ---- every heap allocation of the process is counted

namespace {
std::atomic<long long> g_allocations{0};
}  // namespace

// GCC pairs the inlined free() below with new-expressions and warns, although
// the replaced operator new does allocate with malloc.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

const char kRegister[] = "image_width";

// The first sensor of the simulator's default fleet, connected.
zsdk::SensorPtr benchSensor() {
  static const zsdk::SensorPtr sensor = [] {
    zsdk::SensorPtr s;
    const auto found = zsdk::discover(0, 1000);
    if (found && !found->empty()) s = found->front();
    if (s && !s->connect()) s = nullptr;
    return s;
  }();
  return sensor;
}

void setAllocationCounter(benchmark::State& state, long long before) {
  state.counters["allocs_per_call"] = benchmark::Counter(
      static_cast<double>(g_allocations.load() - before),
      benchmark::Counter::kAvgIterations);
}

void BM_GetInt_Direct(benchmark::State& state) {
  const auto sensor = benchSensor();
  auto* fn = sensor ? reinterpret_cast<quarn_GetIntParameter_fn*>(
                          ::dlsym(zsdk::zsdk_lib(), "_GetIntParameter"))
                    : nullptr;
  if (fn == nullptr) {
    state.SkipWithError("no simulator sensor");
    return;
  }
  const char* id = sensor->idBytes()->c_str();
  const long long before = g_allocations.load();
  for (auto _ : state) {
    std::int32_t value = 0;
    benchmark::DoNotOptimize(fn(id, kRegister, &value));
    benchmark::DoNotOptimize(value);
  }
  setAllocationCounter(state, before);
}
BENCHMARK(BM_GetInt_Direct);

void BM_GetInt_Binding(benchmark::State& state) {
  const auto sensor = benchSensor();
  if (!sensor) {
    state.SkipWithError("no simulator sensor");
    return;
  }
  const std::string name = kRegister;
  const long long before = g_allocations.load();
  for (auto _ : state) {
    benchmark::DoNotOptimize(sensor->getIntParameter(name));
  }
  setAllocationCounter(state, before);
}
BENCHMARK(BM_GetInt_Binding);

// Console output as usual, and the per-call times kept for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (run.error_occurred || run.iterations == 0) continue;
      times[run.benchmark_name()] = run.GetAdjustedCPUTime();
      const auto it = run.counters.find("allocs_per_call");
      if (it != run.counters.end()) allocations[run.benchmark_name()] = it->second.value;
    }
  }
  std::map<std::string, double> times;
  std::map<std::string, double> allocations;
};

}  // namespace

int main(int argc, char** argv) {
  zsdk::initialize();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  const auto direct = reporter.times.find("BM_GetInt_Direct");
  const auto binding = reporter.times.find("BM_GetInt_Binding");
  if (direct == reporter.times.end() || binding == reporter.times.end() || direct->second <= 0) {
    return 0;  // filtered out or skipped: nothing to compare
  }
  const double ratio = binding->second / direct->second;
  const double extraAllocations =
      reporter.allocations["BM_GetInt_Binding"] - reporter.allocations["BM_GetInt_Direct"];
  char line[160];
  std::snprintf(line, sizeof line,
                "getIntParameter binding/direct: %.2fx (goal <= 1.50x), "
                "binding heap allocations per call: %.3f",
                ratio, extraAllocations);
  zsdk::writeLine(line);
  zsdk::close();
  return ratio <= 1.5 && extraAllocations < 0.5 ? 0 : 2;
}
