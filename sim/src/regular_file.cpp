#include "regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace quarn_sim {
namespace {

constexpr const char* kCannotRead = "cannot read the file";

std::string kindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "is a folder";
  if (S_ISFIFO(mode)) return "is a named pipe";
  if (S_ISCHR(mode)) return "is a character device";
  if (S_ISBLK(mode)) return "is a block device";
  if (S_ISSOCK(mode)) return "is a socket";
  return "is not a regular file";
}

// Why `path` could not be opened: its kind when it exists but is no regular
// file (a socket, or a pipe without a reader, fails to open), else the error.
std::string openProblem(const std::string& path, const char* failing, int error) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return kindOf(st.st_mode);
  return std::string(failing) + ": " + std::strerror(error);
}

// Opens with `flags` (plus no blocking, no inheritance, no terminal takeover)
// and keeps the descriptor only when it is a regular file. `failing` starts
// the problem text of an error ("cannot read the file").
int openRegular(const std::string& path, int flags, const char* failing, std::string& problem) {
  const int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) {
    problem = openProblem(path, failing, errno);
    return -1;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    problem = std::string(failing) + ": " + std::strerror(errno);
    ::close(fd);
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    problem = kindOf(st.st_mode);
    ::close(fd);
    return -1;
  }
  return fd;
}

FileRead read(const std::string& path, std::size_t maxBytes, bool prefixOnly) {
  FileRead result;
  const int fd = openRegular(path, O_RDONLY, kCannotRead, result.problem);
  if (fd < 0) return result;
  struct stat st {};
  if (!prefixOnly && ::fstat(fd, &st) == 0 && static_cast<std::size_t>(st.st_size) > maxBytes) {
    ::close(fd);
    result.tooLarge = true;
    result.problem = "is larger than " + sizeText(maxBytes);
    return result;
  }
  // One byte more than allowed tells a file that grew after fstat (or one
  // that reports no size, like those of /proc) from one that fits.
  const std::size_t want = prefixOnly ? maxBytes : maxBytes + 1;
  std::string bytes;
  char buffer[65536];
  while (bytes.size() < want) {
    const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, want - bytes.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result.problem = std::string(kCannotRead) + ": " + std::strerror(errno);
      ::close(fd);
      return result;
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (bytes.size() > maxBytes) {
    result.tooLarge = true;
    result.problem = "is larger than " + sizeText(maxBytes);
    return result;
  }
  result.ok = true;
  result.bytes = std::move(bytes);
  return result;
}

}  // namespace

FileRead readRegularFile(const std::string& path, std::size_t maxBytes) {
  return read(path, maxBytes, false);
}

FileRead readRegularFilePrefix(const std::string& path, std::size_t maxBytes) {
  return read(path, maxBytes, true);
}

int openRegularForAppend(const std::string& path, std::string& problem) {
  return openRegular(path, O_WRONLY | O_APPEND | O_CREAT, "cannot open the file", problem);
}

int openRegularForWrite(const std::string& path, std::string& problem) {
  return openRegular(path, O_WRONLY | O_TRUNC | O_CREAT, "cannot open the file", problem);
}

std::string sizeText(std::size_t bytes) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  if (bytes >= kMiB && bytes % kMiB == 0) return std::to_string(bytes / kMiB) + " MiB";
  return std::to_string(bytes) + " bytes";
}

}  // namespace quarn_sim
