/*
 * Lays out rows as padded columns. Every cell is escaped first, then measured in UTF-8 characters;
 * while the table is wider than allowed, the giving columns shrink in turn, and cells over their
 * column's width are cut with an ellipsis. Columns are separated by two spaces, with no padding
 * after a line's last cell.
 */
#include "cli/text_table.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>

#include "visible_text.h"

namespace tolvane::cli {
namespace {

constexpr const char* ELLIPSIS = "\u2026";

// UTF-8 continuation bytes have the bit pattern 10xxxxxx.
bool continuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Columns a cell takes: one per character (the cells are escaped, so every
// character left is a printable one).
std::size_t widthOf(const std::string& text) {
  // Counts lead bytes only: "né" is three bytes but two columns.
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) { return !continuationByte(c); }));
}

// The first (or last) `count` characters of the text.
std::string characters(const std::string& text, std::size_t count, bool fromEnd) {
  if (fromEnd) {
    std::size_t at = text.size();
    // Walks back until `count` lead bytes have been passed, so the result starts on a character
    // boundary.
    for (std::size_t taken = 0; taken < count && at > 0;) {
      --at;
      if (!continuationByte(text[at])) ++taken;
    }
    return text.substr(at);
  }
  std::size_t at = 0;
  // Each step passes one lead byte together with the continuation bytes after it.
  for (std::size_t taken = 0; at < text.size() && taken < count; ++taken) {
    ++at;
    while (at < text.size() && continuationByte(text[at])) ++at;
  }
  return text.substr(0, at);
}

std::string cut(const std::string& text, std::size_t width, bool keepEnd) {
  if (width == 0 || widthOf(text) <= width) return text;
  // Width minus one characters plus the ellipsis fill the width exactly: width 5 turns "abcdefgh"
  // into "abcd…", or "…efgh" when the end is kept.
  const std::string kept = characters(text, width - 1, keepEnd);
  return keepEnd ? ELLIPSIS + kept : kept + ELLIPSIS;
}

}  // namespace

std::string textTable(const std::vector<std::vector<std::string>>& rows, const TableFit& fit) {
  std::vector<std::vector<std::string>> shown;
  std::vector<std::size_t> widths;
  for (const auto& row : rows) {
    auto& cells = shown.emplace_back();
    for (std::size_t c = 0; c < row.size(); ++c) {
      cells.push_back(visibleText(row[c]));
      if (widths.size() <= c) widths.push_back(0);
      widths[c] = std::max(widths[c], widthOf(cells.back()));
    }
  }
  std::size_t total = 0;
  for (const auto w : widths) total += w + 2;
  // Two spaces sit between columns but none after the last: widths 4 and 6 give 12.
  total = total >= 2 ? total - 2 : 0;
  std::vector<bool> keepEnd(widths.size(), false);
  for (const auto& giving : fit.giving) {
    if (fit.width == 0 || total <= fit.width) break;
    if (giving.column >= widths.size() || widths[giving.column] <= giving.minWidth) continue;
    const std::size_t spare = widths[giving.column] - giving.minWidth;
    // Takes no more than the excess: width 30, least width 12, total 100 and limit 90 leave the
    // column at 20.
    const std::size_t less = std::min(spare, total - fit.width);
    widths[giving.column] -= less;
    total -= less;
    keepEnd[giving.column] = giving.keepEnd;
  }
  std::string text;
  for (auto& cells : shown) {
    for (std::size_t c = 0; c < cells.size(); ++c) {
      const std::string cell = cut(cells[c], widths[c], keepEnd[c]);
      text += cell;
      // Padding is measured from the cut cell; a row with fewer cells simply ends early.
      if (c + 1 < cells.size()) text += std::string(widths[c] - widthOf(cell) + 2, ' ');
    }
    text += '\n';
  }
  return text;
}

std::size_t terminalWidthOfOutput() {
  winsize size{};
  // Output that is not a terminal, or a failed size query, yields 0, which means no limit.
  if (isatty(STDOUT_FILENO) && ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0) return size.ws_col;
  return 0;
}

}  // namespace tolvane::cli
