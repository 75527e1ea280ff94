#include "roi.h"

#include <algorithm>

namespace quarn_sim {
namespace {

// The tallest ROI that still allows `fps`, or 0 when none does.
int32_t heightForFps(const RoiState& s, int fps) {
  if (fps <= 0) return 0;
  return std::min(s.sensorRows, kRowsPerSecond / fps);
}

bool validHeight(const RoiState& s, int height) { return height >= 1 && height <= s.sensorRows; }

}  // namespace

int adjustRoi(RoiState& s, int operation, int input, int32_t& output) {
  switch (operation) {
  case 0:    // SetRoiForFps(fps): the tallest ROI for that rate; out: its height
  case 1:    // GetRoiForFps(fps): the same height, nothing changes
  case 6: {  // SetRoiForFpsCentered(fps): as 0, ROI centred on the imager
    const int32_t h = heightForFps(s, input);
    if (h < 1) return 17;
    if (operation != 1) {
      s.height = h;
      s.offsetY = operation == 6 ? (s.sensorRows - h) / 2 : std::min(s.offsetY, s.sensorRows - h);
      s.rateHz = input;
    }
    output = h;
    return 0;
  }
  case 2:    // SetFpsForRoi(height): sets the ROI height and the fastest rate; out: the rate
  case 3: {  // GetFpsForRoi(height): the fastest rate for that height
    if (!validHeight(s, input)) return 17;
    const int32_t fps = kRowsPerSecond / input;
    if (operation == 2) {
      s.height = input;
      s.offsetY = std::min(s.offsetY, s.sensorRows - input);
      s.rateHz = fps;
    }
    output = fps;
    return 0;
  }
  case 4:  // GetRoiOffsetZero(height): the offset that puts the zero row on top
    if (!validHeight(s, input)) return 17;
    output = std::clamp(s.zeroRow, 0, s.sensorRows - input);
    return 0;
  case 5:  // GetRoiOffsetCentered(height): the offset that centres that height
    if (!validHeight(s, input)) return 17;
    output = (s.sensorRows - input) / 2;
    return 0;
  default:
    return 17;
  }
}

}  // namespace quarn_sim
