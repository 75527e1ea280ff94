// A busy store waits: while another process writes, a write of ours is
// retried with backoff (1 ms doubling to 100 ms, with jitter so that waiting
// writers do not wake in step) until the wait has lasted its limit, long
// enough to outlast a minute of several runs and discoveries writing at
// once. Only then, or when the program is told to stop waiting, does the
// call fail with SQLite's "database is locked".
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <functional>

namespace tolvane::store {

struct BusyWait {
  std::chrono::milliseconds limit{std::chrono::minutes(2)};
  std::function<bool()> stop;  // true: stop waiting now (an interrupt)
  // The current wait, on the connection's own thread.
  std::chrono::steady_clock::time_point since;
  std::uint64_t jitter = 0x9e3779b97f4a7c15ull;
};

// Installs `wait` (which must outlive the connection) as `db`'s busy handler.
void waitWhileBusy(sqlite3* db, BusyWait& wait);

}  // namespace tolvane::store
