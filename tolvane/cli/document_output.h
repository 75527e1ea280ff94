// Where a JSON document goes. The sensor library may print on standard
// output (its own logging); with --json, standard output must carry the
// document alone, so the process's descriptor 1 becomes standard error and
// the document goes to a copy of the real standard output.
#pragma once

#include <cstdio>
#include <string>

namespace tolvane::cli {

// Call once, before the sensor library is loaded and before any thread starts.
void keepStandardOutputForTheDocument();

// The real standard output once kept, else stdout.
std::FILE* documentOutput();

// --json was given: a command that fails before its document writes an
// error document instead, so standard output never stays empty.
void expectDocument();
// Writes one whole document on the document output.
void writeDocument(const std::string& text);
// A document written in parts has begun: no error document follows it.
void documentBegun();
// Under --json and before any document: {"version": 1, "error": message,
// "exitStatus": status} on the document output. Nothing otherwise.
void writeErrorDocument(const std::string& message, int exitStatus);

}  // namespace tolvane::cli
