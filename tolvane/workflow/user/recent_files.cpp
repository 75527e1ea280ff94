#include "recent_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <system_error>

#include "atomic_file.h"

namespace tolvane {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

std::string_view trimmed(std::string_view line) {
  while (!line.empty() && isBlank(line.front())) line.remove_prefix(1);
  while (!line.empty() && isBlank(line.back())) line.remove_suffix(1);
  return line;
}

// Valid UTF-8 without control characters: C0 (a tab too, once the ends are
// trimmed: in a menu label it would start the accelerator), DEL and C1.
bool isPathText(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (c < 0x20 || c == 0x7f) return false;
      ++i;
      continue;
    }
    std::size_t length = 0;
    char32_t code = 0;
    if ((c & 0xe0) == 0xc0) {
      length = 2;
      code = c & 0x1f;
    } else if ((c & 0xf0) == 0xe0) {
      length = 3;
      code = c & 0x0f;
    } else if ((c & 0xf8) == 0xf0) {
      length = 4;
      code = c & 0x07;
    } else {
      return false;
    }
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xc0) != 0x80) return false;
      code = (code << 6) | (next & 0x3f);
    }
    static constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kSmallest[length] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff) ||
        (code >= 0x80 && code <= 0x9f)) {
      return false;
    }
    i += length;
  }
  return true;
}

std::string errnoText() { return std::strerror(errno); }

}  // namespace

RecentFilesRead parseRecentFiles(std::string_view content) {
  RecentFilesRead result;
  std::size_t pos = 0;
  while (pos < content.size()) {
    const std::size_t end = content.find_first_of("\r\n", pos);
    const std::string_view raw =
        content.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    if (end == std::string_view::npos) {
      pos = content.size();
    } else {
      pos = end + ((content[end] == '\r' && end + 1 < content.size() && content[end + 1] == '\n')
                       ? 2
                       : 1);
    }
    const std::string_view line = trimmed(raw);
    if (line.empty() || line.front() == '#') continue;
    if (line.size() > MAX_RECENT_FILE_LINE || !isPathText(line)) {
      ++result.skippedLines;
      continue;
    }
    result.entries.emplace_back(line);
  }
  return result;
}

namespace {

// Reads the regular file open at `fd`: whole, or from one byte ahead of its
// last MAX_RECENT_FILES_READ bytes when larger, since that byte tells whether the
// first line in them is whole. Returns an error text, or nothing.
std::optional<std::string> readTail(int fd, std::string& content) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return errnoText();
  if (S_ISDIR(info.st_mode)) return std::string("it is a folder");
  if (!S_ISREG(info.st_mode)) return std::string("not a regular file");
  const auto size = static_cast<std::uint64_t>(info.st_size);
  const std::uint64_t start = size > MAX_RECENT_FILES_READ ? size - MAX_RECENT_FILES_READ - 1 : 0;
  content.assign(static_cast<std::size_t>(size - start), '\0');
  std::size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::pread(fd, content.data() + done, content.size() - done,
                              static_cast<off_t>(start + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errnoText();
    if (n == 0) break;  // shrunk since fstat: what is there is read
    done += static_cast<std::size_t>(n);
  }
  content.resize(done);
  if (start > 0) {
    // Up to the first line break: the byte ahead or a piece of a longer line.
    const auto firstBreak = content.find_first_of("\r\n");
    content.erase(0, firstBreak == std::string::npos ? content.size() : firstBreak + 1);
  }
  return std::nullopt;
}

}  // namespace

RecentFilesRead readRecentFiles(const std::string& path) {
  // O_NONBLOCK: a FIFO at the path would otherwise block the open until a
  // writer came. The kind is checked on the open descriptor itself.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // Nothing there, or no folder to hold it: no list yet.
    if (errno == ENOENT || errno == ENOTDIR) return {};
    return {{}, 0, "cannot open " + path + ": " + errnoText()};
  }
  std::string content;
  const std::optional<std::string> failure = readTail(fd, content);
  ::close(fd);
  if (failure) return {{}, 0, "cannot read " + path + ": " + *failure};
  return parseRecentFiles(content);
}

void rememberFile(std::vector<std::string>& files, const std::string& path) {
  files.erase(std::remove(files.begin(), files.end(), path), files.end());
  files.push_back(path);
}

void trimRecentFiles(std::vector<std::string>& files) {
  if (files.size() > FILE_HISTORY_SIZE) {
    files.erase(files.begin(), files.end() - FILE_HISTORY_SIZE);
  }
}

std::optional<std::string> writeRecentFiles(const std::string& path,
                                            std::vector<std::string> files) {
  trimRecentFiles(files);
  std::string content;
  for (const auto& entry : files) content.append(entry).push_back('\n');
  return writeFileAtomically(path, content, Existing::Replace);
}

}  // namespace tolvane
