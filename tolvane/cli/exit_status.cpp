#include "cli/exit_status.h"

#include <zsdk/registry.h>

#include <cstdio>

namespace tolvane::cli {

int fail(const std::string& message) {
  std::fprintf(stderr, "tolvane-cli: %s\n", message.c_str());
  return EXIT_USAGE_OR_SETUP;
}

int libraryMissing() {
  const std::string& name = zsdk::library_name();
  return fail("cannot load the sensor library " + name + "; put the maker's " + name +
              " in a folder listed in /etc/ld.so.conf.d/ and run ldconfig, or add its folder to "
              "LD_LIBRARY_PATH");
}

}  // namespace tolvane::cli
