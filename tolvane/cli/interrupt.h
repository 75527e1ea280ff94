// Ctrl+C, SIGTERM or a dropped session (SIGHUP) during a run: no further
// sensor starts, no refused start is tried again, and the sensors under way
// finish (cutting an update short could leave a sensor unusable). A second
// Ctrl+C stops waiting for them. A closed output pipe never ends a run.
#pragma once

namespace tolvane::cli {

// How many interrupts arrived: 0, 1 (finish what is under way) or 2 (stop waiting).
void installInterruptHandler();
int interruptsRequested();

}  // namespace tolvane::cli
