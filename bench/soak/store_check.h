// The store of record against the simulator's call trace: a sensor the
// library was asked to flash must be recorded at least `starting` in its
// run, whatever ended the run, a kill included.
#pragma once

#include <optional>
#include <set>
#include <string>

#include "soak_summary.h"
#include "run_store.h"

namespace soak {

// The sensors a trace file shows `_UpdateFirmware` for, by the ID text the
// store records (zsdk::decodeIdText of the bytes the library was given).
std::set<std::string> flashedIds(const std::string& traceFile);

// The ID bytes of one trace text argument (`"ab\x5c"` -> `ab\`); no value
// when `quoted` is not one.
std::optional<std::string> traceText(const std::string& quoted);

// A fault for each sensor of `flashed` that `run` does not hold, or holds
// as still queued. `what` names the run in fault lines. Returns how many
// were checked.
int checkRecordedStarts(const tolvane::StoredRun& run, const std::set<std::string>& flashed,
                        const std::string& what, SoakSummary& summary);

}  // namespace soak
