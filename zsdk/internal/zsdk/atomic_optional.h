// A value-or-nothing cell that one thread may write while another reads.
#pragma once

#include <atomic>
#include <optional>

namespace zsdk {

// Holds std::optional<T> in one atomic word, so a reader on the library's
// callback thread sees either the old or the new value whole, never a mix.
// T must be small enough for the optional to be lock-free (int32_t, float).
template <class T>
class AtomicOptional {
 public:
  AtomicOptional() = default;
  explicit AtomicOptional(std::optional<T> value) : m_value(value) {}

  std::optional<T> load() const noexcept { return m_value.load(std::memory_order_acquire); }
  void store(std::optional<T> value) noexcept { m_value.store(value, std::memory_order_release); }

 private:
  static_assert(std::atomic<std::optional<T>>::is_always_lock_free,
                "AtomicOptional needs a lock-free optional");
  std::atomic<std::optional<T>> m_value{};
};

}  // namespace zsdk
