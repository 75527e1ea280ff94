// Records copied from the library's C structures, and ROI operation names.
#include <array>
#include <cstdio>

#include "zsdk/dsc.h"
#include "zsdk/measurement.h"

namespace zsdk {

// Copies field by field, and several names change on the way: input_state_bitfield becomes
// inputState, and pulse_width_usec becomes pulseWidth.
MeasurementDataHeader::MeasurementDataHeader(const struct_HEADER& header) noexcept
    : enabledFields(header.enabled_fields),
      receptionQueueSize(header.reception_queue_size),
      timingInfo(header.timing_info),
      pointCloudIndex(header.point_cloud_index),
      inputState(header.input_state_bitfield),
      pulseWidth(header.pulse_width_usec),
      mdLocation(header.md_location) {}

Point::Point(const struct_POINT& point) noexcept
    : x(point.x), y(point.y), intensity(point.intensity), interleavePhase(point.interleave_phase) {}

DynSensorControlPoint::DynSensorControlPoint(const struct_DynSensorControlPoint& point) noexcept
    : mdLocation(point.md_location),
      roiHeight(point.roi_height),
      roiYOffset(point.roi_y_offset),
      pulseWidthUsec(point.pulse_width_usec),
      peakIntensityThreshold(point.peak_intensity_threshold) {}

struct_DynSensorControlPoint DynSensorControlPoint::toCStruct() const noexcept {
  // Value-initialised, so any member of the C structure not set below starts at zero.
  struct_DynSensorControlPoint point{};
  point.md_location = mdLocation;
  point.roi_height = roiHeight;
  point.roi_y_offset = roiYOffset;
  // Explicitly converted to float for the C field.
  point.pulse_width_usec = static_cast<float>(pulseWidthUsec);
  point.peak_intensity_threshold = peakIntensityThreshold;
  return point;
}

const char* roiOperationName(RoiOperation operation) {
  // Indexed by the enumeration's integer value, so this order must follow RoiOperation's: code 2
  // yields "SetFpsForRoi".
  static constexpr std::array<const char*, 7> kNames = {
      "SetRoiForFps",     "GetRoiForFps",         "SetFpsForRoi",         "GetFpsForRoi",
      "GetRoiOffsetZero", "GetRoiOffsetCentered", "SetRoiForFpsCentered",
  };
  const int code = static_cast<int>(operation);
  // Negative codes, and codes of 7 or more, fall through to the numeric text.
  if (code >= 0 && code < static_cast<int>(kNames.size())) return kNames[static_cast<std::size_t>(code)];
  // A code the enumeration does not name: print the code itself.
  thread_local char text[16];
  // The buffer is thread_local, so the returned pointer stays valid until this thread's next
  // unnamed code; 16 bytes hold any int with its sign, and code 9 yields "9".
  std::snprintf(text, sizeof text, "%d", code);
  return text;
}

}  // namespace zsdk
