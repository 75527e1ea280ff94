// What to do when the sensor library does not load, in the same words for
// the window and the command line.
#pragma once

#include <string>

namespace tolvane {

// "put the maker's libquarn.so in a folder listed in /etc/ld.so.conf.d/ and
// run ldconfig, or add its folder to LD_LIBRARY_PATH"
std::string libraryPlacementAdvice(const std::string& libraryName);

}  // namespace tolvane
