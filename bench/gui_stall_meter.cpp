#include "gui_stall_meter.h"

#include <wx/event.h>
#include <wx/evtloop.h>

#include <time.h>

#include <algorithm>

namespace window_bench {

namespace {

std::chrono::nanoseconds threadCpuTime() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

}  // namespace

GuiStallMeter::GuiStallMeter(wxWindow& window, std::chrono::milliseconds tick)
    : m_window(window), m_tickInterval(tick) {
  m_window.Bind(wxEVT_IDLE, &GuiStallMeter::onIdle, this);
}

GuiStallMeter::~GuiStallMeter() {
  m_timer.Stop();
  m_window.Unbind(wxEVT_IDLE, &GuiStallMeter::onIdle, this);
}

void GuiStallMeter::start() {
  m_longestGap = {};
  m_longestGapCpu = {};
  m_lastTick = Clock::now();
  m_lastTickCpu = threadCpuTime();
  m_measuring = true;
  m_timer.Start(static_cast<int>(m_tickInterval.count()));
}

bool GuiStallMeter::runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  if (!m_measuring) start();
  m_done = &done;
  m_doneSeen = false;
  m_deadline = Clock::now() + timeout;
  // The very call that started the work may already have finished it; the
  // loop then still turns once, so the time of that call is measured.
  wxGUIEventLoop loop;
  m_loop = &loop;
  loop.Run();
  m_loop = nullptr;
  m_timer.Stop();
  m_measuring = false;
  m_done = nullptr;
  return m_doneSeen;
}

void GuiStallMeter::onIdle(wxIdleEvent& event) {
  event.Skip();
  tick();
}

void GuiStallMeter::tick() {
  if (!m_measuring) return;
  const auto now = Clock::now();
  const auto cpu = threadCpuTime();
  if (now - m_lastTick > m_longestGap) {
    m_longestGap = now - m_lastTick;
    m_longestGapCpu = cpu - m_lastTickCpu;
  }
  m_lastTick = now;
  m_lastTickCpu = cpu;
  if (m_loop == nullptr || m_done == nullptr) return;
  if (!m_doneSeen && (*m_done)()) {
    m_doneSeen = true;
    m_doneAt = now;
  }
  if (m_doneSeen || now >= m_deadline) {
    // Once: ticks may still come before the loop returns.
    wxEventLoopBase* loop = m_loop;
    m_loop = nullptr;
    loop->Exit();
  }
}

}  // namespace window_bench
