// How a run goes: sensors at once, a canary, a failure budget, a target
// version, older firmware allowed, and its waits. One value that travels
// whole from the command line or the window's dialog to the engine, the
// report and the store, checked by one rule. The window keeps the first
// four per user next to the recent-file list as a small JSON file.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "run_waits.h"

namespace tolvane {

constexpr int MAX_PARALLEL = 64;
// Bounds of the canary and the failure budget: far beyond any fleet.
constexpr int MAX_RUN_COUNT = 100000;
constexpr std::size_t MAX_TARGET_VERSION = 64;

struct RunSettings {
  int parallel = 1;      // sensors updated at once, 1 to MAX_PARALLEL
  int canary = 0;        // 0: none
  int maxFailures = 0;   // 0: no budget
  std::string targetVersion;  // empty: none
  // Lets a sensor go to an older version than it runs. Never saved: it is
  // asked for one run at a time.
  bool allowOlder = false;
  // Flashes a sensor that already runs the file's version. Never saved.
  bool allowReinstall = false;
  // The waits: the command line sets them, tests shorten them; never saved.
  std::chrono::milliseconds startRetryWait = START_RETRY_WAIT;
  double pollIntervalSec = UPDATE_POLL_INTERVAL_SEC;
  std::chrono::steady_clock::duration stallLimit = UPDATE_STALL_LIMIT;
  std::chrono::milliseconds versionCheckTimeout = VERSION_CHECK_TIMEOUT;

  std::optional<std::string> target() const {
    return targetVersion.empty() ? std::nullopt : std::optional<std::string>(targetVersion);
  }
  bool operator==(const RunSettings&) const = default;
};

// Bounds of the waits a person may set.
constexpr double MIN_POLL_INTERVAL_SEC = 0.3;
constexpr double MAX_POLL_INTERVAL_SEC = 60.0;
constexpr std::chrono::seconds MAX_RUN_WAIT{86400};

// "<user data folder>/run-settings.json".
std::string runSettingsPath(const std::string& userDataDir);

// One line saying what is wrong with `settings`, or nothing: the same limits
// for the command line and the window.
std::optional<std::string> runSettingsFault(const RunSettings& settings);

struct RunSettingsRead {
  RunSettings settings;  // the defaults when `error` is set
  std::string error;     // the file exists but cannot be used
};
// A missing file gives the defaults without an error.
RunSettingsRead readRunSettings(const std::string& path);
// Written whole or not at all. No value on success, else one line.
std::optional<std::string> writeRunSettings(const std::string& path, const RunSettings& settings);

// What the status bar adds while a run goes, e.g. "4 at once, canary 1,
// failure budget 2, target 2.5.0"; empty for the defaults.
std::string runSettingsText(const RunSettings& settings);

}  // namespace tolvane
