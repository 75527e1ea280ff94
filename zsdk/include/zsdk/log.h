// Diagnostic lines on standard output.
#pragma once

#include <string>
#include <string_view>

namespace zsdk {

// Writes `line` and a newline to standard output as one whole line and flushes
// at once. Control characters in `line` are written escaped (\n, \r, \t,
// \xNN), so it stays one line. Safe from any thread: lines never interleave.
// The window's own diagnostics use it too, so both layers share one writer.
void writeLine(std::string_view line);

// `text` with its control characters (C0 and DEL) written as \n, \r, \t or
// \xNN, and nothing else changed: how writeLine keeps a line whole. For other
// output that shows outside texts, such as sensor IDs, on a terminal.
std::string escapeControlCharacters(std::string_view text);

// Writes one binding diagnostic: "[pyZsdk] " followed by `message`.
void log(std::string_view message);

// Where writeLine sends its lines: standard output (the default), standard
// error (a command-line program whose standard output carries results), or
// nowhere.
enum class LineOutput { StandardOutput, StandardError, Discard };
void setLineOutput(LineOutput output);

}  // namespace zsdk
