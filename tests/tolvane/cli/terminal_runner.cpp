/*
 * Starts the built CLI on a pseudo-terminal and plays the part of a person at it. The child either
 * comes from forkpty, with the terminal as its controlling one, or from openpty, fork and setsid,
 * without one. The child can point standard error, or both output streams, at a file in a fresh
 * temporary folder before execve. The parent reads the master side into the screen text and types
 * the answer once the awaited text shows. It kills the child at the deadline and stops when the
 * read ends. Last, it reaps the child, reads the file and removes the folder.
 */
#include "terminal_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli_runner.h"

TerminalResult runCliOnTerminal(const TerminalSession& session) {
  char pattern[] = "/tmp/tolvane-cli-tty-XXXXXX";
  const std::string dir = mkdtemp(pattern);
  const std::string errPath = dir + "/err";
  std::vector<std::string> envText = cliEnvironment(session.env);
  std::vector<std::string> argText{TOLVANE_CLI};
  argText.insert(argText.end(), session.args.begin(), session.args.end());
  // Both lists are built before forking, so the child only duplicates descriptors and calls
  // execve.
  const std::vector<char*> argv = execList(argText);
  const std::vector<char*> envp = execList(envText);

  winsize size{};
  size.ws_row = 40;
  // The row count is fixed at 40; only the width comes from the session.
  size.ws_col = session.columns;
  int master = -1;
  int slave = -1;
  pid_t pid = -1;
  if (session.noControllingTerminal) {
    // A session of its own that never takes the terminal as its controlling one.
    if (openpty(&master, &slave, nullptr, nullptr, &size) == 0) {
      pid = fork();
      if (pid == 0) {
        // A new session with no TIOCSCTTY has no controlling terminal; the slave serves only as
        // descriptors 0 to 2.
        setsid();
        for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) dup2(slave, fd);
        close(slave);
        close(master);
      } else {
        // The parent drops its own slave copy, otherwise reading the master would never end in EIO
        // when the child side closes.
        close(slave);
      }
    }
  } else {
    // forkpty makes the terminal the child's controlling one (setsid, TIOCSCTTY).
    pid = forkpty(&master, nullptr, nullptr, &size);
  }
  if (pid == 0) {
    if (session.stderrToFile || session.outputToFile) {
      const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(err, STDERR_FILENO);
      if (session.outputToFile) dup2(err, STDOUT_FILENO);
    }
    execve(argv[0], argv.data(), envp.data());
    // Reached only when execve fails.
    _exit(127);
  }
  TerminalResult result;
  // When openpty or fork fails, pid stays negative and the result keeps status -1 and an empty
  // screen.
  if (pid < 0) return result;

  bool typed = session.answer.empty();
  const auto deadline = std::chrono::steady_clock::now() + session.limit;
  for (;;) {
    // The whole screen is searched each time, so text that came before the answer counts; an empty
    // waitFor matches at once.
    if (!typed && result.screen.find(session.waitFor) != std::string::npos) {
      if (session.beforeAnswer) session.beforeAnswer();
      typed = write(master, session.answer.data(), session.answer.size()) ==
              static_cast<ssize_t>(session.answer.size());
      if (typed && session.afterAnswer) session.afterAnswer(pid);
    }
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      break;
    }
    pollfd fd{master, POLLIN, 0};
    // A 200 ms timeout brings the loop back to the deadline check even when the program writes
    // nothing.
    if (poll(&fd, 1, 200) <= 0) continue;
    char buffer[4096];
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // EIO: the program and its children closed the terminal
    result.screen.append(buffer, static_cast<std::size_t>(n));
  }
  int status = 0;
  // A child killed at the deadline did not exit normally, so the status stays -1.
  if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) result.status = WEXITSTATUS(status);
  close(master);
  // Without either file flag the file never exists, the stream fails and err stays empty.
  std::ifstream in(errPath);
  std::ostringstream err;
  err << in.rdbuf();
  result.err = err.str();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return result;
}
