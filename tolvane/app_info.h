// Program-wide identity texts, kept in one place. The about box shows them.
#pragma once

#include "tolvane_version.h"

namespace tolvane {

inline constexpr const char* APP_NAME = "Tolvane";
inline constexpr const char* APP_VERSION = TOLVANE_VERSION;  // project(VERSION)

// Shown in the about box as they are (not translated); change them here.
inline constexpr const char* ABOUT_COPYRIGHT = "(C) 2024 The Tolvane developers";
inline constexpr const char* ABOUT_WEB_SITE = "https://tolvane.example.org";

}  // namespace tolvane
