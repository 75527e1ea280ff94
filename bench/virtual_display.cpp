#include "virtual_display.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace window_bench {

VirtualDisplay::VirtualDisplay() {
  const char* display = std::getenv("DISPLAY");
  if (display != nullptr && *display != '\0') {
    m_ok = true;
    return;
  }
  int fds[2];
  if (pipe(fds) != 0) return;
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) return;
  if (pid == 0) {
    close(fds[0]);
    // Dies with the program, also when that crashes: an Xvfb left behind
    // would keep the display, and the program's output pipe, open.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != parent) _exit(127);
    const std::string fd = std::to_string(fds[1]);
    const int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, STDOUT_FILENO);
    dup2(devnull, STDERR_FILENO);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1600x1200x24", "-nolisten",
           "tcp", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  m_xvfb = pid;
  // Xvfb writes the number and the newline separately, and dies when the pipe
  // is closed before the newline: read up to it.
  std::string number;
  char c = 0;
  while (number.size() < 16 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (number.empty() || c != '\n') return;
  setenv("DISPLAY", (":" + number).c_str(), 1);
  m_ok = true;
}

VirtualDisplay::~VirtualDisplay() {
  if (m_xvfb <= 0) return;
  kill(m_xvfb, SIGTERM);
  waitpid(m_xvfb, nullptr, 0);
}

}  // namespace window_bench
