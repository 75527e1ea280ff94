// Where a JSON document goes. The sensor library may print on standard
// output (its own logging); with --json, standard output must carry the
// document alone, so the process's descriptor 1 becomes standard error and
// the document goes to a copy of the real standard output.
#pragma once

#include <cstdio>

namespace tolvane::cli {

// Call once, before the sensor library is loaded and before any thread starts.
void keepStandardOutputForTheDocument();

// The real standard output once kept, else stdout.
std::FILE* documentOutput();

}  // namespace tolvane::cli
