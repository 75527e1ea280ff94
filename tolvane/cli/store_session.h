// The store of record as the command line uses it: opened once per command
// (the earlier JSON reports imported into it, once), and each run that was
// cut off since the command line last looked named on standard error.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "run_plan.h"
#include "store_thread.h"

namespace tolvane::cli {

// The store at `--store`, $TOLVANE_STORE or the default path; null, after one
// line on standard error (status 2 in `status`), when it cannot be opened.
std::shared_ptr<StoreThread> openStore(const std::string& storeOption, int& status);

// The store a retry command must name: empty when `storeOption` and
// $TOLVANE_STORE leave the default store, else the path they chose.
std::string storeForRetry(const std::string& storeOption);

// Keeps what a discovery saw, for the inventory; a failure is a warning only.
void recordSightings(StoreThread& store, const std::vector<DiscoveredSensor>& fleet);

// Which other run holds each sensor of `fleet`, for the plan (`retryOf`'s
// holds pass over); no value, with `error`, when the store cannot say.
std::optional<std::vector<std::optional<Hold>>> holdsOnFleet(StoreThread& store,
                                                             const std::vector<DiscoveredSensor>& fleet,
                                                             std::int64_t retryOf, std::string& error);

}  // namespace tolvane::cli
