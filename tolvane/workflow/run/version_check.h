// Reading a sensor's firmware version again after a completed update, once
// it has rebooted into the new firmware.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "run_waits.h"

namespace tolvane {

// How often the version is read meanwhile.
constexpr std::chrono::milliseconds VERSION_CHECK_INTERVAL = std::chrono::milliseconds(500);

enum class VersionCheckResult {
  Changed,     // the sensor reports another version than before the update
  Unchanged,   // it still reports the old version when the time is up
  Unreadable,  // no read succeeded within the time
};

struct VersionCheck {
  VersionCheckResult result;
  std::optional<std::string> version;  // the version read last, if any
};

using VersionReader = std::function<std::optional<std::string>()>;

// Reads the version every `interval` until it differs from `before` or
// `timeout` has passed. Blocks; runs off the GUI thread. `cancelled` ends
// the wait early (the result then stands as it is at that moment).
VersionCheck checkVersionAfterUpdate(const VersionReader& read,
                                     const std::optional<std::string>& before,
                                     std::chrono::milliseconds timeout = VERSION_CHECK_TIMEOUT,
                                     std::chrono::milliseconds interval = VERSION_CHECK_INTERVAL,
                                     const std::function<bool()>& cancelled = {});

// The warning for a check that did not see a new version, without the
// "WARNING: " that a line puts in front; empty for Changed.
std::string versionWarning(const VersionCheck& check, const std::string& sensorId,
                           std::chrono::milliseconds timeout = VERSION_CHECK_TIMEOUT);

}  // namespace tolvane
