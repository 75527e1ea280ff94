// The SHA-256 of a firmware file, so a run can pin the file it was started
// with and notice when it changes under it.
#pragma once

#include <optional>
#include <string>

namespace tolvane {

// Lower-case hex; no value when the path is not a regular file that can be read.
std::optional<std::string> fileSha256(const std::string& path);

}  // namespace tolvane
