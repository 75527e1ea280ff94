#include "store_thread.h"

#include <pthread.h>

#include <future>

namespace tolvane {

StoreThread::StoreThread(std::unique_ptr<RunStore> store)
    : m_store(std::move(store)), m_thread([this] { work(); }) {}

StoreThread::~StoreThread() {
  {
    std::lock_guard lock(m_mutex);
    m_stopping = true;
  }
  m_changed.notify_all();
  m_thread.join();
}

void StoreThread::submit(Job job, Done done) {
  {
    std::lock_guard lock(m_mutex);
    m_jobs.emplace_back(std::move(job), std::move(done));
  }
  m_changed.notify_all();
}

StoreThread::Result StoreThread::call(const Job& job) {
  std::promise<Result> promise;
  auto future = promise.get_future();
  submit(job, [&promise](const Result& result) { promise.set_value(result); });
  return future.get();
}

void StoreThread::drain() {
  std::unique_lock lock(m_mutex);
  m_changed.wait(lock, [this] { return m_jobs.empty() && !m_busy; });
}

void StoreThread::work() {
  // Named, so that a wait for the store can be told apart in ps or a debugger.
  pthread_setname_np(pthread_self(), "tolvane-store");
  std::unique_lock lock(m_mutex);
  for (;;) {
    m_changed.wait(lock, [this] { return !m_jobs.empty() || m_stopping; });
    if (m_jobs.empty()) return;  // stopping, and nothing left to run
    auto [job, done] = std::move(m_jobs.front());
    m_jobs.pop_front();
    m_busy = true;
    lock.unlock();
    // The store is this thread's alone: jobs and their `done` run unlocked.
    const Result result = job ? job(*m_store) : Result{};
    if (done) done(result);
    job = nullptr;
    done = nullptr;
    lock.lock();
    m_busy = false;
    m_changed.notify_all();
  }
}

}  // namespace tolvane
