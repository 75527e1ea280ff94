#include "visible_text.h"

#include <zsdk/log.h>

#include <cstdio>

namespace tolvane {

namespace {

// The code point of the UTF-8 sequence at `at` when it is one to escape,
// and its length; 0 otherwise.
char32_t hiddenControl(std::string_view text, std::size_t at, std::size_t& length) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  if (byte(0) == 0xC2 && at + 1 < text.size() && byte(1) >= 0x80 && byte(1) <= 0x9F) {
    length = 2;
    return byte(1);
  }
  if (byte(0) == 0xD8 && at + 1 < text.size() && byte(1) == 0x9C) {
    length = 2;
    return 0x061C;
  }
  if (byte(0) == 0xE2 && at + 2 < text.size()) {
    const char32_t c = ((byte(0) & 0x0Fu) << 12) | ((byte(1) & 0x3Fu) << 6) | (byte(2) & 0x3Fu);
    if (c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069)) {
      length = 3;
      return c;
    }
  }
  return 0;
}

}  // namespace

std::string visibleText(std::string_view text) {
  const std::string plain = zsdk::escapeControlCharacters(text);
  std::string out;
  out.reserve(plain.size());
  for (std::size_t i = 0; i < plain.size();) {
    std::size_t length = 0;
    if (const char32_t c = hiddenControl(plain, i, length)) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(c));
      out += escape;
      i += length;
    } else {
      out += plain[i++];
    }
  }
  return out;
}

}  // namespace tolvane
