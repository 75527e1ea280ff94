#include "cli/interrupt.h"

#include <unistd.h>

#include <csignal>

namespace tolvane::cli {

namespace {

volatile std::sig_atomic_t g_interrupted = 0;

extern "C" void onInterrupt(int /*signal*/) {
  static const char kMessage[] =
      "\ntolvane-cli: interrupted: no further sensor will be started; waiting for the sensor "
      "being updated to finish\n";
  if (g_interrupted == 0) {
    // write() is safe in a signal handler; stdio is not.
    [[maybe_unused]] const auto written = ::write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
  }
  g_interrupted = 1;
}

}  // namespace

void installInterruptHandler() {
  struct sigaction action {};
  action.sa_handler = onInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

bool interruptRequested() { return g_interrupted != 0; }

}  // namespace tolvane::cli
