// Saturation correction tables and their file errors.
#pragma once

#include "zsdk/export.h"

#include <array>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace zsdk {

inline constexpr int kSaturationGainLevels = 7;       // gains 2 to 8
inline constexpr int kSaturationListSize = 2112;      // entries per gain in the file
inline constexpr int kSaturationCorrectedColumns = 2048;  // entries actually applied

// Read back through Sensor::saturationValues(); never changed once made.
// One correction table per gain index, as read from the value file, plus the
// per-column byte deltas derived from it once so that an image is corrected
// without any per-pixel rounding work.
struct SaturationTable {
  std::array<std::vector<double>, kSaturationGainLevels> values;  // 2112 each, file order
  // Entry c of list i rounded to nearest (halves away from zero), split for
  // saturating 8-bit arithmetic: a pixel becomes min(max(p - lower, 0) + raise,
  // 255), so results below 0 or above 255 clamp. At most one of the two is
  // non-zero. Each list starts on a cache line: the correction reads a vector
  // of each per vector of pixels, and vectors split across two lines made it
  // up to 10 % slower.
  alignas(64) std::array<std::array<std::uint8_t, kSaturationCorrectedColumns>,
                         kSaturationGainLevels> lower{};
  alignas(64) std::array<std::array<std::uint8_t, kSaturationCorrectedColumns>,
                         kSaturationGainLevels> raise{};
};

// The largest saturation value file read: far above the 7 lists of 2112
// numbers, however they are written.
inline constexpr std::uint64_t kSaturationFileMaxBytes = 8u << 20;

// A saturation value file that cannot be read or is not JSON: not a regular
// file, empty, larger than kSaturationFileMaxBytes, unreadable or malformed.
class ZSDK_EXPORT SaturationFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace zsdk
