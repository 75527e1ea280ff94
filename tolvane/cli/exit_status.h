// The command line's exit statuses and its one-line error messages.
#pragma once

#include <string>

namespace tolvane::cli {

constexpr int EXIT_ALL_COMPLETED = 0;
constexpr int EXIT_SOME_FAILED = 1;
constexpr int EXIT_USAGE_OR_SETUP = 2;
// Nothing attempted failed, but some chosen sensors could not be tried.
constexpr int EXIT_SOME_NOT_TRIED = 3;
// Ctrl+C, SIGTERM or SIGHUP ended the run early (128 + SIGINT, as shells report it).
constexpr int EXIT_INTERRUPTED = 130;

// Writes "tolvane-cli: <message>" to standard error (and, under --json, an
// error document to standard output); gives EXIT_USAGE_OR_SETUP.
int fail(const std::string& message);
// The message for a sensor library that did not load.
int libraryMissing();

}  // namespace tolvane::cli
