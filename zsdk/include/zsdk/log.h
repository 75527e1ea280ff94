// Diagnostic lines: standard output unless the program says otherwise.
#pragma once

#include "zsdk/export.h"

#include <functional>
#include <string>
#include <string_view>

namespace zsdk {

// Writes `line` as one whole line to the line sink (standard output with a
// newline, flushed at once, by default). Control characters in `line` are
// written escaped (\n, \r, \t, \xNN), so it stays one line. Safe from any
// thread: lines never interleave. The window's own diagnostics use it too,
// so both layers share one writer.
ZSDK_EXPORT void writeLine(std::string_view line);

// `text` with its control characters (C0 and DEL) written as \n, \r, \t or
// \xNN, and nothing else changed: how writeLine keeps a line whole. For other
// output that shows outside texts, such as sensor IDs, on a terminal.
ZSDK_EXPORT std::string escapeControlCharacters(std::string_view text);

// Writes one binding diagnostic: "[pyZsdk] " followed by `message`.
ZSDK_EXPORT void log(std::string_view message);

// Receives each whole line, escaped and without its newline. Called on
// whichever thread wrote the line (a progress-polling thread, the sensor
// library's delivery thread), one line at a time, so the sink needs no lock of
// its own; it must not write lines through zsdk itself.
using LineSink = std::function<void(std::string_view line)>;

// How the binding calls a sink. OneAtATime: under the binding's line lock, so
// calls never overlap and the sink needs no lock of its own. Concurrent:
// without that lock, possibly from several threads at once; for a sink that
// serialises itself, such as one that takes an interpreter lock (holding the
// binding's lock there could deadlock with a thread that holds the
// interpreter lock and logs).
enum class LineSinkCalls { OneAtATime, Concurrent };

// Sends every later line to `sink`; an empty sink restores standard output.
// Set it before initialize() to have the library's load line there too. The
// previous sink is released outside the binding's locks.
ZSDK_EXPORT void setLineSink(LineSink sink, LineSinkCalls calls = LineSinkCalls::OneAtATime);

// Shorthands for the common sinks: standard output (the default), standard
// error (a command-line program whose standard output carries results), or
// nowhere.
enum class LineOutput { StandardOutput, StandardError, Discard };
ZSDK_EXPORT void setLineOutput(LineOutput output);

}  // namespace zsdk
