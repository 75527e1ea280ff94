/*
 * Escapes text for log lines in two ways that share one escape routine. escapeControlCharacters
 * rewrites only control bytes, while detail::logText also doubles a backslash that could be read
 * as the start of an escape.
 */
#include "log_text.h"

namespace zsdk {

namespace {

// C0 bytes and DEL only; bytes 0x80 and above, UTF-8 sequences among them, pass through unchanged.
constexpr bool isControlCharacter(unsigned char c) noexcept { return c < 0x20 || c == 0x7F; }

// The characters that may follow a backslash in an escape written here.
constexpr bool continuesEscape(unsigned char c) noexcept {
  return c == '\\' || c == 'n' || c == 'r' || c == 't' || c == 'x' || isControlCharacter(c);
}

void appendControlEscape(std::string& out, unsigned char c) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  switch (c) {
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    default:
      out += "\\x";
      // High nibble then low nibble: byte 0x1B becomes \x1B.
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
  }
}

}  // namespace

std::string escapeControlCharacters(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (isControlCharacter(c)) {
      appendControlEscape(out, c);
    } else {
      out += ch;
    }
  }
  return out;
}

namespace detail {

std::string logText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (isControlCharacter(c)) {
      appendControlEscape(out, c);
    } else if (c == '\\' && i + 1 < text.size() &&
               continuesEscape(static_cast<unsigned char>(text[i + 1]))) {
      // A backslash followed by the letter n becomes \\n, so it cannot be read as an escaped line
      // break. The backslash in C:\Users stays single because U cannot follow an escape, but
      // C:\temp is doubled because t can.
      out += "\\\\";
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace detail

}  // namespace zsdk
