#include "firmware_path.h"

#include <filesystem>
#include <system_error>

#include "firmware_file.h"

namespace tolvane {

namespace {

bool isC0OrDel(unsigned char c) { return c < 0x20 || c == 0x7f; }

// The length of the C1 character starting at `i`, or 0. In UTF-8 a C1
// character is 0xC2 and a byte of 0x80..0x9F; 0xC2 never continues another
// character, so a match here is always a whole character of its own.
std::size_t c1LengthAt(std::string_view text, std::size_t i) {
  return static_cast<unsigned char>(text[i]) == 0xc2 && i + 1 < text.size() &&
                 static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                 static_cast<unsigned char>(text[i + 1]) <= 0x9f
             ? 2
             : 0;
}

}  // namespace

bool holdsControlCharacter(std::string_view path) {
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (isC0OrDel(static_cast<unsigned char>(path[i])) || c1LengthAt(path, i) != 0) return true;
  }
  return false;
}

std::string visiblePath(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    const auto c = static_cast<unsigned char>(path[i]);
    if (c1LengthAt(path, i) != 0) {
      const auto code = static_cast<unsigned char>(path[++i]);
      out += "\\u00";
      out += kHex[code >> 4];
      out += kHex[code & 0x0f];
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (isC0OrDel(c)) {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 0x0f];
    } else {
      out += path[i];
    }
  }
  return out;
}

FirmwarePathFault firmwarePathFault(std::string_view path) {
  if (holdsControlCharacter(path)) return FirmwarePathFault::ControlCharacter;
  const std::filesystem::path fsPath(path);
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(fsPath, ec))) {
    return FirmwarePathFault::Missing;
  }
  // stat, never open. A dangling or looping link gives not_found or none.
  const auto type = std::filesystem::status(fsPath, ec).type();
  if (type != std::filesystem::file_type::regular &&
      type != std::filesystem::file_type::not_found && type != std::filesystem::file_type::none) {
    return FirmwarePathFault::NotRegularFile;
  }
  if (!firmwareFamily(path)) return FirmwarePathFault::UnknownType;
  return FirmwarePathFault::None;
}

}  // namespace tolvane
