#include "visible_text.h"

#include <cstdio>

namespace tolvane {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

// The code point of the well-formed UTF-8 sequence at `at` and its length;
// length 0 when the bytes there are no such sequence (a stray continuation
// byte, a sequence cut short, an overlong form, a surrogate, beyond U+10FFFF).
char32_t decodeAt(std::string_view text, std::size_t at, std::size_t& length) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const unsigned char lead = byte(0);
  length = 0;
  if (lead < 0x80) {
    length = 1;
    return lead;
  }
  std::size_t size = 0;
  char32_t c = 0;
  char32_t least = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    size = 2, c = lead & 0x1Fu, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    size = 3, c = lead & 0x0Fu, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    size = 4, c = lead & 0x07u, least = 0x10000;
  } else {
    return 0;
  }
  if (at + size > text.size()) return 0;
  for (std::size_t i = 1; i < size; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    c = (c << 6) | (byte(i) & 0x3Fu);
  }
  if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  length = size;
  return c;
}

bool hiddenControl(char32_t c) {
  return (c >= 0x80 && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

void appendHex(std::string& out, const char* prefix, unsigned value, int digits) {
  out += prefix;
  for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kHex[(value >> shift) & 0xFu];
}

}  // namespace

std::string visibleText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = 0;
    const char32_t c = decodeAt(text, i, length);
    if (length == 0) {
      // Not UTF-8: the byte itself, never passed on (0x9B alone is a
      // control sequence introducer to a terminal in 8-bit mode).
      appendHex(out, "\\x", static_cast<unsigned char>(text[i]), 2);
      ++i;
      continue;
    }
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      appendHex(out, "\\x", static_cast<unsigned>(c), 2);
    } else if (hiddenControl(c)) {
      appendHex(out, "\\u", static_cast<unsigned>(c), 4);
    } else {
      out.append(text, i, length);
    }
    i += length;
  }
  return out;
}

std::string visibleJson(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  for (std::size_t i = 0; i < json.size();) {
    std::size_t length = 0;
    const char32_t c = decodeAt(json, i, length);
    if (length == 0) {
      out += "\\uFFFD";  // only inside a string: nothing else in a document is beyond ASCII
      ++i;
    } else if (hiddenControl(c)) {
      appendHex(out, "\\u", static_cast<unsigned>(c), 4);
      i += length;
    } else {
      out.append(json, i, length);
      i += length;
    }
  }
  return out;
}

}  // namespace tolvane
