// How the window runs its updates: sensors at once, a canary, a failure
// budget and a target version. Kept per user next to the recent-file history
// as a small JSON file, so the next start of the window runs the same way.
#pragma once

#include <optional>
#include <string>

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
  bool operator==(const RunSettings&) const = default;
};

// "<user data folder>/run-settings.json".
std::string runSettingsPath(const std::string& userDataDir);

// One line saying what is wrong with `settings`, or nothing.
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
