// getIntParameter through the binding against the same library function
// called directly through a resolved pointer, in the same run. The binding
// should cost at most 1.5x the direct call and allocate nothing per call.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdio>
#include <string>

#include "bench_support.h"
#include "quarn_api.h"
#include "zsdk/zsdk.h"

using bench_support::g_allocations;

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

constexpr char kAllocations[] = "allocs_per_call";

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
  bench_support::setAllocationCounter(state, kAllocations, before);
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
  bench_support::setAllocationCounter(state, kAllocations, before);
}
BENCHMARK(BM_GetInt_Binding);

}  // namespace

int main(int argc, char** argv) {
  zsdk::initialize();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  bench_support::RatioReporter reporter(kAllocations);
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
