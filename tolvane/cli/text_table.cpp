#include "cli/text_table.h"

#include "visible_text.h"

#include <algorithm>

namespace tolvane::cli {

std::string textTable(const std::vector<std::vector<std::string>>& rows) {
  std::vector<std::vector<std::string>> shown;
  std::vector<std::size_t> widths;
  for (const auto& row : rows) {
    auto& cells = shown.emplace_back();
    for (std::size_t c = 0; c < row.size(); ++c) {
      cells.push_back(visibleText(row[c]));
      if (widths.size() <= c) widths.push_back(0);
      widths[c] = std::max(widths[c], cells.back().size());
    }
  }
  std::string text;
  for (const auto& cells : shown) {
    for (std::size_t c = 0; c < cells.size(); ++c) {
      text += cells[c];
      if (c + 1 < cells.size()) text += std::string(widths[c] - cells[c].size() + 2, ' ');
    }
    text += '\n';
  }
  return text;
}

}  // namespace tolvane::cli
