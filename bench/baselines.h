// The fastest plain code for the work each measured operation does, in a
// source file of its own (see baselines.cpp): the yardsticks of the goals.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zsdk/measurement.h"

namespace baselines {

inline constexpr std::size_t kLineLength = 2048;
inline constexpr std::size_t kProfilePoints = 2048;
inline constexpr std::size_t kImageBytes = 1400 * 2048;
// Four times as many rows (11.5 MB): beyond every L2 cache and many L3 caches.
inline constexpr std::size_t kLargeImageBytes = 4 * kImageBytes;

// float32 -> float64 of both arrays of a line of kLineLength values.
void widenLine(const float* heights, const float* intensities, double* heights64,
               double* intensities64) noexcept;

// kProfilePoints points into Point records, field by field.
void copyProfile(const struct_POINT* from, zsdk::Point* to) noexcept;

// One in-place read-and-write pass over an image of kImageBytes, or of
// kLargeImageBytes for the ...Large ones, with the vectors of one instruction
// set each (AVX2 and AVX-512 only where the processor has them).
void inPlacePassSse2(std::uint8_t* image) noexcept;
void inPlacePassSse2Large(std::uint8_t* image) noexcept;
void inPlacePassAvx2(std::uint8_t* image) noexcept;
void inPlacePassAvx2Large(std::uint8_t* image) noexcept;
void inPlacePassAvx512(std::uint8_t* image) noexcept;
void inPlacePassAvx512Large(std::uint8_t* image) noexcept;

}  // namespace baselines
