/*
 * Builds the advice for a library that did not load by putting the given library name into one
 * fixed sentence.
 */
#include "library_advice.h"

namespace tolvane {

std::string libraryPlacementAdvice(const std::string& libraryName) {
  return "put the maker's " + libraryName +
         " in a folder listed in /etc/ld.so.conf.d/ and run ldconfig, or add its folder to "
         "LD_LIBRARY_PATH";
}

}  // namespace tolvane
