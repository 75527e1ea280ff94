/*
 * Polls a sensor's version until it differs from the one before the update, a deadline passes or
 * the caller cancels, and turns a check that saw no new version into a warning line.
 */
#include "version_check.h"

#include <thread>

namespace tolvane {

VersionCheck checkVersionAfterUpdate(const VersionReader& read,
                                     const std::optional<std::string>& before,
                                     std::chrono::milliseconds timeout,
                                     std::chrono::milliseconds interval,
                                     const std::function<bool()>& cancelled) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Starts as Unreadable; the first successful read makes it Unchanged, and it stays so even if
  // later reads fail, with version holding the last value read.
  VersionCheck check{VersionCheckResult::Unreadable, std::nullopt};
  for (;;) {
    if (auto version = read()) {
      check.version = std::move(version);
      // With no version known before the update, any successful read counts as Changed.
      if (check.version != before) {
        check.result = VersionCheckResult::Changed;
        return check;
      }
      check.result = VersionCheckResult::Unchanged;
    }
    // Returns rather than sleep past the deadline; a read always comes first, so even a zero
    // timeout reads once.
    if (std::chrono::steady_clock::now() + interval > deadline) return check;
    if (cancelled && cancelled()) return check;
    std::this_thread::sleep_for(interval);
  }
}

std::string versionWarning(const VersionCheck& check, const std::string& sensorId,
                           std::chrono::milliseconds timeout) {
  // Truncated, so a 1500 ms timeout is said as 1 s.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout).count();
  switch (check.result) {
    case VersionCheckResult::Unchanged:
      return "firmware version of sensor " + sensorId +
             " did not change after the update (still " + check.version.value_or("") + ")";
    case VersionCheckResult::Unreadable:
      return "firmware version of sensor " + sensorId + " could not be read within " +
             std::to_string(seconds) + " s after the update";
    case VersionCheckResult::Changed:
      break;
  }
  return {};
}

}  // namespace tolvane
