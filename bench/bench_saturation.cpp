// Saturation correction in place, of a 1400 x 2048 image and of one with four
// times as many rows, against its yardsticks in the same rounds:
//   each kernel this processor can run, forced    vs. an in-place pass with the same vectors, goal <= 1.10x
//   the correction as dispatched, through Sensor  vs. the fastest of those passes, goal <= 1.10x
//                                                  and memcpy of the image to another buffer, goal <= 1.00x
//   heap allocations per image, goal 0
// The dispatched correction times its candidates on its first images and
// keeps the fastest; main() lets it choose before the rounds start.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "baselines.h"
#include "measurement_bench_support.h"
#include "saturation_kernels.h"

namespace {

using bench_support::g_allocations;

constexpr std::size_t kWidth = 2048;

// The two images, by their number of rows.
struct Size {
  std::size_t height;
  const char* label;
};
constexpr Size kSizes[] = {{1400, "1400x2048"}, {5600, "5600x2048"}};
static_assert(kSizes[0].height * kWidth == baselines::kImageBytes);
static_assert(kSizes[1].height * kWidth == baselines::kLargeImageBytes);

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

// Every image starts on a cache line, so that the passes' plain loops, which
// take the image as it comes, have no load or store split across two lines:
// the kernels align their stores themselves, the passes would lose to that.
using Image = std::unique_ptr<std::uint8_t[], decltype(&std::free)>;

Image testImage(std::size_t height) {
  const std::size_t bytes = height * kWidth;  // a multiple of 64, as aligned_alloc needs
  Image image(static_cast<std::uint8_t*>(std::aligned_alloc(64, bytes)), &std::free);
  if (!image) throw std::bad_alloc();
  for (std::size_t i = 0; i < bytes; ++i) image[i] = static_cast<std::uint8_t>(i * 7 + i / kWidth);
  return image;
}

// The in-place pass with the vectors of each kernel, at each size.
using PassFunction = void (*)(std::uint8_t*) noexcept;
struct Pass {
  const char* kernel;
  PassFunction pass[std::size(kSizes)];
};
const Pass kPasses[] = {
    {"sse2", {&baselines::inPlacePassSse2, &baselines::inPlacePassSse2Large}},
    {"avx2", {&baselines::inPlacePassAvx2, &baselines::inPlacePassAvx2Large}},
    {"avx512bw", {&baselines::inPlacePassAvx512, &baselines::inPlacePassAvx512Large}}};

std::string passName(const std::string& kernel, const Size& size) {
  return "BM_InPlacePass/" + kernel + "/" + size.label;
}
std::string kernelName(const std::string& kernel, const Size& size) {
  return "BM_CorrectionKernel/" + kernel + "/" + size.label;
}
std::string memcpyName(const Size& size) { return std::string("BM_Memcpy/") + size.label; }
std::string correctionName(const Size& size) {
  return std::string("BM_SaturationCorrection/") + size.label;
}

void inPlacePass(benchmark::State& state, PassFunction pass, std::size_t height) {
  const Image image = testImage(height);
  const long long before = g_allocations.load();
  for (auto _ : state) {
    pass(image.get());
    benchmark::ClobberMemory();
  }
  bench_support::setAllocationCounter(state, before);
}

void correctionKernel(benchmark::State& state, zsdk::detail::CorrectionKernel kernel,
                      std::size_t height) {
  const auto sensor = correctingSensor();
  const auto table = sensor ? sensor->saturationValues() : nullptr;
  if (!table) {
    state.SkipWithError("saturation values did not load");
    return;
  }
  const Image image = testImage(height);
  const long long before = g_allocations.load();
  for (auto _ : state) {
    kernel({image.get(), height, kWidth, kWidth}, table->lower[0].data(), table->raise[0].data());
    benchmark::ClobberMemory();
  }
  bench_support::setAllocationCounter(state, before);
}

void memcpyImage(benchmark::State& state, std::size_t height) {
  const Image source = testImage(height);
  const Image target = testImage(height);
  for (auto _ : state) {
    std::memcpy(target.get(), source.get(), height * kWidth);
    benchmark::ClobberMemory();
  }
}

void saturationCorrection(benchmark::State& state, std::size_t height) {
  const auto sensor = correctingSensor();
  if (!sensor) {
    state.SkipWithError("saturation values did not load");
    return;
  }
  const Image image = testImage(height);
  const zsdk::ImageView view(image.get(), height, kWidth);
  const long long before = g_allocations.load();
  for (auto _ : state) {
    benchmark::DoNotOptimize(sensor->applySaturationCorrection(view));
    benchmark::ClobberMemory();
  }
  bench_support::setAllocationCounter(state, before);
}

// The kernel the correction chooses, after as many images as its timing takes.
std::string dispatchedKernel() {
  const auto sensor = correctingSensor();
  if (!sensor) return {};
  const Image image = testImage(kSizes[0].height);
  const zsdk::ImageView view(image.get(), kSizes[0].height, kWidth);
  for (int i = 0; i < 1000 && !zsdk::detail::chosenCorrectionKernel(); ++i) {
    sensor->applySaturationCorrection(view);
  }
  const char* chosen = zsdk::detail::chosenCorrectionKernel();
  return chosen ? chosen : "";
}

}  // namespace

int main(int argc, char** argv) {
  bench_support::Session session(argc, argv);
  if (session.badArguments()) return 1;

  // Each kernel next to its pass, so that both see the same load; the
  // dispatched correction and memcpy next to the pass of the kernel it uses.
  // Every other round takes each such group in the reverse order, so that
  // neither side always runs on the caches and clock the other leaves.
  const auto kernels = zsdk::detail::correctionKernels();
  const std::string dispatched = dispatchedKernel();
  std::vector<std::string> forced;
  for (const auto& pass : kPasses) {
    if (std::none_of(kernels.begin(), kernels.end(),
                     [&](const auto& k) { return pass.kernel == std::string(k.name); })) {
      continue;
    }
    forced.emplace_back(pass.kernel);
  }
  const auto registerRound = [&](int round) {
    for (std::size_t s = 0; s < std::size(kSizes); ++s) {
      const Size& size = kSizes[s];
      for (const auto& pass : kPasses) {
        const auto kernel = std::find_if(kernels.begin(), kernels.end(), [&](const auto& k) {
          return pass.kernel == std::string(k.name);
        });
        if (kernel == kernels.end()) continue;
        const bool chosen = dispatched == pass.kernel;
        std::vector<std::function<void()>> group;
        if (chosen) {
          group.emplace_back([&] {
            benchmark::RegisterBenchmark(memcpyName(size).c_str(), memcpyImage, size.height);
          });
        }
        group.emplace_back([&, s] {
          benchmark::RegisterBenchmark(passName(pass.kernel, size).c_str(), inPlacePass,
                                       pass.pass[s], size.height);
        });
        group.emplace_back([&] {
          benchmark::RegisterBenchmark(kernelName(pass.kernel, size).c_str(), correctionKernel,
                                       kernel->kernel, size.height);
        });
        if (chosen) {
          group.emplace_back([&] {
            benchmark::RegisterBenchmark(correctionName(size).c_str(), saturationCorrection,
                                         size.height);
          });
        }
        if (round % 2 == 1) std::reverse(group.begin(), group.end());
        for (const auto& add : group) add();
      }
    }
  };
  session.run(registerRound);

  for (const Size& size : kSizes) {
    const std::string at = std::string(" (") + size.label + ")";
    for (const auto& name : forced) {
      session.ratio("saturation correction, " + name + " kernel / in-place " + name + " pass" + at,
                    kernelName(name, size), passName(name, size), 1.10);
    }
    std::vector<std::string> passes;
    for (const auto& name : forced) passes.push_back(passName(name, size));
    session.ratio("saturation correction (through Sensor, " + dispatched +
                      ") / fastest in-place pass" + at,
                  correctionName(size), passes, 1.10);
    session.ratio("saturation correction (through Sensor) / memcpy" + at, correctionName(size),
                  memcpyName(size), 1.00);
    session.noAllocations("saturation correction: heap allocations per image" + at,
                          correctionName(size));
  }
  if (dispatched.empty()) {
    bench_support::printGoalLine(session.program(), "the correction chooses a kernel",
                                 "none chosen", "-", "a kernel", "FAIL");
    return 2;
  }
  return session.exitStatus();
}
