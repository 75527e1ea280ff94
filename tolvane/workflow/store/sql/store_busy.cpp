/*
 * Acts as an SQLite busy handler: between retries it sleeps a growing, jittered time, and gives up
 * once the wait since the first retry reaches the limit or stop() says so.
 */
#include "store_busy.h"

#include <algorithm>
#include <thread>

namespace tolvane::store {

namespace {

extern "C" int onBusy(void* context, int count) {
  auto& wait = *static_cast<BusyWait*>(context);
  const auto now = std::chrono::steady_clock::now();
  // Count 0 marks a new wait, so the limit is measured from its first retry.
  if (count == 0) wait.since = now;
  if (now - wait.since >= wait.limit) return 0;
  if (wait.stop && wait.stop()) return 0;
  // xorshift: enough to keep writers that met at one lock apart.
  wait.jitter ^= wait.jitter << 13;
  wait.jitter ^= wait.jitter >> 7;
  wait.jitter ^= wait.jitter << 17;
  const long ceiling = 1L << std::min(count, 7);  // 1 ms .. 128 ms
  // Half the ceiling plus jitter below it: count 3 gives 4..11 ms; from count 7 on, 64..191 ms,
  // capped at 100.
  const long sleepMs = std::min(100L, ceiling / 2 + static_cast<long>(wait.jitter % static_cast<std::uint64_t>(ceiling)));
  std::this_thread::sleep_for(std::chrono::milliseconds(std::max(1L, sleepMs)));
  // Returning 1 asks SQLite to retry; returning 0 makes the call fail as busy.
  return 1;
}

}  // namespace

void waitWhileBusy(sqlite3* db, BusyWait& wait) { sqlite3_busy_handler(db, onBusy, &wait); }

}  // namespace tolvane::store
