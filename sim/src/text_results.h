// Storage of text results: each thread has its own, valid until the next text
// result on the same thread (callers copy at once).
#pragma once

#include <string>

namespace quarn_sim {

const char* keepText(std::string text);

}  // namespace quarn_sim
