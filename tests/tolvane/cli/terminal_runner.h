// Runs the built tolvane-cli on a pseudo-terminal, as a person at a terminal
// would: standard input, output and error on the terminal (standard error
// optionally into a file), with an answer typed once a text has appeared.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

struct TerminalResult {
  int status = -1;     // exit status; -1 when it did not exit normally
  std::string screen;  // everything written to the terminal, the typed answer's echo included
  std::string err;     // standard error (and output), when it went to a file
};

struct TerminalSession {
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  // Once `waitFor` has appeared on the terminal (at once when empty),
  // `answer` is typed; nothing is typed when `answer` is empty.
  std::string waitFor;
  std::string answer;
  // Called in the test's process just before the answer is typed, and just
  // after (with the program's process ID).
  std::function<void()> beforeAnswer;
  std::function<void(pid_t)> afterAnswer;
  bool stderrToFile = false;
  // Standard output and error both into the file (`2>&1 | tee log`).
  bool outputToFile = false;
  // The terminal is standard input and output, but the program's session
  // has no controlling terminal (no /dev/tty).
  bool noControllingTerminal = false;
  unsigned short columns = 200;
  // Then the program is killed.
  std::chrono::seconds limit{60};
};

TerminalResult runCliOnTerminal(const TerminalSession& session);
