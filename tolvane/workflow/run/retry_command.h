// The command that retries a run, as the summary suggests it and the run's
// JSON carries it in `retryCommand`.
#pragma once

#include <optional>
#include <string>

#include "run_report.h"

namespace tolvane {

// "tolvane-cli update --retry 12": `retryOf` is a run number or a report
// file; `store` the store to name, empty for the default one; each outside
// text shell-quoted. The retry takes the run's settings itself, so none is
// repeated.
std::string retryCommand(const std::string& retryOf, const std::string& store);

// The retry of `report` by its number in `store` (empty: the default store),
// when it has sensors a retry can change; no value when it has none, or is a
// dry run or in no store.
std::optional<std::string> reportRetryCommand(const RunReport& report, const std::string& store);

}  // namespace tolvane
