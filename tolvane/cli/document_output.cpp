#include "cli/document_output.h"

#include <fcntl.h>
#include <unistd.h>

namespace tolvane::cli {

namespace {
// Set once on the main thread before any other starts; read-only after.
std::FILE* g_document = nullptr;
}  // namespace

void keepStandardOutputForTheDocument() {
  if (g_document != nullptr) return;
  std::fflush(stdout);
  const int copy = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (copy < 0) return;
  g_document = ::fdopen(copy, "w");
  if (g_document == nullptr) {
    ::close(copy);
    return;
  }
  ::dup2(STDERR_FILENO, STDOUT_FILENO);
  // What now reaches standard error through stdout comes line by line, in
  // step with the lines written to stderr itself.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
}

std::FILE* documentOutput() { return g_document != nullptr ? g_document : stdout; }

}  // namespace tolvane::cli
