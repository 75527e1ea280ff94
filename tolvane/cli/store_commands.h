// The commands that read the store of record: `runs`, `report`, `history`,
// `inventory`, and `release`, which lets go of the sensors a cut-off run holds.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "store_thread.h"

namespace tolvane::cli {

enum class Format { Text, Json, Csv };

// `limit` 0: every run.
int runRuns(StoreThread& store, std::size_t limit, Format format);
// Text is JSON here; `retryStore` is the store its retry command names
// (empty: the default store).
int runReport(StoreThread& store, const std::string& run, Format format, const std::string& retryStore);
// `limit` 0: every attempt.
int runHistory(StoreThread& store, const std::string& sensor, std::size_t limit, Format format);
int runInventory(StoreThread& store, const std::optional<std::string>& notAt, Format format);
int runRelease(StoreThread& store, const std::string& run);

// A run number as typed: digits only, 1 or more.
std::optional<std::int64_t> runNumber(const std::string& text);

}  // namespace tolvane::cli
