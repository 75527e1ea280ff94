// A run's executor and clock for in-process tests: time moves only when the
// test says so, and posted calls run only when the test pumps them. Polling
// threads may post from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "run_executor.h"

class FakeRunClock : public tolvane::RunClock {
 public:
  Clock::time_point now() const override {
    std::lock_guard lock(m_mutex);
    return m_now;
  }
  void advance(Clock::duration by) {
    std::lock_guard lock(m_mutex);
    m_now += by;
  }

 private:
  mutable std::mutex m_mutex;
  Clock::time_point m_now{std::chrono::hours(1)};
};

class FakeRunExecutor : public tolvane::RunExecutor {
 public:
  // The clock is shared: a polling thread may post after the test has gone.
  explicit FakeRunExecutor(std::shared_ptr<FakeRunClock> clock) : m_clock(std::move(clock)) {}

  void post(std::function<void()> call) override { postAt(m_clock->now(), std::move(call)); }
  void postAfter(std::chrono::milliseconds delay, std::function<void()> call) override {
    postAt(m_clock->now() + delay, std::move(call));
  }

  // Runs every call due at the clock's time, in time and posting order,
  // also those the calls post; the number run.
  int runDue() {
    int ran = 0;
    for (;;) {
      std::function<void()> call;
      {
        std::lock_guard lock(m_mutex);
        if (m_calls.empty() || m_calls.begin()->first.first > m_clock->now()) return ran;
        call = std::move(m_calls.begin()->second);
        m_calls.erase(m_calls.begin());
      }
      call();
      ++ran;
    }
  }

  // Pumps in real time (reports come from the library's threads) until
  // `done` holds or `limit` of real time has passed; whether it held.
  bool pumpUntil(const std::function<bool()>& done,
                 std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      if (runDue() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  // Moves the clock on by `by` in steps of `step`, running what falls due.
  void advance(std::chrono::milliseconds by, std::chrono::milliseconds step = std::chrono::milliseconds(100)) {
    for (auto moved = std::chrono::milliseconds(0); moved < by; moved += step) {
      m_clock->advance(step);
      runDue();
    }
  }

 private:
  void postAt(tolvane::RunClock::Clock::time_point when, std::function<void()> call) {
    std::lock_guard lock(m_mutex);
    m_calls.emplace(std::pair{when, m_sequence++}, std::move(call));
  }

  std::shared_ptr<FakeRunClock> m_clock;
  std::mutex m_mutex;
  std::map<std::pair<tolvane::RunClock::Clock::time_point, std::uint64_t>, std::function<void()>> m_calls;
  std::uint64_t m_sequence = 0;
};
