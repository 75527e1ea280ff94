// What kind of firmware a file holds, judged by its name alone.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "sensor_kinds.h"

namespace tolvane {

// The extension of the last path component, from its last "." on; dots at
// the very start of the component do not count (".bin" has none). Empty when
// there is none.
std::string_view fileExtension(std::string_view path);

// G2 for ".bin", G3 for ".frm", in any letter case; no value otherwise.
std::optional<Family> firmwareFamily(std::string_view path);

// "Opened firmware for QVRxx0x series" (G2) / "...QVRxx2x series" (G3).
std::string firmwareOpenedLine(Family family);

// True when a firmware file of `firmware` may be sent to a sensor of
// `sensor`: the same family, or either one unknown.
bool familiesFit(Family firmware, Family sensor);

}  // namespace tolvane
