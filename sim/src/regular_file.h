// Outside files the simulator reads or appends to: only regular files, and
// never more than a bound. A named pipe would block the caller, a device like
// /dev/zero never ends and a huge file exhausts memory. Each file is opened
// without blocking and checked on the open descriptor, so a file swapped for a
// pipe after a check cannot hang the caller either.
#pragma once

#include <cstddef>
#include <string>

namespace quarn_sim {

struct FileRead {
  bool ok = false;
  bool tooLarge = false;  // a regular file past the bound
  std::string bytes;      // the content when ok
  std::string problem;    // when not ok: "is a folder", "cannot open it: ...", ...
};

// Reads a regular file whole; refuses it when it holds more than maxBytes.
FileRead readRegularFile(const std::string& path, std::size_t maxBytes);

// Reads at most the first maxBytes of a regular file (a header line, say).
FileRead readRegularFilePrefix(const std::string& path, std::size_t maxBytes);

// Opens a regular file for appending, creating it if needed: the descriptor,
// or -1 with the reason in `problem`.
int openRegularForAppend(const std::string& path, std::string& problem);

// Opens a regular file for writing it anew, creating it if needed: the
// descriptor, or -1 with the reason in `problem`. A named pipe without a
// reader or a device at the path is refused instead of blocking.
int openRegularForWrite(const std::string& path, std::string& problem);

// "4 MiB" for whole mebibytes, else "<n> bytes".
std::string sizeText(std::size_t bytes);

}  // namespace quarn_sim
