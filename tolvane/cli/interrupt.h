// Ctrl+C during a run: no further sensor starts, the one being updated
// finishes (cutting its update short could leave it unusable).
#pragma once

namespace tolvane::cli {

void installInterruptHandler();
bool interruptRequested();

}  // namespace tolvane::cli
