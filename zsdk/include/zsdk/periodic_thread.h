// A thread that calls one function once per period until stopped.
#pragma once

#include "zsdk/export.h"

#include <functional>
#include <memory>

namespace zsdk {

// Each firmware update with a listener polls on one of these; a program may
// use it for its own periodic work. Every operation is safe from any thread.
class ZSDK_EXPORT PeriodicThread {
 public:
  // Returns true to be called again one period later, false to end.
  using Callback = std::function<bool()>;

  // Stores the function and the period in seconds; does not start the thread.
  explicit PeriodicThread(Callback callback, double periodSeconds = 1);
  // Stops the thread and joins it (from the thread itself it detaches instead).
  ~PeriodicThread();

  PeriodicThread(const PeriodicThread&) = delete;
  PeriodicThread& operator=(const PeriodicThread&) = delete;

  // Starts run() on a new thread. Only the first call starts one; throws
  // std::system_error when no thread can be started.
  void start();
  // Sets the stop event and returns at once: a waiting thread ends before
  // its next call, a calling one after it.
  void stop();
  // Waits until the thread has ended (no-op when it never started, and when
  // called on the thread itself). Safe from several threads at once.
  void join();
  // True from start() until the body has ended.
  bool isRunning() const;
  // The period in seconds, as given.
  double period() const noexcept;

  // The thread body: wait one period (or until stopped), call, repeat until
  // the call returns false or throws (one line) or the thread is stopped. The
  // function is released when the body ends, so whatever it holds does not
  // outlive the thread.
  void run();

 private:
  struct Impl;
  const std::unique_ptr<Impl> m_impl;
};

}  // namespace zsdk
