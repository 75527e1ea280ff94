// A shared_ptr cell that one thread may replace while others read it.
#pragma once

#include <atomic>
#include <memory>
#include <thread>
#include <utility>

namespace zsdk {

// Like std::atomic<std::shared_ptr<T>>: readers get a counted copy of the
// current pointer, writers swap in a new one, and the old object dies with
// its last reader. We do not use std::atomic<std::shared_ptr> itself because
// the libstdc++ 12 version releases its internal lock with relaxed ordering
// after a load, a data race that ThreadSanitizer reports.
//
// The guard is a one-bit spin lock held only for a pointer copy or swap, so a
// reader never waits behind a writer's allocation or destructor. No member
// allocates.
template <class T>
class AtomicSharedPtr {
 public:
  AtomicSharedPtr() = default;
  explicit AtomicSharedPtr(std::shared_ptr<T> value) noexcept : m_value(std::move(value)) {}
  AtomicSharedPtr(const AtomicSharedPtr&) = delete;
  AtomicSharedPtr& operator=(const AtomicSharedPtr&) = delete;

  std::shared_ptr<T> load() const noexcept {
    lock();
    std::shared_ptr<T> copy = m_value;
    unlock();
    return copy;
  }

  // Replaces the value; the previous one is released outside the guard.
  void store(std::shared_ptr<T> value) noexcept { exchange(std::move(value)); }

  std::shared_ptr<T> exchange(std::shared_ptr<T> value) noexcept {
    lock();
    m_value.swap(value);
    unlock();
    return value;
  }

  // True when a value is set; cheaper than load() when only presence counts.
  explicit operator bool() const noexcept {
    lock();
    const bool set = static_cast<bool>(m_value);
    unlock();
    return set;
  }

 private:
  void lock() const noexcept {
    while (m_busy.test_and_set(std::memory_order_acquire)) {
      while (m_busy.test(std::memory_order_relaxed)) std::this_thread::yield();
    }
  }
  void unlock() const noexcept { m_busy.clear(std::memory_order_release); }

  mutable std::atomic_flag m_busy{};
  std::shared_ptr<T> m_value;
};

}  // namespace zsdk
