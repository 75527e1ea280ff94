// The thread a run lives on when there is no window: calls posted from any
// thread, and calls due after a delay, run one at a time in the thread that
// calls run().
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

#include "run_executor.h"

namespace tolvane {

class RunLoop : public RunExecutor {
 public:
  using Clock = std::chrono::steady_clock;

  // Any thread.
  void post(std::function<void()> call) override { postAt(Clock::now(), std::move(call)); }
  void postAfter(std::chrono::milliseconds delay, std::function<void()> call) override {
    postAt(Clock::now() + delay, std::move(call));
  }

  // Runs the calls as they fall due until `done` holds. `idle` runs at least
  // every `tick` in between (for signals that cannot post).
  void run(const std::function<bool()>& done, const std::function<void()>& idle = {},
           std::chrono::milliseconds tick = std::chrono::milliseconds(100));

 private:
  void postAt(Clock::time_point when, std::function<void()> call);

  std::mutex m_mutex;
  std::condition_variable m_wake;
  // Ordered by time, then by the order posted.
  std::map<std::pair<Clock::time_point, std::uint64_t>, std::function<void()>> m_calls;
  std::uint64_t m_sequence = 0;
};

}  // namespace tolvane
