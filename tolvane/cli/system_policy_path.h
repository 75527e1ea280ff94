// Where tolvane-cli reads the site's firmware policy.
#pragma once

#include <string>

namespace tolvane::cli {

// SYSTEM_POLICY_PATH, and nothing a user can change: no option and no
// environment variable. Only the test build of the program
// (TOLVANE_TEST_SYSTEM_POLICY_HOOK) takes it from $TOLVANE_TEST_SYSTEM_POLICY,
// so tests can stand in a site's policy without writing to /etc.
std::string systemPolicyPath();

}  // namespace tolvane::cli
