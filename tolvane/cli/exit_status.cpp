/*
 * Reports usage and setup errors. fail prints the message through visibleText, adds the JSON error
 * document when one is expected, and returns exit status 2. libraryMissing builds its message from
 * the library's name and placement advice.
 */
#include "cli/exit_status.h"

#include <zsdk/registry.h>

#include <cstdio>

#include "cli/document_output.h"
#include "library_advice.h"
#include "visible_text.h"

namespace tolvane::cli {

int fail(const std::string& message) {
  std::fprintf(stderr, "tolvane-cli: %s\n", visibleText(message).c_str());
  writeErrorDocument(message, EXIT_USAGE_OR_SETUP);
  return EXIT_USAGE_OR_SETUP;
}

int libraryMissing() {
  const std::string& name = zsdk::library_name();
  return fail("cannot load the sensor library " + name + "; " + libraryPlacementAdvice(name));
}

}  // namespace tolvane::cli
