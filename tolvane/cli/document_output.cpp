#include "cli/document_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <atomic>

#include "visible_text.h"

namespace tolvane::cli {

namespace {
// Set once on the main thread before any other starts; read-only after.
std::FILE* g_document = nullptr;
std::atomic<bool> g_expected{false};
std::atomic<bool> g_begun{false};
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

void expectDocument() { g_expected = true; }

void documentBegun() { g_begun = true; }

void writeDocument(const std::string& text) {
  documentBegun();
  std::fputs(visibleJson(text).c_str(), documentOutput());
  std::fflush(documentOutput());
}

void writeErrorDocument(const std::string& message, int exitStatus) {
  if (!g_expected || g_begun.exchange(true)) return;
  const nlohmann::ordered_json doc{{"version", 1}, {"error", message}, {"exitStatus", exitStatus}};
  std::fputs(visibleJson(doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n").c_str(),
             documentOutput());
  std::fflush(documentOutput());
}

}  // namespace tolvane::cli
