// Private: the loaded sensor library and calls into it.
#pragma once

#include <utility>

#include "quarn_api.h"
#include "zsdk/status.h"

namespace zsdk::detail {

// Every function of the contract, resolved once when the library loads.
// An entry stays null when the library lacks that function.
struct QuarnFunctions {
#define ZSDK_DECLARE_POINTER(name, args) quarn_##name##_fn* name = nullptr;
  QUARN_API_FUNCTIONS(ZSDK_DECLARE_POINTER)
#undef ZSDK_DECLARE_POINTER
};

// The functions of the loaded library (all null when it did not load).
// Loads the library on first use.
const QuarnFunctions& functions();

// Writes the line for a library function that is missing.
void reportMissingFunction(const char* symbol);

// This thread's latest status, for lastCallStatus().
extern thread_local int t_lastCallStatus;

template <class Fn, class... Args>
inline int invoke(Fn* fn, const char* symbol, Args&&... args) {
  if (fn == nullptr) [[unlikely]] {
    reportMissingFunction(symbol);
    return t_lastCallStatus = ERROR;
  }
  return t_lastCallStatus = fn(std::forward<Args>(args)...);
}

}  // namespace zsdk::detail

// Calls library function _Name; a function the library lacks logs one line
// and yields status ERROR instead of crashing.
#define ZSDK_CALL(Name, ...) \
  ::zsdk::detail::invoke(::zsdk::detail::functions().Name, "_" #Name __VA_OPT__(, ) __VA_ARGS__)
