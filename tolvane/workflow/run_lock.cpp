#include "workflow/run_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace tolvane {

namespace {

std::string lockPath(const std::string& dir, const std::string& token) {
  return dir + "/" + token + ".lock";
}

// A token names a file in the lock folder: nothing but hex digits.
bool plainToken(const std::string& token) {
  return !token.empty() && token.find_first_not_of("0123456789abcdef") == std::string::npos;
}

int flockRetrying(int fd, int operation) {
  int rc;
  do {
    rc = ::flock(fd, operation);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

}  // namespace

RunLock::RunLock(std::string path, std::string token, int fd)
    : m_path(std::move(path)), m_token(std::move(token)), m_fd(fd) {}

RunLock::~RunLock() {
  // Removed while still locked, so no one finds a stale file of a live run.
  ::unlink(m_path.c_str());
  ::close(m_fd);
}

std::unique_ptr<RunLock> RunLock::take(const std::string& dir, const std::string& token,
                                       std::string& error) {
  if (!plainToken(token)) {
    error = "not a run lock token: " + token;
    return nullptr;
  }
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    error = "cannot create the lock folder " + dir + ": " + ec.message();
    return nullptr;
  }
  const std::string path = lockPath(dir, token);
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = "cannot create the run lock " + path + ": " + std::strerror(errno);
    return nullptr;
  }
  // Readable by every user of a shared store, whatever the umask: the
  // liveness check of another user's process opens it read-only.
  ::fchmod(fd, 0644);
  if (flockRetrying(fd, LOCK_EX | LOCK_NB) != 0) {
    error = "cannot lock the run lock " + path + ": " + std::strerror(errno);
    ::unlink(path.c_str());
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<RunLock>(new RunLock(path, token, fd));
}

bool RunLock::held(const std::string& dir, const std::string& token) {
  if (!plainToken(token)) return false;
  const std::string path = lockPath(dir, token);
  // Read-only is enough for flock; O_NONBLOCK so that whatever sits at the
  // name (a FIFO planted there) never blocks the open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    // Gone with its run; a file we may not open is taken as held, since a
    // sensor must never be flashed on a guess.
    return errno != ENOENT;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  const bool free = flockRetrying(fd, LOCK_EX | LOCK_NB) == 0;
  if (free) {
    // Stale: its run died without removing it. Removed while we hold the
    // lock; a failure (another user's file in a sticky folder) is harmless.
    ::unlink(path.c_str());
  }
  ::close(fd);
  return !free;
}

std::string RunLock::newToken() {
  unsigned char bytes[16];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    got += static_cast<std::size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string token;
  for (const unsigned char b : bytes) {
    token += kHex[b >> 4];
    token += kHex[b & 15];
  }
  return token;
}

}  // namespace tolvane
