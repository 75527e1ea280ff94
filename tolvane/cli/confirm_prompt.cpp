#include "cli/confirm_prompt.h"

#include <unistd.h>

#include <cctype>
#include <cstdio>

#include "workflow/firmware_path.h"

namespace tolvane::cli {

bool someoneToAsk() { return ::isatty(STDIN_FILENO) != 0 && ::isatty(STDERR_FILENO) != 0; }

bool confirmUpdate(std::size_t count, const std::string& file, const std::string& sha256) {
  std::fflush(stdout);
  std::fprintf(stderr, "Update %zu sensor%s with %s (SHA-256 %s)? [y/N] ", count, count == 1 ? "" : "s",
               visiblePath(file).c_str(), sha256.c_str());
  std::fflush(stderr);
  std::string answer;
  int c = std::getchar();
  for (; c != EOF && c != '\n'; c = std::getchar()) {
    answer += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  if (c == EOF) std::fputc('\n', stderr);  // Ctrl+D: what follows starts a line of its own
  const auto first = answer.find_first_not_of(" \t\r");
  answer = first == std::string::npos ? std::string()
                                      : answer.substr(first, answer.find_last_not_of(" \t\r") - first + 1);
  return answer == "y" || answer == "yes";
}

}  // namespace tolvane::cli
