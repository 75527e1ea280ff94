// Text from outside (sensor IDs, versions, reasons, paths, store errors) as
// it may be shown on a terminal or written into a CSV cell: no character
// that controls the display gets through raw. Every line the command line
// prints from such texts goes through here.
#pragma once

#include <string>
#include <string_view>

namespace tolvane {

// `text` with C0 controls and DEL as \n, \r, \t or \xNN; C1 controls and the
// bidirectional controls (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066
// to U+2069), which can make a line read other than it is, as \uNNNN; and
// each byte that is not part of well-formed UTF-8 as \xNN. Everything else,
// other scripts included, is kept.
std::string visibleText(std::string_view text);

// A JSON document as written (control characters below U+0020 already
// escaped by the writer) with the C1 and bidirectional controls in its
// strings written as JSON's own \uNNNN escapes: the same document to a
// reader, and harmless on a terminal.
std::string visibleJson(std::string_view json);

}  // namespace tolvane
