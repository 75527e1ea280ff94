// The words for a run that was cut off before it ended, the same for the
// window and the command line.
#pragma once

#include <string>

#include "workflow/run_store.h"

namespace tolvane {

// Names the run and each sensor that was under way (it may still be
// flashing, and stays held), and says how to go on.
std::string cutOffLine(const StoredRun& run);

}  // namespace tolvane
