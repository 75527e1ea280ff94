// The site's firmware policy on the command line: `tolvane-cli policy check`
// and `policy approve`, and the policy's checks of `update` that come before
// any sensor is started.
#pragma once

#include <optional>
#include <string>

namespace tolvane::cli {

struct UpdateOptions;

// The policies in force and their verdict on a firmware file, two lines on
// standard output (or one JSON document): 0 when it may be flashed, 1 when
// it is refused, 2 when a policy or the file cannot be read.
int runPolicyCheck(const std::string& firmwareFile, const std::string& furtherPolicy,
                   const std::string& systemPolicy, bool json);

// Prints the `approved` entry of a firmware file to paste into a policy;
// never writes a policy. 0, or 2 when the file cannot be read.
int runPolicyApprove(const std::string& firmwareFile, const std::optional<std::string>& name,
                     const std::optional<std::string>& version);

// Reads the policy once for the run and judges its firmware file: 0 with
// `options.policy` and the file's version set, or 2 with one line (a policy
// that cannot be read, or a file it refuses). A dry run is refused the same.
int applyPolicy(UpdateOptions& options, const std::string& systemPolicy);

}  // namespace tolvane::cli
