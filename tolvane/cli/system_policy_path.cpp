/*
 * Returns the compiled-in policy path; only a test build lets a set environment variable replace
 * it.
 */
#include "cli/system_policy_path.h"

#include <cstdlib>

#include "firmware_policy.h"

namespace tolvane::cli {

std::string systemPolicyPath() {
#ifdef TOLVANE_TEST_SYSTEM_POLICY_HOOK
  if (const char* path = std::getenv("TOLVANE_TEST_SYSTEM_POLICY")) return path;
#endif
  return SYSTEM_POLICY_PATH;
}

}  // namespace tolvane::cli
