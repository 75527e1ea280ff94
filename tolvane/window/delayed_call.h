// A call the GUI thread makes once a timer fires, without blocking it
// meanwhile.
#pragma once

#include <wx/timer.h>

#include <functional>
#include <utility>

class DelayedCall : public wxTimer {
 public:
  explicit DelayedCall(std::function<void()> call) : m_call(std::move(call)) {}
  void Notify() override {
    m_fired = true;
    if (m_call) m_call();
  }
  bool fired() const { return m_fired; }

 private:
  std::function<void()> m_call;
  bool m_fired = false;
};
