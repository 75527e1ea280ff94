// A thread that calls one function once per period until stopped.
#pragma once

#include "zsdk/export.h"

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace zsdk {

class ZSDK_EXPORT PeriodicThread {
 public:
  using Callback = std::function<bool()>;

  // Stores the function and the period; does not start the thread.
  explicit PeriodicThread(Callback callback, double periodSeconds = 1);
  // Stops the thread and joins it (from the thread itself it detaches instead).
  ~PeriodicThread();

  PeriodicThread(const PeriodicThread&) = delete;
  PeriodicThread& operator=(const PeriodicThread&) = delete;

  // Starts run() on a new thread. Only the first call starts one.
  void start();
  // Sets the stop event and returns at once.
  void stop();
  // Waits until the thread has ended (no-op when it never started, and when
  // called on the thread itself). Safe from several threads at once.
  void join();
  bool isRunning() const;
  double period() const noexcept { return m_sleepTime; }

  // The thread body: wait one period (or until stopped), call, repeat until
  // the call returns false or the thread is stopped. The function is released
  // when the body ends, so whatever it holds does not outlive the thread.
  void run();

 private:
  bool waitForStop();  // true when the stop event is set

  Callback m_callback;  // used only by run() (and start() when it fails)
  double m_sleepTime;
  mutable std::mutex m_mutex;
  std::condition_variable m_stopCondition;
  bool m_stopEvent = false;    // guarded by m_mutex
  bool m_running = false;      // guarded by m_mutex
  bool m_started = false;      // guarded by m_mutex
  std::thread m_thread;        // guarded by m_mutex
  std::thread::id m_threadId;  // guarded by m_mutex; kept after join() took m_thread
  std::mutex m_joinMutex;      // serialises join()
};

}  // namespace zsdk
