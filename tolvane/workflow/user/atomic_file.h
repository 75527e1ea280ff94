// Writing a whole file so that a crash or a full disk never leaves it half
// written: the content goes to a temporary file of its own next to it
// ("<path>.XXXXXX.tmp"), is flushed to disk, and only then takes the file's
// name. Writers racing on one name never share a temporary file.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tolvane {

enum class Existing { Replace, Keep };

// Creates missing parent folders. With Existing::Keep an existing file at
// `path` is never touched and the write fails. No value on success, else one
// line saying what failed; the temporary file is then removed again.
std::optional<std::string> writeFileAtomically(const std::string& path, std::string_view content,
                                               Existing existing = Existing::Replace);

}  // namespace tolvane
