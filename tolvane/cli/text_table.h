// A table for the terminal: one line per row, each column padded to its
// widest cell. Every cell is shown escaped: what a sensor or a file name
// says could otherwise break the table or drive the terminal.
#pragma once

#include <string>
#include <vector>

namespace tolvane::cli {

// The table as text, every line ending in a line break.
std::string textTable(const std::vector<std::vector<std::string>>& rows);

}  // namespace tolvane::cli
