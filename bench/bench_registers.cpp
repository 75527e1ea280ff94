// getIntParameter through the binding against the same library function
// called directly through a resolved pointer, in the same run. The binding
// should cost at most 1.5x the direct call and allocate nothing per call.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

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
  bench_support::setAllocationCounter(state, before);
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
  bench_support::setAllocationCounter(state, before);
}
BENCHMARK(BM_GetInt_Binding);

}  // namespace

int main(int argc, char** argv) {
  zsdk::initialize();
  bench_support::Session session(argc, argv);
  if (session.badArguments()) return 1;
  session.run();
  session.ratio("getIntParameter binding / direct library call", "BM_GetInt_Binding",
                "BM_GetInt_Direct", 1.50);
  session.noAllocations("getIntParameter binding: heap allocations per call beyond the library's",
                        "BM_GetInt_Binding", "BM_GetInt_Direct");
  zsdk::close();
  return session.exitStatus();
}
