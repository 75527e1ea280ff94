// Ctrl+C, SIGTERM or a dropped session (SIGHUP). Before a run has begun
// (discovery, the question, a wait for a busy store) it ends the program at
// once with one line and exit 130: nothing was started, and nothing is left
// behind (a store write not yet committed is rolled back, and a run's lock
// lives only as long as the process). While the run's row is being written
// it is only noted, and said once the write is over. During a run no
// further sensor starts, no refused start is tried again, and the sensors
// under way finish (cutting an update short could leave a sensor unusable);
// a second Ctrl+C stops waiting for them. A closed output pipe never ends
// the program.
#pragma once

namespace tolvane::cli {

enum class InterruptPhase { BeforeRun, Beginning, Running };

// What an interrupt before an update run has begun says, one while its row
// waited for a busy store, and a discovery's.
inline constexpr const char* kInterruptedBeforeRun = "tolvane-cli: interrupted before the run began: no sensor was started";
inline constexpr const char* kInterruptedWaitingForStore =
    "tolvane-cli: interrupted while waiting for the store: no sensor was started";
inline constexpr const char* kInterruptedDiscovery = "tolvane-cli: interrupted: discovery stopped";

// Installs the handler in phase BeforeRun; `lineBeforeRun` (a string
// literal) is what an interrupt then says.
void installInterruptHandler(const char* lineBeforeRun);
void setInterruptPhase(InterruptPhase phase);

// How many interrupts arrived since the phase Beginning: 0, 1 (finish what
// is under way) or 2 (stop waiting).
int interruptsRequested();

}  // namespace tolvane::cli
