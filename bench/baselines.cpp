// Plain loops, built at -O2 whatever the build type (bench/CMakeLists.txt):
// GCC 12 -O3 vectorises the point copy into a shuffle-heavy loop about half
// as fast as the straight-line code -O2 gives it, and the constant lengths
// let -O2 vectorise the other loops as fully as -O3 does. The generated code
// was read with objdump -d: one cvtps2pd per two values, one vector add and
// store per 16, 32 or 64 bytes. Every loop starts on a 64-byte boundary
// (-falign-loops=64): AMD Zen 3 runs a one-vector loop that straddles two
// 64-byte blocks at half speed, and the yardstick would otherwise depend on
// where the linker happens to put it.
#include "baselines.h"

namespace baselines {

void widenLine(const float* __restrict heights, const float* __restrict intensities,
               double* __restrict heights64, double* __restrict intensities64) noexcept {
  for (std::size_t i = 0; i < kLineLength; ++i) heights64[i] = heights[i];
  for (std::size_t i = 0; i < kLineLength; ++i) intensities64[i] = intensities[i];
}

void copyProfile(const struct_POINT* __restrict from, zsdk::Point* __restrict to) noexcept {
  for (std::size_t i = 0; i < kProfilePoints; ++i) {
    to[i].x = from[i].x;
    to[i].y = from[i].y;
    to[i].intensity = from[i].intensity;
    to[i].interleavePhase = from[i].interleave_phase;
  }
}

// Adding 1 is the least work that still reads and writes every byte. Inlined
// into each pass so that the loop takes on the pass's target (GCC 12 drops
// the target of a function template's instances).
template <std::size_t kBytes>
[[gnu::always_inline]] inline void addOne(std::uint8_t* __restrict image) noexcept {
  for (std::size_t i = 0; i < kBytes; ++i) image[i] = static_cast<std::uint8_t>(image[i] + 1);
}

void inPlacePassSse2(std::uint8_t* __restrict image) noexcept { addOne<kImageBytes>(image); }
void inPlacePassSse2Large(std::uint8_t* __restrict image) noexcept {
  addOne<kLargeImageBytes>(image);
}

[[gnu::target("avx2")]] void inPlacePassAvx2(std::uint8_t* __restrict image) noexcept {
  addOne<kImageBytes>(image);
}
[[gnu::target("avx2")]] void inPlacePassAvx2Large(std::uint8_t* __restrict image) noexcept {
  addOne<kLargeImageBytes>(image);
}

[[gnu::target("avx512bw")]] void inPlacePassAvx512(std::uint8_t* __restrict image) noexcept {
  addOne<kImageBytes>(image);
}
[[gnu::target("avx512bw")]] void inPlacePassAvx512Large(std::uint8_t* __restrict image) noexcept {
  addOne<kLargeImageBytes>(image);
}

}  // namespace baselines
