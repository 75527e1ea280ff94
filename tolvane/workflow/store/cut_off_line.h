// The words for a run that was cut off before it ended, the same for the
// window and the command line.
#pragma once

#include <string>

#include "run_store.h"

namespace tolvane {

// Names the run and each sensor that was under way (it may still be
// flashing, and stays held), and says how to go on: the retry names the
// store at `storePath` (none: the program's own default).
std::string cutOffLine(const StoredRun& run, const std::string& storePath = {});

// A word a POSIX shell takes as it is: quoted when it holds anything but
// letters, digits and a few safe marks. Every retry command shown uses it.
std::string shellQuote(const std::string& word);

}  // namespace tolvane
