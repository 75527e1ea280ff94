// Version checks after completed updates, each on a thread of its own so the
// window never waits for a sensor to come back from its reboot.
#pragma once

#include <zsdk/registry.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "workflow/version_check.h"

class VersionCheckWorker {
 public:
  // Runs on the check's thread when it ends.
  using Done = std::function<void(const tolvane::VersionCheck&)>;

  VersionCheckWorker() = default;
  // Cuts every check short and waits for them.
  ~VersionCheckWorker();
  VersionCheckWorker(const VersionCheckWorker&) = delete;
  VersionCheckWorker& operator=(const VersionCheckWorker&) = delete;

  void start(zsdk::SensorPtr sensor, std::optional<std::string> before,
             std::chrono::milliseconds timeout, Done done);

 private:
  std::atomic<bool> m_cancelled{false};
  std::mutex m_mutex;
  std::vector<std::thread> m_threads;
};
