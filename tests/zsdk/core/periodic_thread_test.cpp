// PeriodicThread on its own: wait first, call until false, stop, release.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

#include "core_test_support.h"

using testing::ElementsAre;
using zsdk::PeriodicThread;
using zsdk_test::captureLines;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kPeriod = 0.05;
constexpr auto kPeriodDuration = std::chrono::duration<double>(kPeriod);

TEST(PeriodicThread, WithoutFunctionWaitsOnePeriodAndEnds) {
  PeriodicThread thread({}, kPeriod);
  EXPECT_FALSE(thread.isRunning());
  const auto start = Clock::now();
  thread.start();
  thread.join();
  EXPECT_GE(Clock::now() - start, kPeriodDuration);
  EXPECT_FALSE(thread.isRunning());
}

TEST(PeriodicThread, WaitsFirstThenCallsUntilFalse) {
  std::atomic<int> calls{0};
  Clock::time_point firstCall{};
  PeriodicThread thread(
      [&] {
        if (calls == 0) firstCall = Clock::now();
        return ++calls < 3;
      },
      kPeriod);
  const auto start = Clock::now();
  thread.start();
  thread.join();
  EXPECT_EQ(calls, 3);
  EXPECT_GE(firstCall - start, kPeriodDuration);
  EXPECT_GE(Clock::now() - start, 3 * kPeriodDuration);
}

// With a long period, a thread that ignored stop() would make its call only
// after 30 s; stopped, it ends at once without calling.
TEST(PeriodicThread, StopWhileWaitingEndsBeforeNextCall) {
  std::atomic<int> calls{0};
  PeriodicThread thread([&] { return ++calls > 0; }, 30);
  thread.start();
  EXPECT_TRUE(thread.isRunning());
  thread.stop();
  thread.join();
  EXPECT_EQ(calls, 0);
  EXPECT_FALSE(thread.isRunning());
}

TEST(PeriodicThread, DestructionStopsAndJoins) {
  std::atomic<int> calls{0};
  {
    PeriodicThread thread([&] { return ++calls > 0; }, 30);
    thread.start();
  }
  EXPECT_EQ(calls, 0);
}

TEST(PeriodicThread, ReleasesItsFunctionWhenItEnds) {
  auto held = std::make_shared<int>(7);
  PeriodicThread thread([held] { return false; }, kPeriod);
  EXPECT_EQ(held.use_count(), 2);
  thread.start();
  thread.join();
  EXPECT_EQ(held.use_count(), 1);
}

TEST(PeriodicThread, ThrowingFunctionEndsThreadWithOneLine) {
  std::atomic<int> calls{0};
  PeriodicThread thread(
      [&]() -> bool {
        ++calls;
        throw std::runtime_error("boom");
      },
      kPeriod);
  const auto out = captureLines([&] {
    thread.start();
    thread.join();
  });
  EXPECT_EQ(calls, 1);
  EXPECT_THAT(out, ElementsAre("[pyZsdk] Periodic thread function failed: boom"));
}

TEST(PeriodicThread, JoinFromSeveralThreads) {
  PeriodicThread thread([] { return false; }, kPeriod);
  thread.start();
  std::thread a([&] { thread.join(); });
  std::thread b([&] { thread.join(); });
  thread.join();
  a.join();
  b.join();
  EXPECT_FALSE(thread.isRunning());
}

// The function joins its own thread while another thread is already joining
// it: the inner join returns instead of waiting for itself.
TEST(PeriodicThread, JoinFromItsOwnFunctionWhileAnotherThreadJoins) {
  std::atomic<int> calls{0};
  PeriodicThread* self = nullptr;
  PeriodicThread thread(
      [&] {
        // by now (one period after start) the test thread waits in join()
        self->join();
        return ++calls < 2;
      },
      kPeriod);
  self = &thread;
  thread.start();
  thread.join();
  EXPECT_EQ(calls, 2);
}

}  // namespace
