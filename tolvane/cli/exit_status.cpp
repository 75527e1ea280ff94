#include "cli/exit_status.h"

#include <zsdk/registry.h>

#include <cstdio>

namespace tolvane::cli {

int fail(const std::string& message) {
  std::fprintf(stderr, "tolvane-cli: %s\n", message.c_str());
  return EXIT_USAGE_OR_SETUP;
}

int libraryMissing() {
  return fail("cannot work without the sensor library " + zsdk::library_name());
}

}  // namespace tolvane::cli
