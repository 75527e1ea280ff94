// Which firmware paths the window and the command line take, judged before
// anything reaches the sensor library. The path is never opened: a FIFO
// would block the open until a writer came.
#pragma once

#include <string>
#include <string_view>

namespace tolvane {

// Why a firmware path is refused, in the order the checks are made.
enum class FirmwarePathFault {
  None,
  ControlCharacter,  // the path holds a control character
  Missing,           // nothing at the path, not even a link
  NotRegularFile,    // a folder, FIFO, device or socket (links followed)
  UnknownType,       // neither .bin nor .frm
};

// True when `path`, read as UTF-8, holds a C0 control character (line breaks
// and tabs too), DEL or a C1 control character (U+0080..U+009F). Bytes that
// are not valid UTF-8 are not characters and do not count.
bool holdsControlCharacter(std::string_view path);

// `path` on one line: C0 and DEL as \n, \r, \t or \xNN, C1 as \uNNNN.
std::string visiblePath(std::string_view path);

// The first fault of `path`. A dangling link is something at the path and no
// fault of its own here: the sensor library reports on it.
FirmwarePathFault firmwarePathFault(std::string_view path);

}  // namespace tolvane
