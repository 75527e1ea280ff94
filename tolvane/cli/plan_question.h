// What the question before a run shows, like a package manager's: the
// counts, then the sensors by what flashing does to them, those left out
// with why, and a check that could not be made.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "run_plan.h"

namespace tolvane::cli {

// `fileVersion`: as the plan's downgrade check used it (no value: not made).
std::vector<std::string> planLines(const RunPlan& plan, const std::optional<std::string>& fileVersion);

}  // namespace tolvane::cli
