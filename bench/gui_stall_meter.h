// Runs the GUI event loop and measures how long the GUI thread went without
// a turn of its loop: the longest gap between two ticks, a tick being an idle
// event of the watched window or a tick of a short timer (idle events alone
// stop when nothing happens).
#pragma once

#include <wx/timer.h>
#include <wx/window.h>

#include <chrono>
#include <functional>

class wxIdleEvent;
class wxEventLoopBase;

namespace window_bench {

class GuiStallMeter {
 public:
  using Clock = std::chrono::steady_clock;

  explicit GuiStallMeter(wxWindow& window, std::chrono::milliseconds tick = std::chrono::milliseconds(10));
  ~GuiStallMeter();
  GuiStallMeter(const GuiStallMeter&) = delete;
  GuiStallMeter& operator=(const GuiStallMeter&) = delete;

  // Starts measuring now: whatever the caller does next on the GUI thread
  // counts towards the first gap.
  void start();
  // Runs the event loop until `done` holds or `timeout` has passed (checked
  // at every tick), then stops measuring; true when `done` held.
  bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

  std::chrono::duration<double, std::milli> longestGap() const { return m_longestGap; }
  // The GUI thread's CPU time within the longest gap: much less than the
  // gap means it waited (for a core, the X server, a lock) rather than worked.
  std::chrono::duration<double, std::milli> longestGapCpu() const { return m_longestGapCpu; }
  // When `done` was first seen to hold.
  Clock::time_point doneAt() const { return m_doneAt; }

 private:
  class TickTimer : public wxTimer {
   public:
    explicit TickTimer(GuiStallMeter& meter) : m_meter(meter) {}
    void Notify() override { m_meter.tick(); }

   private:
    GuiStallMeter& m_meter;
  };

  void onIdle(wxIdleEvent& event);
  void tick();

  wxWindow& m_window;
  std::chrono::milliseconds m_tickInterval;
  TickTimer m_timer{*this};
  bool m_measuring = false;
  Clock::time_point m_lastTick;
  std::chrono::nanoseconds m_lastTickCpu{};
  Clock::duration m_longestGap{};
  std::chrono::nanoseconds m_longestGapCpu{};
  Clock::time_point m_doneAt;
  Clock::time_point m_deadline;
  const std::function<bool()>* m_done = nullptr;
  bool m_doneSeen = false;
  wxEventLoopBase* m_loop = nullptr;
};

}  // namespace window_bench
