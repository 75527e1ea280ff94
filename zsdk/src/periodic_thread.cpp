#include "zsdk/periodic_thread.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <exception>
#include <string>
#include <system_error>
#include <utility>

#include "zsdk/log.h"

namespace zsdk {

namespace {

// A period as a wait duration; nonsense values wait not at all or very long.
std::chrono::nanoseconds toWait(double seconds) {
  constexpr double kLongest = 1e9;  // ~31 years, well inside the clock's range
  if (!(seconds > 0)) return std::chrono::nanoseconds::zero();
  if (seconds > kLongest) seconds = kLongest;
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::duration<double>(seconds));
}

}  // namespace

struct PeriodicThread::Impl {
  Impl(Callback callback, double periodSeconds)
      : m_callback(std::move(callback)), m_sleepTime(periodSeconds) {}

  bool waitForStop() {  // true when the stop event is set
    std::unique_lock lock(m_mutex);
    return m_stopCondition.wait_for(lock, toWait(m_sleepTime), [this] { return m_stopEvent; });
  }

  Callback m_callback;  // used only by run() (and start() when it fails)
  const double m_sleepTime;
  mutable std::mutex m_mutex;
  std::condition_variable m_stopCondition;
  bool m_stopEvent = false;    // guarded by m_mutex
  bool m_running = false;      // guarded by m_mutex
  bool m_started = false;      // guarded by m_mutex
  std::thread m_thread;        // guarded by m_mutex
  std::thread::id m_threadId;  // guarded by m_mutex; kept after join() took m_thread
  std::mutex m_joinMutex;      // serialises join()
};

PeriodicThread::PeriodicThread(Callback callback, double periodSeconds)
    : m_impl(std::make_unique<Impl>(std::move(callback), periodSeconds)) {}

double PeriodicThread::period() const noexcept { return m_impl->m_sleepTime; }

PeriodicThread::~PeriodicThread() {
  stop();
  bool ownThread = false;
  {
    std::lock_guard lock(m_impl->m_mutex);
    ownThread = m_impl->m_threadId == std::this_thread::get_id();
    // The body's last act was releasing its function; nothing touches this
    // object after that, so the thread may finish on its own.
    if (ownThread && m_impl->m_thread.joinable()) m_impl->m_thread.detach();
  }
  if (!ownThread) join();
}

void PeriodicThread::start() {
  std::lock_guard lock(m_impl->m_mutex);
  if (m_impl->m_started) return;
  m_impl->m_started = true;
  m_impl->m_running = true;
  try {
    m_impl->m_thread = std::thread([this] { run(); });
    m_impl->m_threadId = m_impl->m_thread.get_id();  // set before run() can get past its first wait
  } catch (const std::system_error&) {
    m_impl->m_running = false;
    m_impl->m_callback = nullptr;  // it may hold its owner (a polling thread holds its handle)
    throw;
  }
}

void PeriodicThread::stop() {
  {
    std::lock_guard lock(m_impl->m_mutex);
    m_impl->m_stopEvent = true;
  }
  m_impl->m_stopCondition.notify_all();
}

void PeriodicThread::join() {
  {
    // Checked before m_joinMutex: another joiner may hold it while it waits
    // for this very thread (whose function or handle release ended up here).
    std::lock_guard lock(m_impl->m_mutex);
    if (m_impl->m_threadId == std::this_thread::get_id()) return;
  }
  std::lock_guard joinLock(m_impl->m_joinMutex);
  std::thread thread;
  {
    std::lock_guard lock(m_impl->m_mutex);
    if (!m_impl->m_thread.joinable()) return;
    thread = std::move(m_impl->m_thread);
  }
  thread.join();
}

bool PeriodicThread::isRunning() const {
  std::lock_guard lock(m_impl->m_mutex);
  return m_impl->m_running;
}

void PeriodicThread::run() {
  while (!m_impl->waitForStop()) {
    if (!m_impl->m_callback) break;
    bool goOn = false;
    try {
      goOn = m_impl->m_callback();
    } catch (const std::exception& e) {
      log(std::string("Periodic thread function failed: ") + e.what());
    } catch (...) {
      log("Periodic thread function failed");
    }
    if (!goOn) stop();  // the next wait returns at once
  }
  // Whatever the function holds (a polling thread holds its sensor handle)
  // is released as the very last step: that may destroy this object, so no
  // member is touched after it.
  Callback finished = std::move(m_impl->m_callback);
  {
    std::lock_guard lock(m_impl->m_mutex);
    m_impl->m_callback = nullptr;
    m_impl->m_running = false;
  }
  finished = nullptr;
}

}  // namespace zsdk
