// Text from outside (sensor IDs, versions, paths) as it may be shown on a
// terminal or written into a CSV cell: no character that controls the
// display gets through raw.
#pragma once

#include <string>
#include <string_view>

namespace tolvane {

// `text` with C0 controls and DEL as \n, \r, \t or \xNN, and C1 controls and
// the bidirectional controls (U+061C, U+200E, U+200F, U+202A to U+202E,
// U+2066 to U+2069), which can make a line read other than it is, as \uNNNN.
std::string visibleText(std::string_view text);

}  // namespace tolvane
