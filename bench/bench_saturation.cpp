// Saturation correction of one 1400 x 2048 image in place, against its
// yardsticks in the same rounds:
//   each kernel this processor can run, forced    vs. an in-place pass with the same vectors, goal <= 1.10x
//   the correction as dispatched, through Sensor  vs. the fastest of those passes, goal <= 1.10x
//                                                  and memcpy of the image to another buffer, goal <= 1.00x
//   heap allocations per image, goal 0
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "baselines.h"
#include "measurement_bench_support.h"
#include "saturation_kernels.h"

namespace {

using bench_support::g_allocations;

constexpr std::size_t kHeight = 1400;
constexpr std::size_t kWidth = 2048;
static_assert(kHeight * kWidth == baselines::kImageBytes);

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

// The in-place pass with the vectors of each kernel.
struct Pass {
  const char* kernel;
  void (*pass)(std::uint8_t*) noexcept;
};
constexpr Pass kPasses[] = {{"sse2", &baselines::inPlacePassSse2},
                            {"avx2", &baselines::inPlacePassAvx2},
                            {"avx512bw", &baselines::inPlacePassAvx512}};

std::string passName(const std::string& kernel) { return "BM_InPlacePass/" + kernel; }
std::string kernelName(const std::string& kernel) { return "BM_CorrectionKernel/" + kernel; }

void inPlacePass(benchmark::State& state, void (*pass)(std::uint8_t*) noexcept) {
  auto image = testImage();
  const long long before = g_allocations.load();
  for (auto _ : state) {
    pass(image.data());
    benchmark::ClobberMemory();
  }
  bench_support::setAllocationCounter(state, before);
}

void correctionKernel(benchmark::State& state, zsdk::detail::CorrectionKernel kernel) {
  const auto sensor = correctingSensor();
  const auto table = sensor ? sensor->saturationValues() : nullptr;
  if (!table) {
    state.SkipWithError("saturation values did not load");
    return;
  }
  auto image = testImage();
  const long long before = g_allocations.load();
  for (auto _ : state) {
    kernel({image.data(), kHeight, kWidth, kWidth}, table->lower[0].data(), table->raise[0].data());
    benchmark::ClobberMemory();
  }
  bench_support::setAllocationCounter(state, before);
}

void BM_Memcpy(benchmark::State& state) {
  const auto source = testImage();
  std::vector<std::uint8_t> target(source.size());
  for (auto _ : state) {
    std::memcpy(target.data(), source.data(), source.size());
    benchmark::ClobberMemory();
  }
}

void BM_SaturationCorrection(benchmark::State& state) {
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
  bench_support::setAllocationCounter(state, before);
}

}  // namespace

int main(int argc, char** argv) {
  bench_support::Session session(argc, argv);
  if (session.badArguments()) return 1;

  // Each kernel right after its pass, so that both see the same load; the
  // dispatched correction and memcpy next to the pass of the kernel it uses.
  const auto kernels = zsdk::detail::correctionKernels();
  const std::string dispatched = kernels.front().name;
  std::vector<std::string> forced;
  for (const auto& pass : kPasses) {
    const auto kernel = std::find_if(kernels.begin(), kernels.end(),
                                     [&](const auto& k) { return pass.kernel == std::string(k.name); });
    if (kernel == kernels.end()) continue;
    if (dispatched == pass.kernel) benchmark::RegisterBenchmark("BM_Memcpy", BM_Memcpy);
    benchmark::RegisterBenchmark(passName(pass.kernel).c_str(), inPlacePass, pass.pass);
    benchmark::RegisterBenchmark(kernelName(pass.kernel).c_str(), correctionKernel, kernel->kernel);
    if (dispatched == pass.kernel) {
      benchmark::RegisterBenchmark("BM_SaturationCorrection", BM_SaturationCorrection);
    }
    forced.emplace_back(pass.kernel);
  }
  session.run();

  for (const auto& name : forced) {
    session.ratio("saturation correction, " + name + " kernel / in-place " + name + " pass (1400x2048)",
                  kernelName(name), passName(name), 1.10);
  }
  std::vector<std::string> passes;
  for (const auto& name : forced) passes.push_back(passName(name));
  session.ratio("saturation correction (through Sensor, " + dispatched +
                    ") / fastest in-place pass (1400x2048)",
                "BM_SaturationCorrection", passes, 1.10);
  session.ratio("saturation correction (through Sensor) / memcpy (1400x2048)",
                "BM_SaturationCorrection", "BM_Memcpy", 1.00);
  session.noAllocations("saturation correction: heap allocations per image", "BM_SaturationCorrection");
  return session.exitStatus();
}
