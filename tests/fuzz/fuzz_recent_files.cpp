// Fuzz target: the recent-file list reader.
//
// Each input is parsed as recent-file list text and also read from a file. Every
// entry kept must be a trimmed, non-blank, non-comment piece of the input, in
// file order, valid UTF-8 without control characters (C0, DEL or C1) and at
// most MAX_RECENT_FILE_LINE bytes long. The file reader must give what the parser
// gives, and the list as the program writes it back (each entry followed
// by a line break) must read back as the same entries with nothing skipped.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz_support.h"
#include "recent_files.h"

namespace {

using tolvane_fuzz::require;

tolvane_fuzz::ScratchFile& scratch() {
  static tolvane_fuzz::ScratchFile file(".txt");
  return file;
}

// Checked by the JSON library, which refuses to write a string that is not
// valid UTF-8 (overlong forms, surrogates and code points past U+10FFFF too).
bool isValidUtf8(const std::string& text) {
  try {
    (void)nlohmann::json(text).dump();
    return true;
  } catch (const nlohmann::json::type_error&) {
    return false;
  }
}

// For valid UTF-8: C0 controls, DEL, and C1 controls (U+0080..U+009F, whose
// encoding is C2 80..C2 9F).
bool hasControlCharacter(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7f) return true;
    if (byte == 0xc2 && i + 1 < text.size() &&
        static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      return true;
    }
  }
  return false;
}

void checkEntries(const tolvane::RecentFilesRead& read, std::string_view input) {
  std::size_t searchFrom = 0;
  for (const std::string& entry : read.entries) {
    require(!entry.empty(), "a blank line was kept");
    require(entry.size() <= tolvane::MAX_RECENT_FILE_LINE, "an entry is longer than MAX_RECENT_FILE_LINE",
            entry.substr(0, 64));
    require(entry.front() != '#', "a comment line was kept", entry);
    require(entry.front() != ' ' && entry.back() != ' ', "an entry was not trimmed", entry);
    require(isValidUtf8(entry), "an entry is not valid UTF-8", entry);
    require(!hasControlCharacter(entry), "an entry holds a control character", entry);
    const std::size_t at = input.find(entry, searchFrom);
    require(at != std::string_view::npos, "an entry is not a piece of the input, in file order",
            entry);
    searchFrom = at + entry.size();
  }
}

bool sameRead(const tolvane::RecentFilesRead& a, const tolvane::RecentFilesRead& b) {
  return a.entries == b.entries && a.skippedLines == b.skippedLines && a.error == b.error;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  scratch();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  const tolvane::RecentFilesRead parsed = tolvane::parseRecentFiles(input);
  checkEntries(parsed, input);

  scratch().write(data, size);
  const tolvane::RecentFilesRead fromFile = tolvane::readRecentFiles(scratch().path());
  require(sameRead(fromFile, parsed), "the file reader and the parser disagree", fromFile.error);

  std::string written;
  for (const std::string& entry : parsed.entries) written.append(entry).push_back('\n');
  const tolvane::RecentFilesRead reread = tolvane::parseRecentFiles(written);
  require(reread.entries == parsed.entries && reread.skippedLines == 0,
          "the list as written back does not read back the same", written.substr(0, 256));
  return 0;
}
