// Diagnostic lines on standard output.
#pragma once

#include <string_view>

namespace zsdk {

// Writes `line` and a newline to standard output as one whole line and flushes
// at once. Control characters in `line` are written escaped (\n, \r, \t,
// \xNN), so it stays one line. Safe from any thread: lines never interleave.
// The window's own diagnostics use it too, so both layers share one writer.
void writeLine(std::string_view line);

// Writes one binding diagnostic: "[pyZsdk] " followed by `message`.
void log(std::string_view message);

// Where writeLine sends its lines: standard output (the default), standard
// error (a command-line program whose standard output carries results), or
// nowhere.
enum class LineOutput { StandardOutput, StandardError, Discard };
void setLineOutput(LineOutput output);

}  // namespace zsdk
