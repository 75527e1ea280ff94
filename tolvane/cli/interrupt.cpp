#include "cli/interrupt.h"

#include <unistd.h>

#include <csignal>
#include <cstring>

namespace tolvane::cli {

namespace {

volatile std::sig_atomic_t g_interrupts = 0;
volatile std::sig_atomic_t g_phase = static_cast<int>(InterruptPhase::BeforeRun);
const char* g_lineBeforeRun = "";
// On a terminal the line follows the ^C the terminal echoed.
bool g_onTerminal = false;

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
  switch (static_cast<InterruptPhase>(g_phase)) {
    case InterruptPhase::BeforeRun:
      if (g_onTerminal) say("\n", 1);
      say(g_lineBeforeRun, std::strlen(g_lineBeforeRun));
      say("\n", 1);
      ::_exit(130);
    case InterruptPhase::Beginning:
      g_interrupts = 1;
      return;
    case InterruptPhase::Running:
      break;
  }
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

void installInterruptHandler(const char* lineBeforeRun) {
  g_lineBeforeRun = lineBeforeRun;
  g_onTerminal = ::isatty(STDERR_FILENO) != 0;
  g_phase = static_cast<int>(InterruptPhase::BeforeRun);
  struct sigaction action {};
  action.sa_handler = onInterrupt;
  sigemptyset(&action.sa_mask);
  // One handler at a time: a second signal waits until the first is handled.
  sigaddset(&action.sa_mask, SIGINT);
  sigaddset(&action.sa_mask, SIGTERM);
  sigaddset(&action.sa_mask, SIGHUP);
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

void setInterruptPhase(InterruptPhase phase) { g_phase = static_cast<int>(phase); }

int interruptsRequested() { return g_interrupts; }

}  // namespace tolvane::cli
