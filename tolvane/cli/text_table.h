// A table for the terminal: one line per row, each column padded to its
// widest cell. Every cell is shown escaped: what a sensor or a file name
// says could otherwise break the table or drive the terminal.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tolvane::cli {

// A column that gives way when the table is wider than the terminal: its
// cells are cut to fit, with "…" where text was cut.
struct GivingColumn {
  std::size_t column = 0;
  std::size_t minWidth = 12;
  bool keepEnd = false;  // a path: its file name, at the end, matters most
};

// How wide the table may be (0: as wide as its cells) and the columns that
// give way, the first one first, each down to its least width.
struct TableFit {
  std::size_t width = 0;
  std::vector<GivingColumn> giving;
};

// The table as text, every line ending in a line break.
std::string textTable(const std::vector<std::vector<std::string>>& rows, const TableFit& fit = {});

// The terminal's width when standard output is a terminal, else 0: text
// read by a program or kept in a file is never cut.
std::size_t terminalWidthOfOutput();

}  // namespace tolvane::cli
