// The question before flashing, for a person at a terminal: asked whenever
// standard input is one, on the controlling terminal, so a log of standard
// output or error (`2>&1 | tee`) does not hide it. A script, whose standard
// input is no terminal, is never asked.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tolvane::cli {

// True when standard input is a terminal.
bool someoneToAsk();

// The controlling terminal (/dev/tty), opened for the question; -1 when the
// process has none.
int openTerminal();

// On `terminal`: the plan's lines, then "Update N sensors with FILE (SHA-256
// ...)? [y/N] ", and one line read: true for y or yes, in any case, spaces
// around allowed. Anything else, and the end of input, is no. Closes `terminal`.
bool confirmUpdate(int terminal, const std::vector<std::string>& plan, std::size_t count, const std::string& file,
                   const std::string& sha256);

}  // namespace tolvane::cli
