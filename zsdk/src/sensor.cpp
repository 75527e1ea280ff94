// Sensor handle: identity, connection, typed registers.
#include "sensor_impl.h"
#include "zsdk/sensor.h"

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "log_text.h"
#include "quarn_library.h"
#include "zsdk/log.h"
#include "zsdk/param_names.h"
#include "zsdk/registry.h"

namespace zsdk {

namespace {

// "<what> '<name>'", the register name escaped for the log line.
std::string quoted(std::string_view what, const std::string& name) {
  return std::string(what) + " '" + detail::logText(name) + "'";
}

// Names go to the library as C texts, so one holding a NUL would reach it cut
// short while the cache checks below compare the whole name: refused, with
// nothing called. `operation` is e.g. "set int parameter".
bool refusedName(std::string_view operation, const std::string& name) {
  if (name.find('\0') == std::string::npos) return false;
  log(quoted("Refused to " + std::string(operation), name) + ": the name holds a NUL byte");
  return true;
}

// A text result points into the library's storage: copy it at once.
std::string copyText(const char* text) { return text != nullptr ? std::string(text) : std::string(); }

}  // namespace

Sensor::Impl::Impl(std::string idBytes)
    : _idBStr(std::move(idBytes)), _idStr(decodeIdText(*_idBStr)) {}

Sensor::Sensor() : m_impl(std::make_unique<Impl>()) {}

Sensor::Sensor(std::string idBytes) : m_impl(std::make_unique<Impl>(std::move(idBytes))) {}

// A shared handle is held by each of its polling threads, so by now they have
// all let it go and this only waits for the latest one to finish ending. The
// threads of a handle that is not shared-owned do not hold it: every one of
// them is stopped and joined here rather than left polling a destroyed handle.
Sensor::~Sensor() {
  std::vector<std::shared_ptr<PeriodicThread>> threads;
  if (auto latest = m_impl->m_firmwareProgressThread.load()) threads.push_back(std::move(latest));
  // A listener may start another update while we wait, hence the loop.
  for (;;) {
    {
      std::lock_guard lock(m_impl->m_unheldPollThreadsMutex);
      auto& unheld = m_impl->m_unheldPollThreads;
      threads.insert(threads.end(), unheld.begin(), unheld.end());
      unheld.clear();
    }
    if (threads.empty()) break;
    for (const auto& thread : threads) thread->stop();  // all at once: none waits a period
    for (const auto& thread : threads) thread->join();
    threads.clear();
  }
}

std::optional<double> Sensor::gain() const {
  const std::optional<float> value = m_impl->m_gain.load();
  if (!value) return std::nullopt;
  return static_cast<double>(*value);
}

const std::string& Sensor::id() const {
  // Never destroyed: a polling thread may still ask during process exit.
  static const auto* unnamed = new std::string;
  return m_impl->_idStr ? *m_impl->_idStr : *unnamed;
}

const std::optional<std::string>& Sensor::idBytes() const { return m_impl->_idBStr; }

const std::string& Sensor::ipAddress() const { return m_impl->_ipAddress; }

std::optional<std::int32_t> Sensor::width() const { return m_impl->m_width.load(); }

std::optional<std::int32_t> Sensor::height() const { return m_impl->m_height.load(); }

int Sensor::maxDscPointCount() const { return m_impl->m_maxDscPointCount.load(); }

void Sensor::Impl::refreshWidth(Sensor& self) {
  m_width.store(self.getIntParameter(ParamNames::Width));
}

void Sensor::Impl::refreshHeight(Sensor& self) {
  m_height.store(self.getIntParameter(ParamNames::Height));
}

void Sensor::Impl::refreshGain(Sensor& self) {
  const std::optional<double> value = self.getFloatParameter(ParamNames::Gain);
  // The register is a float32; the double only widens it back.
  m_gain.store(value ? std::optional<float>(static_cast<float>(*value)) : std::nullopt);
}

bool Sensor::connect() {
  std::uint8_t address[4] = {};
  if (ZSDK_CALL(Connect, m_impl->idArg(), address) != SUCCESS) {
    log("Failed to connect sensor");
    return false;
  }
  m_impl->refreshWidth(*this);
  m_impl->refreshHeight(*this);
  m_impl->refreshGain(*this);
  return true;
}

bool Sensor::isConnected() {
  if (ZSDK_CALL(IsConnected, m_impl->idArg()) != SUCCESS) {
    log("Failed to get sensor connection status");
    return false;
  }
  return true;
}

std::string Sensor::getSerialNumber() {
  std::optional<std::string> serial = getStringParameter(ParamNames::DeviceSerialNumber);
  if (!serial || serial->empty()) {
    log("Failed to get sensor serial number");
    return {};
  }
  return std::move(*serial);
}

std::optional<std::string> Sensor::getDeviceVersion() {
  const char* version = nullptr;
  if (ZSDK_CALL(GetDeviceVersion, m_impl->idArg(), &version) != SUCCESS) {
    log("Failed to get device version");
    return std::nullopt;
  }
  return copyText(version);
}

bool Sensor::reboot() {
  (void)ZSDK_CALL(Reboot, m_impl->idArg());
  return true;
}

bool Sensor::convertPixelsToMillimeters(double x_value, double z_value) {
  // The library may overwrite both cells; nothing is read back from them.
  float x = static_cast<float>(x_value);
  float z = static_cast<float>(z_value);
  if (ZSDK_CALL(ConvertPixelsToMicrometers, m_impl->idArg(), &x, &z) != SUCCESS) {
    log("Failed to convert pixels to millimeters");
    return false;
  }
  return true;
}

std::optional<PixelsInMicrometers> Sensor::pixelsToMicrometers(double x_value, double z_value) {
  float x = static_cast<float>(x_value);
  float z = static_cast<float>(z_value);
  if (ZSDK_CALL(ConvertPixelsToMicrometers, m_impl->idArg(), &x, &z) != SUCCESS) {
    log("Failed to convert pixels to micrometers");
    return std::nullopt;
  }
  return PixelsInMicrometers{static_cast<double>(x), static_cast<double>(z)};
}

bool Sensor::setLineSortingOrder(int order) {
  if (ZSDK_CALL(SetLineSortingOrder, m_impl->idArg(), order) != SUCCESS) {
    log("Failed to set line sorting order");
    return false;
  }
  return true;
}

// ---- typed setters

bool Sensor::setStringParameter(const std::string& param_name, const std::string& value) {
  if (refusedName("set string parameter", param_name)) return false;
  if (ZSDK_CALL(SetStringParameter, m_impl->idArg(), param_name.c_str(), value.c_str()) !=
      SUCCESS) {
    log(quoted("Failed to set string parameter", param_name));
    return false;
  }
  return true;
}

bool Sensor::setIntParameter(const std::string& param_name, std::int32_t value) {
  if (refusedName("set int parameter", param_name)) return false;
  if (ZSDK_CALL(SetIntParameter, m_impl->idArg(), param_name.c_str(), static_cast<int>(value)) !=
      SUCCESS) {
    log(quoted("Failed to set int parameter", param_name));
    return false;
  }
  // An offset moves the window on its axis, so the size is re-read with it.
  if (param_name == ParamNames::Width || param_name == ParamNames::OffsetX) {
    m_impl->refreshWidth(*this);
  } else if (param_name == ParamNames::Height || param_name == ParamNames::OffsetY) {
    m_impl->refreshHeight(*this);
  }
  return true;
}

bool Sensor::setFloatParameter(const std::string& param_name, double value) {
  if (refusedName("set float parameter", param_name)) return false;
  if (ZSDK_CALL(SetFloatParameter, m_impl->idArg(), param_name.c_str(),
                static_cast<float>(value)) != SUCCESS) {
    log(quoted("Failed to set float parameter", param_name));
    return false;
  }
  if (param_name == ParamNames::Gain) m_impl->refreshGain(*this);
  return true;
}

bool Sensor::setDoubleParameter(const std::string& param_name, double value) {
  if (refusedName("set double parameter", param_name)) return false;
  if (ZSDK_CALL(SetDoubleParameter, m_impl->idArg(), param_name.c_str(), value) != SUCCESS) {
    log(quoted("Failed to set double parameter", param_name));
    return false;
  }
  return true;
}

// ---- typed getters (every cell starts at zero)

std::optional<std::string> Sensor::getStringParameter(const std::string& param_name) {
  if (refusedName("get string parameter", param_name)) return std::nullopt;
  const char* text = nullptr;
  if (ZSDK_CALL(GetStringParameter, m_impl->idArg(), param_name.c_str(), &text) != SUCCESS) {
    log(quoted("Failed to get string parameter", param_name));
    return std::nullopt;
  }
  return copyText(text);
}

std::optional<std::int32_t> Sensor::getIntParameter(const std::string& param_name) {
  if (refusedName("get int parameter", param_name)) return std::nullopt;
  std::int32_t value = 0;
  if (ZSDK_CALL(GetIntParameter, m_impl->idArg(), param_name.c_str(), &value) != SUCCESS) {
    log(quoted("Failed to get int parameter", param_name));
    return std::nullopt;
  }
  return value;
}

std::optional<double> Sensor::getFloatParameter(const std::string& param_name) {
  if (refusedName("get float parameter", param_name)) return std::nullopt;
  float value = 0.0f;
  if (ZSDK_CALL(GetFloatParameter, m_impl->idArg(), param_name.c_str(), &value) != SUCCESS) {
    log(quoted("Failed to get float parameter", param_name));
    return std::nullopt;
  }
  return static_cast<double>(value);
}

std::optional<double> Sensor::getDoubleParameter(const std::string& param_name) {
  if (refusedName("get double parameter", param_name)) return std::nullopt;
  double value = 0.0;
  if (ZSDK_CALL(GetDoubleParameter, m_impl->idArg(), param_name.c_str(), &value) != SUCCESS) {
    log(quoted("Failed to get double parameter", param_name));
    return std::nullopt;
  }
  return value;
}

}  // namespace zsdk
