// Private: printf-style formatting of one diagnostic line.
#pragma once

#include <cstdio>
#include <string>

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

}  // namespace zsdk::detail
