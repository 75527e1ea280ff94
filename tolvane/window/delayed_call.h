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
    if (m_call) m_call();
    // Only now may its owner let it go: the call itself may ask for another.
    m_fired = true;
  }
  bool fired() const { return m_fired; }

 private:
  std::function<void()> m_call;
  bool m_fired = false;
};
