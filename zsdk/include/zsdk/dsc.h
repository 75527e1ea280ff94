// Dynamic sensor control points and ROI operations.
#pragma once

#include "zsdk/export.h"

#include <cstdint>

#include "quarn_api.h"

namespace zsdk {

// One dynamic sensor control point, as Sensor::dynamicSensorControlParameters
// gives them and setDynamicSensorControlParameters takes them. A plain value:
// what the fields mean is the sensor's.
struct ZSDK_EXPORT DynSensorControlPoint {
  std::uint32_t mdLocation = 0;
  std::uint32_t roiHeight = 0;
  std::uint32_t roiYOffset = 0;
  double pulseWidthUsec = 0.0;  // float32 in the C structure
  std::uint32_t peakIntensityThreshold = 0;

  DynSensorControlPoint() = default;
  // Copies every member of the library's structure.
  explicit DynSensorControlPoint(const struct_DynSensorControlPoint& point) noexcept;
  // The library's structure, every field copied back (pulseWidthUsec as float32).
  struct_DynSensorControlPoint toCStruct() const noexcept;
};

// The operations of Sensor::adjustRoiAndFps. Unscoped on purpose: members
// compare equal to their codes, which go to the library as they are.
enum RoiOperation : int {
  SetRoiForFps = 0,
  GetRoiForFps = 1,
  SetFpsForRoi = 2,
  GetFpsForRoi = 3,
  GetRoiOffsetZero = 4,
  GetRoiOffsetCentered = 5,
  SetRoiForFpsCentered = 6,
};

// "SetFpsForRoi" for SetFpsForRoi; the code as text for an unnamed value.
ZSDK_EXPORT const char* roiOperationName(RoiOperation operation);

}  // namespace zsdk
