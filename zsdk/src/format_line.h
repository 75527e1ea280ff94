// Private: helpers for the binding's diagnostic lines.
#pragma once

#include <atomic>
#include <cstdio>
#include <string>

#include "zsdk/log.h"

namespace zsdk::detail {

// Formats like snprintf, into a string of exactly the needed length.
template <class... Args>
std::string formatLine(const char* format, Args... args) {
  char small[256];
  const int needed = std::snprintf(small, sizeof small, format, args...);
  if (needed < 0) return format;
  if (static_cast<std::size_t>(needed) < sizeof small) return std::string(small, static_cast<std::size_t>(needed));
  std::string text(static_cast<std::size_t>(needed), '\0');
  std::snprintf(text.data(), text.size() + 1, format, args...);
  return text;
}

// Lines about deliveries must not flood at the delivery rate: logs once until
// `rearm` clears the flag. `message` is only called when the line is written.
template <class MakeMessage>
void logOnce(std::atomic<bool>& logged, MakeMessage&& message) {
  if (logged.load(std::memory_order_relaxed)) return;
  if (!logged.exchange(true, std::memory_order_relaxed)) log(message());
}

inline void rearm(std::atomic<bool>& logged) noexcept {
  // Read first: a plain load keeps the cache line shared on the hot path.
  if (logged.load(std::memory_order_relaxed)) logged.store(false, std::memory_order_relaxed);
}

}  // namespace zsdk::detail
