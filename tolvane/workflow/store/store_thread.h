// The store's own thread: every commit of a run goes through it, so a slow or
// busy disk never blocks the window's GUI thread or the command line's loop.
// Jobs run one at a time in the order submitted; each job's `done` runs on
// the store thread with the job's result, and hands it on (post) to whoever
// waits for it.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "run_store.h"

namespace tolvane {

class StoreThread {
 public:
  using Result = std::optional<std::string>;  // an error line, or nothing
  using Job = std::function<Result(RunStore&)>;
  using Done = std::function<void(const Result&)>;

  explicit StoreThread(std::unique_ptr<RunStore> store);
  // Runs what is still queued, then ends the thread.
  ~StoreThread();
  StoreThread(const StoreThread&) = delete;
  StoreThread& operator=(const StoreThread&) = delete;

  // Any thread.
  void submit(Job job, Done done = {});
  // Runs `job` on the store thread and waits for it (for the start and end of
  // a program, never on a GUI thread during a run).
  Result call(const Job& job);
  // Waits until every job submitted so far has run.
  void drain();

 private:
  void work();

  std::unique_ptr<RunStore> m_store;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<std::pair<Job, Done>> m_jobs;
  bool m_busy = false;
  bool m_stopping = false;
  std::thread m_thread;  // last: starts once everything else is set up
};

}  // namespace tolvane
