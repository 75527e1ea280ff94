#include "cli/interrupt.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <mutex>
#include <thread>

namespace tolvane::cli {

namespace {

// The interrupts are taken by a thread of their own, waiting in sigwait()
// with the signals blocked everywhere, not by an asynchronous handler: what
// an interrupt does then runs as ordinary code on that thread, whatever the
// others are doing. A handler runs on whichever thread the signal lands on,
// mostly the main thread; with the main thread waiting for the store
// thread, and the store thread waiting (in the store's busy wait) to be told
// to stop, a handler delayed until the main thread moves on would never run.
std::atomic<int> g_interrupts{0};  // read by the store thread's busy wait
static_assert(std::atomic<int>::is_always_lock_free);

// The phase and what an interrupt does in it go together: once
// setInterruptPhase() has returned, an interrupt acts on the new phase.
std::mutex g_mutex;
InterruptPhase g_phase = InterruptPhase::BeforeRun;
const char* g_lineBeforeRun = "";
// On a terminal the line follows the ^C the terminal echoed.
bool g_onTerminal = false;
std::once_flag g_started;

void say(const char* text, std::size_t size) {
  // A dropped session leaves nobody to read it, which is fine.
  [[maybe_unused]] const auto written = ::write(STDERR_FILENO, text, size);
}

sigset_t interruptSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  return signals;
}

void onInterrupt(int signal) {
  static const char kFirst[] =
      "\ntolvane-cli: interrupted: no further sensor will be started; waiting for the sensors under "
      "way to finish (interrupt again to stop waiting; they are then recorded as abandoned)\n";
  static const char kSecond[] =
      "\ntolvane-cli: interrupted again: no longer waiting for the sensors under way\n";
  const std::lock_guard lock(g_mutex);
  switch (g_phase) {
    case InterruptPhase::BeforeRun:
      if (g_onTerminal) say("\n", 1);
      say(g_lineBeforeRun, std::strlen(g_lineBeforeRun));
      say("\n", 1);
      // Unflushed output is dropped, as nothing was started to report on.
      ::_exit(130);
    case InterruptPhase::Beginning:
      g_interrupts.store(1);
      return;
    case InterruptPhase::Running:
      break;
  }
  const int before = g_interrupts.load();
  if (before == 0) {
    say(kFirst, sizeof kFirst - 1);
    g_interrupts.store(1);
  } else if (signal == SIGINT && before == 1) {
    // Only a person presses Ctrl+C twice; a repeated SIGTERM or SIGHUP keeps waiting.
    say(kSecond, sizeof kSecond - 1);
    g_interrupts.store(2);
  }
}

void takeInterrupts() {
  // Named, so that it can be told apart in ps or a debugger.
  pthread_setname_np(pthread_self(), "tolvane-signals");
  const sigset_t signals = interruptSignals();
  for (;;) {
    int signal = 0;
    if (sigwait(&signals, &signal) == 0) onInterrupt(signal);
  }
}

}  // namespace

void installInterruptHandler(const char* lineBeforeRun) {
  {
    const std::lock_guard lock(g_mutex);
    g_lineBeforeRun = lineBeforeRun;
    g_onTerminal = ::isatty(STDERR_FILENO) != 0;
    g_phase = InterruptPhase::BeforeRun;
  }
  std::call_once(g_started, [] {
    // Blocked here, and so in every thread started from now on: the signals
    // stay pending for the interrupt thread, one at a time.
    const sigset_t signals = interruptSignals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // Never joined: it waits for signals as long as the program runs.
    std::thread(takeInterrupts).detach();
  });
  // Writing to a closed pipe fails with EPIPE instead of ending the process.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
}

void setInterruptPhase(InterruptPhase phase) {
  const std::lock_guard lock(g_mutex);
  g_phase = phase;
}

int interruptsRequested() { return g_interrupts.load(); }

}  // namespace tolvane::cli
