// The question before flashing, for a person at a terminal. A script, whose
// standard input or standard error is no terminal, is never asked.
#pragma once

#include <cstddef>
#include <string>

namespace tolvane::cli {

// True when standard input and standard error are both terminals.
bool someoneToAsk();

// Asks "Update N sensors with FILE (SHA-256 ...)? [y/N] " on standard error
// and reads one line: true for y or yes, in any case, spaces around allowed.
// Anything else, and the end of input, is no.
bool confirmUpdate(std::size_t count, const std::string& file, const std::string& sha256);

}  // namespace tolvane::cli
