// What a run takes from outside to live on: an executor that runs its calls
// one at a time on the run's thread, and a clock. The window lends the GUI
// thread's event loop, the command line a RunLoop, tests a fake of both that
// moves time on at will.
#pragma once

#include <chrono>
#include <functional>

namespace tolvane {

class RunExecutor {
 public:
  virtual ~RunExecutor() = default;
  // Any thread: runs `call` on the run's thread later, in the order posted.
  virtual void post(std::function<void()> call) = 0;
  // Any thread: runs `call` on the run's thread once `delay` has passed on
  // the run's clock.
  virtual void postAfter(std::chrono::milliseconds delay, std::function<void()> call) = 0;
};

class RunClock {
 public:
  using Clock = std::chrono::steady_clock;
  virtual ~RunClock() = default;
  virtual Clock::time_point now() const = 0;
};

// The real time of the machine.
class SteadyRunClock : public RunClock {
 public:
  Clock::time_point now() const override { return Clock::now(); }
};

}  // namespace tolvane
