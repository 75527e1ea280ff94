/*
 * Asks the operator on the controlling terminal whether to flash. someoneToAsk decides whether to
 * ask at all, and openTerminal supplies the descriptor. confirmUpdate writes the plan and the
 * question there, reads one line, and closes the descriptor on every path, including when fdopen
 * fails.
 */
#include "cli/confirm_prompt.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>

#include "firmware_path.h"
#include "visible_text.h"

namespace tolvane::cli {

bool someoneToAsk() { return ::isatty(STDIN_FILENO) != 0; }

int openTerminal() { return ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC); }

bool confirmUpdate(int terminal, const std::vector<std::string>& plan, std::size_t count, const std::string& file,
                   const std::string& sha256) {
  // Pending standard output and error text is written out first, so on a shared terminal it cannot
  // appear after the question.
  std::fflush(stdout);
  std::fflush(stderr);
  std::FILE* tty = ::fdopen(terminal, "r+");
  if (tty == nullptr) {
    ::close(terminal);
    return false;
  }
  for (const auto& line : plan) std::fprintf(tty, "%s\n", visibleText(line).c_str());
  std::fprintf(tty, "Update %zu sensor%s with %s (SHA-256 %s)? [y/N] ", count, count == 1 ? "" : "s",
               visiblePath(file).c_str(), sha256.c_str());
  std::fflush(tty);
  std::string answer;
  // Characters are lowercased as they are read, and the loop stops at a newline or end of input,
  // so "YES" typed at the prompt becomes "yes".
  int c = std::fgetc(tty);
  for (; c != EOF && c != '\n'; c = std::fgetc(tty)) {
    answer += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  if (c == EOF) {
    std::clearerr(tty);
    std::fputc('\n', tty);  // Ctrl+D: what follows starts a line of its own
  }
  std::fclose(tty);
  // Spaces, tabs and carriage returns around the answer are dropped. An answer made only of them
  // becomes empty and so means no.
  const auto first = answer.find_first_not_of(" \t\r");
  answer = first == std::string::npos ? std::string()
                                      : answer.substr(first, answer.find_last_not_of(" \t\r") - first + 1);
  return answer == "y" || answer == "yes";
}

}  // namespace tolvane::cli
