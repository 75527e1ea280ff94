/*
 * Runs each post-update version check on a thread of its own, keeps the threads in a list under a
 * mutex, and joins the ended ones on the next start or all of them on destruction.
 */
#include "version_check_worker.h"

#include <zsdk/sensor.h>

#include <utility>

VersionCheckWorker::~VersionCheckWorker() {
  // Set before joining, so each check returns at its next cancellation test instead of waiting out
  // its timeout; its done callback still runs.
  m_cancelled.store(true);
  std::vector<Check> checks;
  {
    std::lock_guard lock(m_mutex);
    checks.swap(m_checks);
  }
  for (auto& check : checks) check.thread.join();
}

void VersionCheckWorker::start(zsdk::SensorPtr sensor, std::optional<std::string> before,
                               std::chrono::milliseconds timeout, Done done) {
  std::lock_guard lock(m_mutex);
  std::erase_if(m_checks, [](Check& check) {
    if (!check.ended->load()) return false;
    check.thread.join();  // its body has returned: this waits for nothing
    return true;
  });
  // Shared with the thread, which sets it only after done has returned.
  auto ended = std::make_shared<std::atomic<bool>>(false);
  std::thread thread([this, sensor = std::move(sensor), before = std::move(before), timeout,
                      done = std::move(done), ended] {
    const tolvane::VersionCheck check = tolvane::checkVersionAfterUpdate(
        [&] { return sensor->getDeviceVersion(); }, before, timeout,
        tolvane::VERSION_CHECK_INTERVAL, [this] { return m_cancelled.load(); });
    done(check);
    ended->store(true);
  });
  m_checks.push_back(Check{std::move(thread), std::move(ended)});
}

std::size_t VersionCheckWorker::heldThreads() {
  std::lock_guard lock(m_mutex);
  return m_checks.size();
}
