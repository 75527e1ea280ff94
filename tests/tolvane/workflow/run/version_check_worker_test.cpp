// VersionCheckWorker: a program that lives through many update runs must not
// keep the thread of every version check it ever made.
#include "version_check_worker.h"

#include <gtest/gtest.h>
#include <zsdk/sensor.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace {

using namespace std::chrono_literals;

TEST(VersionCheckWorkerTest, AStartJoinsTheChecksThatHaveEnded) {
  VersionCheckWorker worker;
  // No library in this test: every read fails, and a check with no time
  // left ends after its first read.
  const auto sensor = std::make_shared<zsdk::Sensor>();
  std::atomic<int> reported{0};
  constexpr int kChecks = 20;
  for (int i = 1; i <= kChecks; ++i) {
    worker.start(sensor, "1.0.0", 0ms, [&](const tolvane::VersionCheck&) { ++reported; });
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (reported.load() < i && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(reported.load(), i) << "check " << i << " did not end";
  }
  // The latest check, and at most the two before it if they were still
  // between their report and their end when the next one started.
  EXPECT_LE(worker.heldThreads(), 3u);
}

}  // namespace
