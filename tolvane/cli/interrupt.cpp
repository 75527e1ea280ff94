#include "cli/interrupt.h"

#include <unistd.h>

#include <csignal>

namespace tolvane::cli {

namespace {

volatile std::sig_atomic_t g_interrupts = 0;

void say(const char* text, std::size_t size) {
  // write() is safe in a signal handler; stdio is not. A dropped session
  // leaves nobody to read it, which is fine.
  [[maybe_unused]] const auto written = ::write(STDERR_FILENO, text, size);
}

extern "C" void onInterrupt(int signal) {
  static const char kFirst[] =
      "\ntolvane-cli: interrupted: no further sensor will be started; waiting for the sensors under "
      "way to finish (interrupt again to stop waiting; they are then recorded as abandoned)\n";
  static const char kSecond[] =
      "\ntolvane-cli: interrupted again: no longer waiting for the sensors under way\n";
  if (g_interrupts == 0) {
    say(kFirst, sizeof kFirst - 1);
    g_interrupts = 1;
  } else if (signal == SIGINT && g_interrupts == 1) {
    // Only a person presses Ctrl+C twice; a repeated SIGTERM or SIGHUP keeps waiting.
    say(kSecond, sizeof kSecond - 1);
    g_interrupts = 2;
  }
}

}  // namespace

void installInterruptHandler() {
  struct sigaction action {};
  action.sa_handler = onInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
  // Writing to a closed pipe fails with EPIPE instead of ending the process.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
}

int interruptsRequested() { return g_interrupts; }

}  // namespace tolvane::cli
