// The order of firmware versions, so a run can tell an upgrade from a
// downgrade: numeric dot-separated parts ("2.10.0" after "2.9.1"), missing
// parts counting as 0, and a pre-release suffix ("2.5.0-rc1") before its
// release. Anything else cannot be ordered and is never guessed at.
#pragma once

#include <compare>
#include <optional>
#include <string_view>

namespace tolvane {

// No value when either version cannot be ordered.
std::optional<std::strong_ordering> compareVersions(std::string_view a, std::string_view b);


}  // namespace tolvane
