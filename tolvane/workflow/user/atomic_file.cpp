#include "atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>

namespace tolvane {

namespace {

std::string errnoText() { return std::strerror(errno); }

// Creates a temporary file of its own next to `path`: "<path>.XXXXXX.tmp",
// exclusively, so two writers of one name never share it and a link planted
// at that name is never written through. `file` is set to its name.
int createTemporary(const std::string& path, std::string& file) {
  static constexpr char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::mt19937_64 random{std::random_device{}()};
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string suffix(6, ' ');
    for (char& c : suffix) c = kChars[random() % (sizeof kChars - 1)];
    file = path + "." + suffix + ".tmp";
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// Writes a new file; `created` tells whether there is one to clean up.
std::optional<std::string> writeAndFlush(const std::string& path, std::string_view content,
                                         std::string& file, bool& created) {
  const int fd = createTemporary(path, file);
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
  std::string temporary;
  bool created = false;
  auto failure = writeAndFlush(path, content, temporary, created);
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
