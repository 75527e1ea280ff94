#include "cli/policy_command.h"

#include <cstdio>
#include <memory>

#include "cli/exit_status.h"
#include "cli/update_command.h"
#include "file_digest.h"
#include "firmware_policy.h"

namespace tolvane::cli {

namespace {

std::optional<std::string> digestOf(const std::string& firmwareFile) {
  auto sha = fileSha256(firmwareFile);
  if (!sha) fail("cannot read the firmware file " + firmwareFile);
  return sha;
}

}  // namespace

int runPolicyCheck(const std::string& firmwareFile, const std::string& furtherPolicy,
                   const std::string& systemPolicy) {
  const PolicyRead read = loadPolicy(systemPolicy, furtherPolicy);
  if (!read.policy) return fail(read.error);
  const auto sha = digestOf(firmwareFile);
  if (!sha) return EXIT_USAGE_OR_SETUP;
  const FileVerdict verdict = fileVerdict(*read.policy, *sha);
  // Which rules spoke: "unknown" under no policy at all means something else
  // than under a site's.
  std::string site = "no site policy";
  std::string further = "no further policy";
  for (const PolicySource& source : read.policy->sources) {
    if (source.path == systemPolicy) {
      site = "site policy " + source.path;
    } else {
      further = "further policy " + source.path;
    }
  }
  std::printf("Policies in force: %s; %s\n", site.c_str(), further.c_str());
  std::printf("%s: %s\n", firmwareFile.c_str(), verdict.text().c_str());
  std::fflush(stdout);
  return verdict.allowed() ? EXIT_ALL_COMPLETED : EXIT_SOME_FAILED;
}

int runPolicyApprove(const std::string& firmwareFile, const std::optional<std::string>& name,
                     const std::optional<std::string>& version) {
  const auto sha = digestOf(firmwareFile);
  if (!sha) return EXIT_USAGE_OR_SETUP;
  std::printf("%s\n", approvedEntryJson(*sha, name, version).c_str());
  std::fflush(stdout);
  if (!version) {
    std::fputs("WARNING: the entry names no version (--file-version): a site whose policy forbids "
               "downgrades will refuse the file\n",
               stderr);
  }
  return EXIT_ALL_COMPLETED;
}

int applyPolicy(UpdateOptions& options, const std::string& systemPolicy) {
  PolicyRead read = loadPolicy(systemPolicy, options.policyFile);
  if (!read.policy) return fail(read.error);
  // The digest checkFirmwareFile took: the file is read once before the run.
  const FileVerdict verdict = fileVerdict(*read.policy, options.firmwareSha256);
  if (!verdict.allowed()) {
    return fail("firmware file " + options.firmwareFile + " refused by the policy: " + verdict.text());
  }
  // The policy's word on the file's version holds over the operator's.
  if (verdict.version) {
    options.fileVersion = verdict.version;
  } else if (!options.fileVersion) {
    options.fileVersion = options.settings.target();
  }
  if (auto fault = unknownVersionFault(*read.policy, options.fileVersion, options.firmwareFile,
                                       "give it with --file-version V, or as the \"version\" of the file's "
                                       "\"approved\" entry (tolvane-cli policy approve FILE --file-version V)")) {
    return fail(*fault);
  }
  options.policy = std::make_shared<const FirmwarePolicy>(std::move(*read.policy));
  return EXIT_ALL_COMPLETED;
}

}  // namespace tolvane::cli
