// Version checks after completed updates, each on a thread of its own so the
// window never waits for a sensor to come back from its reboot.
#pragma once

#include <zsdk/registry.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "version_check.h"

class VersionCheckWorker {
 public:
  // Runs on the check's thread when it ends.
  using Done = std::function<void(const tolvane::VersionCheck&)>;

  VersionCheckWorker() = default;
  // Cuts every check short and waits for them.
  ~VersionCheckWorker();
  VersionCheckWorker(const VersionCheckWorker&) = delete;
  VersionCheckWorker& operator=(const VersionCheckWorker&) = delete;

  // Joins the checks that have ended first, so a window that lives through
  // many runs keeps no ended thread (and its stack) until it closes.
  void start(zsdk::SensorPtr sensor, std::optional<std::string> before,
             std::chrono::milliseconds timeout, Done done);

  // The threads not yet joined: those still running, and any that ended
  // since the latest start.
  std::size_t heldThreads();

 private:
  struct Check {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> ended;  // set as the thread's last act
  };

  std::atomic<bool> m_cancelled{false};
  std::mutex m_mutex;
  std::vector<Check> m_checks;
};
