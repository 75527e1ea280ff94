#include "workflow/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace tolvane {

namespace {

std::string errnoText() { return std::strerror(errno); }

// Writes a new file; `created` tells whether there is one to clean up.
std::optional<std::string> writeAndFlush(const std::string& file, std::string_view content,
                                         bool& created) {
  // A stale file from an interrupted write goes first; a fresh, exclusive
  // create never writes through a link planted at that name.
  ::unlink(file.c_str());
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return "cannot write " + file + ": " + errnoText();
  created = true;
  std::optional<std::string> failure;
  std::size_t written = 0;
  while (written < content.size() && !failure) {
    const ssize_t n = ::write(fd, content.data() + written, content.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      failure = "cannot write " + file + ": " + errnoText();
    } else {
      written += static_cast<std::size_t>(n);
    }
  }
  if (!failure && ::fsync(fd) != 0) failure = "cannot flush " + file + ": " + errnoText();
  if (::close(fd) != 0 && !failure) failure = "cannot write " + file + ": " + errnoText();
  return failure;
}

// Makes a rename or link in `dir` durable; losing this loses nothing written.
void flushFolder(const std::filesystem::path& dir) {
  const int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

std::optional<std::string> writeFileAtomically(const std::string& path, std::string_view content,
                                               Existing existing) {
  const std::filesystem::path target(path);
  std::error_code ec;
  if (target.has_parent_path()) {
    std::filesystem::create_directories(target.parent_path(), ec);
    if (ec) return "cannot create folder " + target.parent_path().string() + ": " + ec.message();
  }
  const std::string temporary = path + ".tmp";
  bool created = false;
  auto failure = writeAndFlush(temporary, content, created);
  if (!failure) {
    if (existing == Existing::Replace) {
      if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        failure = "cannot replace " + path + ": " + errnoText();
      }
    } else if (::link(temporary.c_str(), path.c_str()) != 0) {
      // A hard link takes the name only when it is free.
      failure = "cannot create " + path + ": " + errnoText();
    } else {
      ::unlink(temporary.c_str());
    }
  }
  if (failure) {
    if (created) ::unlink(temporary.c_str());
    return failure;
  }
  flushFolder(target.parent_path());
  return std::nullopt;
}

}  // namespace tolvane
