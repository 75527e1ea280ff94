// Measurement streaming: grabbing, the user callback slots, and the proxies
// that turn the library's C deliveries into the binding's records.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "format_line.h"
#include "quarn_library.h"
#include "streaming_proxies.h"
#include "zsdk/log.h"
#include "zsdk/param_names.h"
#include "zsdk/registry.h"
#include "sensor_impl.h"
#include "zsdk/sensor.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zsdk {

namespace {

using detail::formatLine;
using detail::logOnce;
using detail::rearm;
using detail::userCallbacks;

constexpr std::int32_t kFlushQueueValue = 3000;

// Drop and failure lines: each kind logs once, and again only after a
// delivery of that kind succeeded.
std::atomic<bool> g_unknownIdLogged{false};
std::atomic<bool> g_rawFailureLogged{false};
std::atomic<bool> g_lineFailureLogged{false};
std::atomic<bool> g_lineMalformedLogged{false};
std::atomic<bool> g_profileFailureLogged{false};
std::atomic<bool> g_profileMalformedLogged{false};

// Logs an exception that ended one delivery. Never throws itself: it runs in
// the proxies' last-resort handlers.
void reportFailure(std::atomic<bool>& logged, const char* what, std::exception_ptr error) noexcept {
  try {
    std::string reason = "unknown exception";
    try {
      std::rethrow_exception(std::move(error));
    } catch (const std::exception& e) {
      reason = e.what();
    } catch (...) {
    }
    logOnce(logged, [&] { return formatLine("%s delivery failed: %s", what, reason.c_str()); });
  } catch (...) {
    // Nothing left to report with; the delivery is dropped either way.
  }
}

// The ID text handed to line and profile callbacks: the registry's text for
// these bytes, which differs from the bytes for more than invalid UTF-8 (a
// backslash is escaped too). Kept per delivery thread with the bytes it came
// from, so a thread that keeps delivering one sensor's data decodes only
// when the ID changes.
std::string_view idTextOf(const char* id) {
  if (id == nullptr) return {};
  const std::string_view bytes(id);
  struct Decoded {
    bool valid = false;
    std::string bytes;
    std::string text;
  };
  thread_local Decoded last;
  if (!last.valid || last.bytes != bytes) {
    last.valid = false;  // a throw below leaves no stale pair behind
    last.text = decodeIdText(bytes);
    last.bytes.assign(bytes);
    last.valid = true;
  }
  return last.text;
}

// float32 -> float64, exactly: each pair of values loaded on its own and
// converted in one instruction, eight values a step. Written out so that
// every optimisation level gives this loop (-O2 leaves a loop of unknown
// length scalar); converting the upper half of a four-value load instead
// takes a shuffle more, and fewer values a step more loop overhead, each
// measurably slower.
void widen(const float* from, double* to, std::size_t count) noexcept {
  std::size_t i = 0;
#if defined(__SSE2__)
  constexpr std::size_t kStep = 8;
  for (; i + kStep <= count; i += kStep) {
#pragma GCC unroll 4
    for (std::size_t k = 0; k < kStep; k += 2) {
      const __m128i pair = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(from + i + k));
      _mm_storeu_pd(to + i + k, _mm_cvtps_pd(_mm_castsi128_ps(pair)));
    }
  }
#endif
  for (; i < count; ++i) to[i] = from[i];
}

// struct_POINT -> Point with no call and no temporary per point: x and y
// widen together in one instruction, the intensity in a second, the phase is
// a plain move. Written out because GCC -O3 vectorises the plain field copy
// into a shuffle-heavy loop about half as fast as this.
static_assert(offsetof(Point, y) == offsetof(Point, x) + sizeof(double));
void copyPoints(const struct_POINT* from, Point* to, std::size_t count) noexcept {
  for (std::size_t i = 0; i < count; ++i) {
#if defined(__SSE2__)
    const __m128i xy = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(&from[i].x));
    _mm_storeu_pd(&to[i].x, _mm_cvtps_pd(_mm_castsi128_ps(xy)));
#else
    to[i].x = from[i].x;
    to[i].y = from[i].y;
#endif
    to[i].intensity = from[i].intensity;
    to[i].interleavePhase = from[i].interleave_phase;
  }
}

// Per delivery thread, reused: after the longest line or profile no more
// allocation. One object, so one thread-local lookup per delivery.
struct DeliveryBuffers {
  std::vector<double> heights;
  std::vector<double> intensities;
  std::vector<Point> points;
};
DeliveryBuffers& deliveryBuffers() noexcept {
  thread_local DeliveryBuffers buffers;
  return buffers;
}

MeasurementDataHeader headerOf(const struct_HEADER* header) noexcept {
  return header != nullptr ? MeasurementDataHeader(*header) : MeasurementDataHeader();
}

}  // namespace

namespace detail {

UserCallbacks& userCallbacks() {
  static auto* callbacks = new UserCallbacks;
  return *callbacks;
}

// The raw image proxy's work once a user callback is known; a friend of
// Sensor for the per-handle drop flags.
struct RawImageDelivery {
  enum DropKind : unsigned { kNoGeometry = 1u << 0, kSizeMismatch = 1u << 1 };

  template <class MakeMessage>
  static void dropOnce(Sensor& sensor, DropKind kind, MakeMessage&& message) {
    auto& logged = sensor.m_impl->m_rawImageDropsLogged;
    if ((logged.load(std::memory_order_relaxed) & kind) != 0) return;
    if ((logged.fetch_or(kind, std::memory_order_relaxed) & kind) == 0) log(message());
  }

  static void deliver(const RawImageCallback& callback, const char* id, std::uint8_t* image,
                      const std::int32_t* sizeBytes, const struct_HEADER* header) {
    const std::string_view idBytes = id != nullptr ? std::string_view(id) : std::string_view();
    const SensorPtr sensor = sensorList().findByIdBytes(idBytes);
    if (!sensor) {
      logOnce(g_unknownIdLogged, [&] {
        return formatLine("Raw image dropped: no sensor with ID %s in the registry",
                          decodeIdText(idBytes).c_str());
      });
      return;
    }
    const std::optional<std::int32_t> height = sensor->height();
    const std::optional<std::int32_t> width = sensor->width();
    if (!height || !width) {
      dropOnce(*sensor, kNoGeometry, [&] {
        return formatLine("Raw image dropped for sensor %s: image width or height unknown",
                          sensor->id().c_str());
      });
      return;
    }
    const std::int64_t expected = std::int64_t{*height} * std::int64_t{*width};
    const std::int64_t size = sizeBytes != nullptr ? std::int64_t{*sizeBytes} : -1;
    if (*height < 0 || *width < 0 || image == nullptr || size != expected) {
      dropOnce(*sensor, kSizeMismatch, [&] {
        return formatLine("Raw image dropped for sensor %s: %lld bytes do not make %d x %d pixels",
                          sensor->id().c_str(), static_cast<long long>(size), *height, *width);
      });
      return;
    }

    ImageView view(image, static_cast<std::size_t>(*height), static_cast<std::size_t>(*width));
    view = sensor->applySaturationCorrection(view);
    const MeasurementDataHeader record = headerOf(header);
    callback(sensor->id(), view, static_cast<int>(size), record);

    if (sensor->m_impl->m_rawImageDropsLogged.load(std::memory_order_relaxed) != 0) {
      sensor->m_impl->m_rawImageDropsLogged.store(0, std::memory_order_relaxed);
    }
    rearm(g_unknownIdLogged);
  }
};

extern "C" void zsdkRawImageCallbackProxy(const char* id, std::uint8_t* image,
                                          std::int32_t* sizeBytes, struct_HEADER* header) noexcept {
  try {
    const auto callback = userCallbacks()._userRawImageCallback.load();
    if (!callback) return;
    RawImageDelivery::deliver(*callback, id, image, sizeBytes, header);
    rearm(g_rawFailureLogged);
  } catch (...) {
    reportFailure(g_rawFailureLogged, "Raw image", std::current_exception());
  }
}

extern "C" void zsdkLineCallbackProxy(const char* id, std::int32_t layerId, float* heights,
                                      float* intensities, std::int32_t lineLength, double xStep,
                                      struct_HEADER* header) noexcept {
  try {
    const auto callback = userCallbacks()._userLineCallback.load();
    if (!callback) return;
    if (lineLength < 0 || (lineLength > 0 && (heights == nullptr || intensities == nullptr))) {
      logOnce(g_lineMalformedLogged,
              [&] { return formatLine("Line dropped: line length %d without values", lineLength); });
      return;
    }
    auto& buffers = deliveryBuffers();
    const auto count = static_cast<std::size_t>(lineLength);
    buffers.heights.resize(count);
    buffers.intensities.resize(count);
    widen(heights, buffers.heights.data(), count);
    widen(intensities, buffers.intensities.data(), count);

    const MeasurementDataHeader record = headerOf(header);
    (*callback)(idTextOf(id), layerId, std::span<const double>(buffers.heights.data(), count),
                std::span<const double>(buffers.intensities.data(), count), lineLength, xStep,
                record);
    rearm(g_lineMalformedLogged);
    rearm(g_lineFailureLogged);
  } catch (...) {
    reportFailure(g_lineFailureLogged, "Line", std::current_exception());
  }
}

extern "C" void zsdkProfileCallbackProxy(const char* id, struct_POINT* points,
                                         std::int32_t* pointCount, struct_HEADER* header) noexcept {
  try {
    const auto callback = userCallbacks()._userProfileCallback.load();
    if (!callback) return;
    const std::int32_t count = pointCount != nullptr ? *pointCount : 0;
    if (count < 0 || (count > 0 && points == nullptr)) {
      logOnce(g_profileMalformedLogged,
              [&] { return formatLine("Profile dropped: point count %d without points", count); });
      return;
    }
    auto& records = deliveryBuffers().points;
    const auto n = static_cast<std::size_t>(count);
    records.resize(n);
    copyPoints(points, records.data(), n);

    const MeasurementDataHeader record = headerOf(header);
    (*callback)(idTextOf(id), std::span<const Point>(records.data(), n), count, record);
    rearm(g_profileMalformedLogged);
    rearm(g_profileFailureLogged);
  } catch (...) {
    reportFailure(g_profileFailureLogged, "Profile", std::current_exception());
  }
}

}  // namespace detail

// ---- grabbing

bool Sensor::startGrabbing() {
  if (isFlushQueueEnabled()) setIntParameter(ParamNames::FlushQueue, kFlushQueueValue);
  if (ZSDK_CALL(StartGrabbing, m_impl->idArg()) != SUCCESS) {
    log("Failed to get start grabbing");
    return false;
  }
  return true;
}

bool Sensor::stopGrabbing() {
  if (ZSDK_CALL(StopGrabbing, m_impl->idArg()) != SUCCESS) {
    log("Failed to stop grabbing");
    return false;
  }
  if (isFlushQueueEnabled()) setIntParameter(ParamNames::FlushQueue, kFlushQueueValue);
  return true;
}

void Sensor::setFlushQueueEnabled(bool enabled) {
  m_impl->m_flushQueueEnabled.store(enabled, std::memory_order_relaxed);
}

bool Sensor::isFlushQueueEnabled() const {
  return m_impl->m_flushQueueEnabled.load(std::memory_order_relaxed);
}

// ---- proxied callbacks: the module-wide slot changes first, whatever the
// library answers; an unset also stops acquisition before it deregisters.

namespace {

template <class Callback>
std::shared_ptr<const Callback> slotValue(Callback callback) {
  if (!callback) return nullptr;  // an empty function counts as none
  return std::make_shared<const Callback>(std::move(callback));
}

}  // namespace

bool Sensor::setRawImageCallback(RawImageCallback callback) {
  userCallbacks()._userRawImageCallback.store(slotValue(std::move(callback)));
  if (ZSDK_CALL(SetRawImageCallback, m_impl->idArg(), detail::_rawImageCallbackProxy) != SUCCESS) {
    log("Failed to set raw image callback");
    return false;
  }
  return true;
}

bool Sensor::unsetRawImageCallback() {
  userCallbacks()._userRawImageCallback.store(nullptr);
  stopGrabbing();
  if (ZSDK_CALL(SetRawImageCallback, m_impl->idArg(), quarn_raw_image_callback{nullptr}) !=
      SUCCESS) {
    log("Failed to unset raw image callback");
    return false;
  }
  return true;
}

bool Sensor::setLineCallback(int layerId, LineCallback callback) {
  userCallbacks()._userLineCallback.store(slotValue(std::move(callback)));
  if (ZSDK_CALL(SetLineCallback, m_impl->idArg(), layerId, detail::_lineCallbackProxy) != SUCCESS) {
    log("Failed to set line callback");
    return false;
  }
  return true;
}

bool Sensor::unsetLineCallback() {
  userCallbacks()._userLineCallback.store(nullptr);
  stopGrabbing();
  if (ZSDK_CALL(SetLineCallback, m_impl->idArg(), 0, quarn_line_callback{nullptr}) != SUCCESS) {
    log("Failed to unset line callback");
    return false;
  }
  return true;
}

bool Sensor::setProfileCallback(ProfileCallback callback) {
  userCallbacks()._userProfileCallback.store(slotValue(std::move(callback)));
  if (ZSDK_CALL(SetProfileCallback, m_impl->idArg(), detail::_profileCallbackProxy) != SUCCESS) {
    log("Failed to set profile callback");
    return false;
  }
  return true;
}

bool Sensor::unsetProfileCallback() {
  userCallbacks()._userProfileCallback.store(nullptr);
  stopGrabbing();
  if (ZSDK_CALL(SetProfileCallback, m_impl->idArg(), quarn_profile_callback{nullptr}) != SUCCESS) {
    log("Failed to unset profile callback");
    return false;
  }
  return true;
}

// ---- the user's own C callbacks, registered without a proxy

bool Sensor::setFrameGrabbedCallback(FrameGrabbedCallback callback) {
  m_impl->m_frameGrabbedCallback = callback;
  if (ZSDK_CALL(SetFrameGrabbedCallback, m_impl->idArg(), callback) != SUCCESS) {
    log("Failed to set frame grabbed callback");
    return false;
  }
  return true;
}

bool Sensor::setBatchCallback(int layerId, BatchCallback callback) {
  m_impl->m_batchCallback = callback;
  if (ZSDK_CALL(SetBatchCallback, m_impl->idArg(), layerId, callback) != SUCCESS) {
    log("Failed to set batch callback");
    return false;
  }
  return true;
}

}  // namespace zsdk
