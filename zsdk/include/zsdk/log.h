// Diagnostic lines on standard output.
#pragma once

#include <string_view>

namespace zsdk {

// Writes `line` and a newline to standard output as one whole line and flushes
// at once. Safe from any thread: lines never interleave. The window's own
// diagnostics use it too, so both layers share one writer.
void writeLine(std::string_view line);

// Writes one binding diagnostic: "[pyZsdk] " followed by `message`.
void log(std::string_view message);

}  // namespace zsdk
