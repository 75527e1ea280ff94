/*
 * Keeps one lock descriptor per database file per process and sets the run locks on it. forFile
 * hands out a shared RunLocks from a registry keyed by device and inode, so every store of the
 * process on one file uses the same descriptor. The destructor clears the registry slot and closes
 * that descriptor. take and drop set and clear a write lock on one byte per run, and held asks
 * whether any process holds that byte. legacyHeld probes the lock files of older runs.
 */
#include "run_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <utility>

namespace tolvane {

namespace {

// One descriptor per database file in this process, by device and inode.
std::mutex g_filesMutex;
// The map is a function-local static, so it exists before its first use. Its entries are weak
// pointers, so the registry alone never keeps a descriptor open.
std::map<std::pair<dev_t, ino_t>, std::weak_ptr<RunLocks>>& files() {
  static std::map<std::pair<dev_t, ino_t>, std::weak_ptr<RunLocks>> byFile;
  return byFile;
}

// Builds a one-byte lock at the run's offset: run 5 covers byte 2^40 + 5 and nothing else.
struct flock byteOf(std::int64_t run, short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = RunLocks::offset(run);
  lock.l_len = 1;
  return lock;
}

// Repeats the call while a signal interrupts it. Any other failure returns at once, with errno
// left for the caller's message.
int fcntlRetrying(int fd, int command, struct flock* lock) {
  int rc;
  do {
    rc = ::fcntl(fd, command, lock);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

}  // namespace

// The offset is 2^40 + run, so run 1 is byte 1099511627777.
off_t RunLocks::offset(std::int64_t run) { return (off_t{1} << 40) + static_cast<off_t>(run); }

std::shared_ptr<RunLocks> RunLocks::forFile(const std::string& path, std::string& error) {
  // Looked up before anything is opened: a descriptor of the file closed
  // while another store of this process uses it would drop SQLite's locks.
  std::lock_guard lock(g_filesMutex);
  struct stat st {};
  // lstat does not follow a link, so the registry key is the inode of the name itself. The open
  // below, with O_NOFOLLOW, does not go through a link either.
  if (::lstat(path.c_str(), &st) != 0) {
    error = "cannot find " + path + " for its run locks: " + std::strerror(errno);
    return nullptr;
  }
  auto& slot = files()[{st.st_dev, st.st_ino}];
  // A live RunLocks for this file is shared. An expired slot falls through and is filled with a
  // new one below.
  if (auto known = slot.lock()) return known;
  const int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    error = "cannot open " + path + " for its run locks: " + std::strerror(errno);
    return nullptr;
  }
  struct stat opened {};
  // Checks that the opened descriptor is the same regular file that was looked up, so the
  // descriptor and its registry key name one inode.
  if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_dev != st.st_dev ||
      opened.st_ino != st.st_ino) {
    error = path + " changed while it was opened";
    ::close(fd);
    return nullptr;
  }
  // The constructor is private, so the object is made with new rather than make_shared.
  std::shared_ptr<RunLocks> locks(new RunLocks(fd, st.st_dev, st.st_ino));
  slot = locks;
  return locks;
}

// The slot is erased only when it has expired. A forFile call may already have put a new RunLocks
// in it after this object's last owner let go.
RunLocks::~RunLocks() {
  std::lock_guard lock(g_filesMutex);
  auto it = files().find({m_dev, m_ino});
  if (it != files().end() && it->second.expired()) files().erase(it);
  ::close(m_fd);
}

std::optional<std::string> RunLocks::take(std::int64_t run) {
  std::lock_guard lock(m_mutex);
  // A repeated take is refused here. The kernel would grant it again, because a lock never
  // conflicts with its own open file description.
  if (m_own.contains(run)) return "run " + std::to_string(run) + " is locked already";
  struct flock byte = byteOf(run, F_WRLCK);
  // F_OFD_SETLK does not wait: if another process holds the byte, the call fails at once and its
  // errno goes into the message.
  if (fcntlRetrying(m_fd, F_OFD_SETLK, &byte) != 0) {
    return "cannot lock run " + std::to_string(run) + ": " + std::strerror(errno);
  }
  m_own.insert(run);
  return std::nullopt;
}

void RunLocks::drop(std::int64_t run) {
  std::lock_guard lock(m_mutex);
  // Only runs taken through this object are unlocked; dropping an unknown run does nothing.
  if (m_own.erase(run) == 0) return;
  struct flock byte = byteOf(run, F_UNLCK);
  fcntlRetrying(m_fd, F_OFD_SETLK, &byte);
}

bool RunLocks::held(std::int64_t run) {
  std::lock_guard lock(m_mutex);
  // This process's own locks do not conflict with its descriptor: asked here.
  if (m_own.contains(run)) return true;
  struct flock byte = byteOf(run, F_WRLCK);
  // If the query fails, the run counts as held. Otherwise, F_UNLCK coming back means no process
  // holds the byte.
  if (fcntlRetrying(m_fd, F_OFD_GETLK, &byte) != 0) return true;
  return byte.l_type != F_UNLCK;
}

bool RunLocks::legacyHeld(const std::string& dir, const std::string& token) {
  // Only lowercase hex tokens become a path, so a token can hold no slash or dots. Any other token
  // counts as not held.
  if (token.empty() || token.find_first_not_of("0123456789abcdef") != std::string::npos) return false;
  const std::string path = dir + "/" + token + ".lock";
  // O_NONBLOCK: whatever sits at the name (a FIFO) never blocks the open.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  // A missing file means not held; any other open failure counts as held.
  if (fd < 0) return errno != ENOENT;
  struct stat st {};
  bool held = false;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    int rc;
    do {
      // LOCK_NB makes a lock held elsewhere fail at once instead of waiting. A probe that succeeds
      // is released by the close below. A file that is not regular counts as not held.
      rc = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (rc != 0 && errno == EINTR);
    held = rc != 0;
  }
  ::close(fd);
  return held;
}

}  // namespace tolvane
