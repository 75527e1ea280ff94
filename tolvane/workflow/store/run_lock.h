// A run's sign of life: a lock on one byte of the store's own database file,
// at 2^40 + the run's number, far beyond the bytes SQLite locks. It is an
// open-file-description lock (F_OFD_SETLK) on a descriptor opened O_CLOEXEC,
// so the kernel drops it with the process however it ends (a crash, SIGKILL,
// a power loss), whatever PID namespace it ran in; no program started by the
// run inherits it; there is no side file a cleanup job could delete; and
// every path to the file, through a link too, reaches the same lock.
//
// A process has one descriptor per database file, shared by its stores, and
// closes it only once none of them uses the file: closing any descriptor of
// a file drops every POSIX lock the process holds on it, SQLite's included.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace tolvane {

class RunLocks {
 public:
  // The locks of the database file at `path` (resolved, no link), or null
  // and `error` saying why.
  static std::shared_ptr<RunLocks> forFile(const std::string& path, std::string& error);
  ~RunLocks();
  RunLocks(const RunLocks&) = delete;
  RunLocks& operator=(const RunLocks&) = delete;

  // Locks run `run`'s byte for this process; an error line, or nothing.
  std::optional<std::string> take(std::int64_t run);
  void drop(std::int64_t run);
  // Whether run `run` holds its lock, in this process or another. A lock
  // that cannot be asked about is taken as held: no sensor is flashed on a guess.
  bool held(std::int64_t run);

  // The byte of run `run`.
  static off_t offset(std::int64_t run);

  // Runs begun by an earlier Tolvane held a lock file "<dir>/<token>.lock"
  // with flock(); such a run is live while its file is locked.
  static bool legacyHeld(const std::string& dir, const std::string& token);

 private:
  RunLocks(int fd, dev_t dev, ino_t ino) : m_fd(fd), m_dev(dev), m_ino(ino) {}
  const int m_fd;
  const dev_t m_dev;
  const ino_t m_ino;
  std::mutex m_mutex;
  std::set<std::int64_t> m_own;  // the runs this process holds
};

}  // namespace tolvane
