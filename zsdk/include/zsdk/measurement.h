// Records and views handed to the user's measurement callbacks.
#pragma once

#include "zsdk/export.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "quarn_api.h"

namespace zsdk {

// Copy of the library's struct_HEADER; stays valid after the callback returns.
struct ZSDK_EXPORT MeasurementDataHeader {
  std::uint64_t enabledFields = 0;
  std::uint32_t receptionQueueSize = 0;
  union_TimingInfo timingInfo{};  // both readings, as the library filled them
  std::uint32_t pointCloudIndex = 0;
  std::uint8_t inputState = 0;
  double pulseWidth = 0.0;  // the float32 value of pulse_width_usec
  std::int32_t mdLocation = 0;

  MeasurementDataHeader() = default;  // every field 0
  // Copies every member of the library's header.
  explicit MeasurementDataHeader(const struct_HEADER& header) noexcept;
};

// Copy of one struct_POINT: the float32 values widened, the phase as it is.
struct ZSDK_EXPORT Point {
  double x = 0;
  double y = 0;
  double intensity = 0.0;
  std::int32_t interleavePhase = 0;

  Point() = default;  // every field 0
  explicit Point(const struct_POINT& point) noexcept;
};

// Non-owning view of an 8-bit image stored row after row: `height` rows of
// `width` pixels. It never copies; the bytes belong to whoever delivered them.
class ImageView {
 public:
  ImageView() = default;
  ImageView(std::uint8_t* data, std::size_t height, std::size_t width) noexcept
      : m_data(data), m_height(height), m_width(width) {}

  std::uint8_t* data() const noexcept { return m_data; }
  std::size_t height() const noexcept { return m_height; }
  std::size_t width() const noexcept { return m_width; }
  std::size_t size() const noexcept { return m_height * m_width; }
  std::span<std::uint8_t> row(std::size_t r) const noexcept {
    return {m_data + r * m_width, m_width};
  }
  std::uint8_t& operator()(std::size_t r, std::size_t c) const noexcept {
    return m_data[r * m_width + c];
  }
  std::span<std::uint8_t> pixels() const noexcept { return {m_data, size()}; }

 private:
  std::uint8_t* m_data = nullptr;
  std::size_t m_height = 0;
  std::size_t m_width = 0;
};

// User callbacks, one of each kind for the whole binding (Sensor::set...Callback).
// They run on the sensor library's delivery thread of the sensor that
// delivers, one delivery at a time per sensor, never on the thread that set
// them. The id, image and sequences are valid only for the duration of the
// call (copy what you keep); the image views the library's own bytes, already
// saturation-corrected in place when the correction is on; the header is a
// copy. Exceptions thrown by a callback end that one delivery (one line per
// kind until a delivery succeeds again) and never reach the library. Do not
// stop or unset another sensor from a callback while that sensor's callback
// stops this one.
using RawImageCallback = std::function<void(std::string_view sensorId, ImageView image,
                                            int sizeBytes, const MeasurementDataHeader& header)>;
using LineCallback =
    std::function<void(std::string_view sensorId, int layerId, std::span<const double> heights,
                       std::span<const double> intensities, int lineLength, double xStep,
                       const MeasurementDataHeader& header)>;
using ProfileCallback = std::function<void(std::string_view sensorId, std::span<const Point> points,
                                           int pointCount, const MeasurementDataHeader& header)>;

// Handed to the library as they are, with no proxy in between.
using FrameGrabbedCallback = quarn_frame_grabbed_callback;
using BatchCallback = quarn_batch_callback;

}  // namespace zsdk
