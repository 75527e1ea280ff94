/*
 * Keeps the posted calls in a time-ordered map under one mutex. run() sleeps on the condition
 * variable until the earliest call falls due or a tick ends, then runs one call outside the lock.
 */
#include "run_loop.h"

namespace tolvane {

void RunLoop::postAt(Clock::time_point when, std::function<void()> call) {
  {
    std::lock_guard lock(m_mutex);
    // The sequence number breaks ties, so calls due at the same instant run in the order they were
    // posted.
    m_calls.emplace(std::pair{when, m_sequence++}, std::move(call));
  }
  m_wake.notify_one();
}

void RunLoop::run(const std::function<bool()>& done, const std::function<void()>& idle,
                  std::chrono::milliseconds tick) {
  auto lastIdle = Clock::now();
  while (!done()) {
    if (idle && Clock::now() - lastIdle >= tick) {
      lastIdle = Clock::now();
      idle();
      continue;
    }
    std::function<void()> call;
    {
      std::unique_lock lock(m_mutex);
      const auto wakeAt = Clock::now() + tick;
      const auto due = [&] { return !m_calls.empty() && m_calls.begin()->first.first <= Clock::now(); };
      while (!due()) {
        const auto until = m_calls.empty() ? wakeAt : std::min(wakeAt, m_calls.begin()->first.first);
        // A wake-up before anything is due loops back to waiting. Only the end of the tick breaks
        // out, so that done and idle get checked again.
        if (m_wake.wait_until(lock, until) == std::cv_status::timeout && Clock::now() >= wakeAt) break;
      }
      if (due()) {
        const auto first = m_calls.begin();
        call = std::move(first->second);
        m_calls.erase(first);
      }
    }
    if (call) call();
  }
}

}  // namespace tolvane
