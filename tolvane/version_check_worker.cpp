/*
 * Runs each version check after an update on a thread of its own and hands the result to the
 * callback on that thread.
 */
#include "version_check_worker.h"

#include <zsdk/sensor.h>

#include <utility>

VersionCheckWorker::~VersionCheckWorker() {
  // Set first so that each running check's cancel test can end it early instead of waiting out its
  // timeout.
  m_cancelled.store(true);
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(m_mutex);
    threads.swap(m_threads);
  }
  for (auto& thread : threads) thread.join();
}

void VersionCheckWorker::start(zsdk::SensorPtr sensor, std::optional<std::string> before,
                               std::chrono::milliseconds timeout, Done done) {
  std::lock_guard lock(m_mutex);
  m_threads.emplace_back([this, sensor = std::move(sensor), before = std::move(before), timeout,
                          done = std::move(done)] {
    const tolvane::VersionCheck check = tolvane::checkVersionAfterUpdate(
        [&] { return sensor->getDeviceVersion(); }, before, timeout,
        tolvane::VERSION_CHECK_INTERVAL, [this] { return m_cancelled.load(); });
    done(check);
  });
}
