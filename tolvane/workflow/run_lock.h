// A run's sign of life: a lock file of its own, held with flock() for as long
// as the run lives. The kernel drops the lock with the process however it
// ends (a crash, SIGKILL, a power loss), whatever PID namespace it ran in, so
// a run whose lock can be taken is no longer running. Never a lock on the
// database file itself, which SQLite's own closing would drop.
#pragma once

#include <memory>
#include <optional>
#include <string>

namespace tolvane {

class RunLock {
 public:
  // Creates "<dir>/<token>.lock" (with `dir`) and locks it; `error` says why not.
  static std::unique_ptr<RunLock> take(const std::string& dir, const std::string& token,
                                       std::string& error);
  // Unlocks and removes the file.
  ~RunLock();
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;

  const std::string& token() const { return m_token; }

  // Whether the run whose lock is "<dir>/<token>.lock" still holds it. A
  // missing file, or one whose lock can be taken, is a run that is gone.
  static bool held(const std::string& dir, const std::string& token);
  // A new token no other run will pick.
  static std::string newToken();

 private:
  RunLock(std::string path, std::string token, int fd);
  std::string m_path;
  std::string m_token;
  int m_fd = -1;
};

}  // namespace tolvane
