// The sensor registry, discovery and the library-level operations.
#include "zsdk/registry.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>

#include "quarn_library.h"
#include "zsdk/log.h"
#include "zsdk/sensor.h"

namespace zsdk {

// ---- SensorRegistry

struct SensorRegistry::Impl {
  mutable std::mutex m_mutex;
  std::vector<SensorPtr> m_handles;
};

SensorRegistry::SensorRegistry() : m_impl(std::make_unique<Impl>()) {}

SensorRegistry::~SensorRegistry() = default;

void SensorRegistry::clear() {
  std::vector<SensorPtr> old;
  {
    std::lock_guard lock(m_impl->m_mutex);
    old.swap(m_impl->m_handles);
  }
  // `old` releases the handles outside the lock: a handle's destructor may run here.
}

bool SensorRegistry::empty() const {
  std::lock_guard lock(m_impl->m_mutex);
  return m_impl->m_handles.empty();
}

std::size_t SensorRegistry::size() const {
  std::lock_guard lock(m_impl->m_mutex);
  return m_impl->m_handles.size();
}

std::vector<SensorPtr> SensorRegistry::handles() const {
  std::lock_guard lock(m_impl->m_mutex);
  return m_impl->m_handles;
}

SensorPtr SensorRegistry::at(std::size_t index) const {
  std::lock_guard lock(m_impl->m_mutex);
  return index < m_impl->m_handles.size() ? m_impl->m_handles[index] : nullptr;
}

SensorPtr SensorRegistry::findByIdText(std::string_view idText) const {
  std::lock_guard lock(m_impl->m_mutex);
  for (const auto& handle : m_impl->m_handles) {
    if (handle->id() == idText) return handle;
  }
  return nullptr;
}

SensorPtr SensorRegistry::findByIdBytes(std::string_view idBytes) const {
  std::lock_guard lock(m_impl->m_mutex);
  for (const auto& handle : m_impl->m_handles) {
    if (handle->idBytes() && *handle->idBytes() == idBytes) return handle;
  }
  return nullptr;
}

void SensorRegistry::replace(std::vector<SensorPtr> handles) {
  {
    std::lock_guard lock(m_impl->m_mutex);
    m_impl->m_handles.swap(handles);
  }
  // `handles` now holds the previous contents, released outside the lock.
}

// ---- module operations

namespace {

// An `_Open` may free the ID array that an earlier one handed out, so each
// discovery holds this from its `_Open` until it has copied the IDs.
std::mutex& discoveryMutex() {
  // Never destroyed: discovery may run on another thread while the process exits.
  static auto* mutex = new std::mutex;
  return *mutex;
}

}  // namespace

SensorRegistry& sensorList() {
  // Never destroyed: library threads may look handles up during exit.
  static auto* registry = new SensorRegistry;
  return *registry;
}

namespace {
std::atomic<int> g_lastDiscoveryStatus{SUCCESS};
}

int lastDiscoveryStatus() { return g_lastDiscoveryStatus.load(); }

std::optional<std::vector<SensorPtr>> discover(int expectedSensorCount, int timeoutMsec,
                                               bool quarnApiLoggingEnabled) {
  initialize();
  if (zsdk_lib() == nullptr) {
    log("Missing shared library " + library_name());
    return std::nullopt;
  }

  std::lock_guard lock(discoveryMutex());
  std::int32_t count = expectedSensorCount;
  char** idArray = nullptr;
  const int status = ZSDK_CALL(Open, &count, &idArray, timeoutMsec);
  g_lastDiscoveryStatus.store(status);
  // The library's own logging is switched whatever the open gave.
  setQuarnApiLoggingEnabled(quarnApiLoggingEnabled);
  if (status != SUCCESS) {
    log("Failed to open ZSDK");
    return std::vector<SensorPtr>{};
  }

  std::vector<SensorPtr> found;
  if (idArray != nullptr && count > 0) {
    found.reserve(static_cast<std::size_t>(count));
    for (std::int32_t i = 0; i < count; ++i) {
      found.push_back(std::make_shared<Sensor>(idArray[i] != nullptr ? std::string(idArray[i])
                                                                      : std::string()));
    }
  }
  // The library's ID array is neither kept nor released: the handles own copies.
  sensorList().replace(found);
  return found;
}

SensorPtr findSensorByIdStr(std::string_view sensorIdStr) {
  return sensorList().findByIdText(sensorIdStr);
}

std::optional<std::string> getSensorId(int index) {
  const char* text = nullptr;
  if (ZSDK_CALL(GetCameraID, index, &text) != SUCCESS) {
    log("Failed to get sensor ID");
    return std::nullopt;
  }
  return decodeIdText(text != nullptr ? std::string_view(text) : std::string_view());
}

bool setQuarnApiLoggingEnabled(bool enabled) {
  return ZSDK_CALL(SetQuarnApiLoggingEnabled, enabled ? 1 : 0) != SUCCESS;
}

void close() {
  initialize();
  if (zsdk_lib() == nullptr) return;
  (void)ZSDK_CALL(Close);
}

// ---- ID text

namespace {

// Length of the well-formed UTF-8 sequence at the start of `s`, or 0 when the
// first byte does not begin one (overlong forms, surrogates and code points
// above U+10FFFF are not well-formed).
std::size_t utf8SequenceLength(std::string_view s) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(0);
  if (b0 < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    if (b0 == 0xE0) low = 0xA0;   // overlong
    if (b0 == 0xED) high = 0x9F;  // surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    if (b0 == 0xF0) low = 0x90;   // overlong
    if (b0 == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  if (s.size() < length) return 0;
  if (byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

}  // namespace

std::string decodeIdText(std::string_view idBytes) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(idBytes.size());
  while (!idBytes.empty()) {
    const std::size_t length = utf8SequenceLength(idBytes);
    if (length == 0) {
      const auto b = static_cast<unsigned char>(idBytes.front());
      text += "\\x";
      text += kHex[b >> 4];
      text += kHex[b & 0x0F];
      idBytes.remove_prefix(1);
    } else if (idBytes.front() == '\\') {
      // Escaped too, or the text "\xFF" would name the byte ff as well.
      text += "\\\\";
      idBytes.remove_prefix(1);
    } else {
      text.append(idBytes.substr(0, length));
      idBytes.remove_prefix(length);
    }
  }
  return text;
}

}  // namespace zsdk
