// The module-wide sensor registry and the library-level operations.
#pragma once

#include "zsdk/export.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zsdk {

class Sensor;
using SensorPtr = std::shared_ptr<Sensor>;

// The handles found by the latest successful discovery, in the library's
// order. One object for the process (sensorList()); discovery empties and
// refills it in place. Every operation is safe from any thread, the library's
// callback threads included; readers get copies of the handle pointers.
class ZSDK_EXPORT SensorRegistry {
 public:
  SensorRegistry();
  ~SensorRegistry();
  SensorRegistry(const SensorRegistry&) = delete;
  SensorRegistry& operator=(const SensorRegistry&) = delete;

  // Empties it; the handles are released outside the registry's lock.
  void clear();
  bool empty() const;
  std::size_t size() const;
  std::vector<SensorPtr> handles() const;  // a snapshot, in registry order
  SensorPtr at(std::size_t index) const;   // null when out of range
  // First handle whose ID text equals `idText` exactly; null when none.
  SensorPtr findByIdText(std::string_view idText) const;
  // First handle whose ID bytes equal `idBytes` exactly; null when none.
  SensorPtr findByIdBytes(std::string_view idBytes) const;
  // Puts `handles` in place of the contents; the old handles are released
  // outside the registry's lock.
  void replace(std::vector<SensorPtr> handles);

 private:
  struct Impl;
  const std::unique_ptr<Impl> m_impl;
};

// Loads the sensor library once (later calls do nothing) and writes its load
// line. Every function below calls it first, so explicit use is optional; the
// program calls it before it writes anything else.
ZSDK_EXPORT void initialize();

// File name of the sensor library on this platform ("libquarn.so" on Linux).
ZSDK_EXPORT const std::string& library_name();
// The loaded library (dlopen handle), or null when loading failed.
ZSDK_EXPORT void* zsdk_lib();
// The registry: one object for the process, never destroyed.
ZSDK_EXPORT SensorRegistry& sensorList();

// Opens the library and rebuilds the registry. No value without a loaded
// library; an empty sequence when the library's open fails (the registry is
// left as it was); otherwise a snapshot of the rebuilt registry. Calls from
// several threads run one at a time.
ZSDK_EXPORT std::optional<std::vector<SensorPtr>> discover(int expectedSensorCount = 0,
                                               int timeoutMsec = 20000,
                                               bool quarnApiLoggingEnabled = false);
// The status of the library's open in the latest discover (SUCCESS before
// the first), so a caller can tell a network that the library could not
// open from one without sensors.
ZSDK_EXPORT int lastDiscoveryStatus();
// The status the sensor library returned to this thread's latest call into
// it (SUCCESS before the first), so that a caller that got a failure value
// can tell why.
ZSDK_EXPORT int lastCallStatus();
// First registry handle whose ID text equals `sensorIdStr` exactly, or null.
ZSDK_EXPORT SensorPtr findSensorByIdStr(std::string_view sensorIdStr);
// The library's ID text at `index`; no value when the library refuses.
ZSDK_EXPORT std::optional<std::string> getSensorId(int index);
// Switches the library's own standard-output logging. True when the library
// reported a failure (no caller reads it).
ZSDK_EXPORT bool setQuarnApiLoggingEnabled(bool enabled = true);
// Closes the library for use (the simulator also stops every sensor's
// acquisition); does nothing when it is not loaded. Handles stay valid.
ZSDK_EXPORT void close();

// Stops every progress-polling thread of every handle and waits until each
// has ended; their listeners get no further call. For a program that must
// end before its updates do (an interpreter that goes away at exit). Must
// not be called from a listener.
ZSDK_EXPORT void stopProgressPolling();

// The UTF-8 text form of a sensor ID. Valid UTF-8 stays as it is, except that
// a backslash becomes "\\"; each byte that is not part of valid UTF-8 becomes
// "\xNN" (two upper-case hex digits). So every ID gets a valid UTF-8 text,
// two different IDs never get the same one, and the bytes themselves still go
// to the library unchanged.
ZSDK_EXPORT std::string decodeIdText(std::string_view idBytes);

}  // namespace zsdk
