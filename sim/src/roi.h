// Region of interest and frame rate: the imager reads kRowsPerSecond rows per
// second, so a ROI of h rows allows kRowsPerSecond / h frames per second.
#pragma once

#include <cstdint>

namespace quarn_sim {

inline constexpr int32_t kRowsPerSecond = 280000;  // 1400 rows at 200 fps

struct RoiState {
  int32_t sensorRows;  // rows of the imager
  int32_t height;      // register image_height
  int32_t offsetY;     // register image_offsety
  int32_t zeroRow;     // register image_height_zero_position
  double rateHz;       // the frame rate streaming uses
};

// Applies operation 0..6 with `input` to `state`; the status, and on 0 the
// output value. Unknown operation or an input out of range: 17, no change.
int adjustRoi(RoiState& state, int operation, int input, int32_t& output);

}  // namespace quarn_sim
