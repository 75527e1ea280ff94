// Private: outside texts (paths, register names, file names, sensor IDs) in
// diagnostic lines. A line break or other control character (C0 or DEL) in
// such a text must not end its line early or let it forge a line of its own.
// Control characters are written as \n, \r, \t or \xNN (upper-case hex).
#pragma once

#include <string>
#include <string_view>

#include "zsdk/log.h"  // escapeControlCharacters

namespace zsdk::detail {

// An outside text as it goes into a log line: control characters escaped, and
// a backslash doubled only where it would otherwise read as the start of an
// escape (before a backslash, n, r, t, x or a control character). So every
// text keeps its line whole and can be told back, while ordinary text, most
// Windows paths included, stays as it is.
std::string logText(std::string_view text);

}  // namespace zsdk::detail
