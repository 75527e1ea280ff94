// The SHA-256 of a firmware file, so a run can pin the file it was started
// with and notice when it changes under it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

// Lower-case hex; no value when the path is not a regular file that can be read.
std::optional<std::string> fileSha256(const std::string& path);
// The SHA-256 of bytes already read, lower-case hex.
std::string textSha256(std::string_view text);

// What the file system says of a file without reading it. Any write to the
// file changes its change time, so an equal stamp means an unchanged file.
struct FileStamp {
  unsigned long long device = 0;
  unsigned long long inode = 0;
  long long size = 0;
  long long modifiedNs = 0;
  long long changedNs = 0;
  bool operator==(const FileStamp&) const = default;
};
// No value when the path cannot be looked at.
std::optional<FileStamp> fileStamp(const std::string& path);

}  // namespace tolvane
