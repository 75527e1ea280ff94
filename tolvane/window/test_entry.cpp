// The window program with the hooks that tests and benchmarks use; built
// next to `tolvane` (so it finds the same images) and never installed.
//   TOLVANE_EXIT_WHEN_IDLE=1     quit at the first idle turn after start-up
//   TOLVANE_DISCOVER_AT_START=1  run Discover once the window is shown
#include <cstdlib>
#include <string>

#include "app.h"

namespace {

bool envFlag(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' && std::string(value) != "0";
}

}  // namespace

int main(int argc, char** argv) {
  tolvane::AppHooks hooks;
  hooks.exitWhenIdle = envFlag("TOLVANE_EXIT_WHEN_IDLE");
  hooks.discoverAtStart = envFlag("TOLVANE_DISCOVER_AT_START");
  return tolvane::runWindowProgram(argc, argv, "", hooks);
}
