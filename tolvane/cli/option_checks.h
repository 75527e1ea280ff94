// Checks of the command line's option values, each failing with one plain
// line that names the option (CLI11 puts the option's name in front).
#pragma once

#include <CLI/CLI.hpp>

#include <string>

namespace tolvane::cli {

// A number from `min` to `max`; NaN and the infinities are no number here.
CLI::Validator finiteRange(double min, double max);

// A version as typed, or read from a file with CRLF line ends: trimmed of
// spaces and line ends, and refused when nothing is left or when it holds a
// control character (no sensor reports one).
CLI::Validator versionText();

// After parsing: the line for an unknown command or for none at all; empty
// when a command was given. Other words left over throw CLI11's own
// CLI::ExtrasError.
std::string commandFault(const CLI::App& app);

}  // namespace tolvane::cli
