/*
 * Keeps one text per thread, returning its pointer until replaced.
 */
#include "text_results.h"

namespace quarn_sim {

const char* keepText(std::string text) {
  thread_local std::string slot;
  slot = std::move(text);
  return slot.c_str();
}

}  // namespace quarn_sim
