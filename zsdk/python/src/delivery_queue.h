// A bounded queue of deliveries: filled on the library's thread without the
// interpreter lock, emptied by Python.
#pragma once

#include <pybind11/pybind11.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

#include "bindings.h"
#include "python_gate.h"

namespace zsdk::python {

// A wait's end, from a timeout given as queue.Queue takes one: None waits for
// ever; a negative or NaN one is a ValueError; one too far ahead for the
// clock waits for ever too.
inline std::optional<std::chrono::steady_clock::time_point> deadlineOf(const py::object& timeout) {
  if (timeout.is_none()) return std::nullopt;
  const double seconds = py::float_(timeout).cast<double>();
  if (std::isnan(seconds) || seconds < 0) {
    throw py::value_error("'timeout' must be a non-negative number");
  }
  if (seconds > 1e9) return std::nullopt;  // 31 years
  return std::chrono::steady_clock::now() +
         std::chrono::duration_cast<std::chrono::steady_clock::duration>(
             std::chrono::duration<double>(seconds));
}

enum class QueueState { Open, Closed, Ended };

template <class Item>
class DeliveryQueue {
 public:
  explicit DeliveryQueue(std::size_t capacity) : m_capacity(capacity) {}

  // False when the item would be dropped, so the caller copies nothing.
  bool hasRoom() {
    std::lock_guard lock(m_mutex);
    if (m_state != QueueState::Open) return false;
    if (m_items.size() >= m_capacity) {
      ++m_dropped;
      return false;
    }
    return true;
  }
  void push(Item&& item) {
    bool wake = false;
    {
      std::lock_guard lock(m_mutex);
      if (m_state != QueueState::Open) return;
      if (m_items.size() >= m_capacity) {
        ++m_dropped;
        return;
      }
      m_items.push_back(std::move(item));
      wake = m_waiting > 0;
    }
    // No wake-up call while the consumer is busy: it looks before it waits.
    if (wake) m_ready.notify_one();
  }
  // With the interpreter lock held; lets it go only to wait. No value when
  // the deadline passed or the queue is closed and empty (see state());
  // a signal's exception (Ctrl+C) is raised.
  std::optional<Item> pop(std::optional<std::chrono::steady_clock::time_point> deadline) {
    {
      std::lock_guard lock(m_mutex);
      if (!m_items.empty()) return take();
      if (m_state != QueueState::Open) return std::nullopt;
      if (deadline && std::chrono::steady_clock::now() >= *deadline) return std::nullopt;
    }
    std::optional<Item> item;
    bool interrupted = false;
    {
      GilRelease release;
      std::unique_lock lock(m_mutex);
      ++m_waiting;
      interrupted = waitInSlices(
          lock, m_ready, [&] { return !m_items.empty() || m_state != QueueState::Open; },
          deadline);
      --m_waiting;
      if (!interrupted && !m_items.empty()) item = take();
    }
    if (interrupted) throw py::error_already_set();
    return item;
  }
  // Closed: its owner closed it. Ended: the library forgot it.
  void close(QueueState state) {
    {
      std::lock_guard lock(m_mutex);
      if (m_state == QueueState::Open) m_state = state;
    }
    m_ready.notify_all();
  }
  QueueState state() const {
    std::lock_guard lock(m_mutex);
    return m_state;
  }
  std::uint64_t dropped() const {
    std::lock_guard lock(m_mutex);
    return m_dropped;
  }
  std::size_t pending() const {
    std::lock_guard lock(m_mutex);
    return m_items.size();
  }

 private:
  Item take() {
    Item item = std::move(m_items.front());
    m_items.pop_front();
    return item;
  }

  mutable std::mutex m_mutex;
  std::condition_variable m_ready;
  std::deque<Item> m_items;
  std::size_t m_capacity;
  std::uint64_t m_dropped = 0;
  int m_waiting = 0;
  QueueState m_state = QueueState::Open;
};

}  // namespace zsdk::python
