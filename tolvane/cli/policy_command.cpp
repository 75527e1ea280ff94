/*
 * Implements policy check, policy approve and the policy step of update. loadPolicy reads the site
 * policy together with an optional further one, and fileVerdict judges a firmware digest against
 * the result. runPolicyCheck reports that verdict, and runPolicyApprove prints an entry for a
 * file's digest. applyPolicy stores the loaded policy and settles the file version in
 * UpdateOptions before the run.
 */
#include "cli/policy_command.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <memory>

#include "cli/document_output.h"
#include "cli/exit_status.h"
#include "cli/update_command.h"
#include "file_digest.h"
#include "firmware_policy.h"
#include "visible_text.h"

namespace tolvane::cli {

namespace {

std::optional<std::string> digestOf(const std::string& firmwareFile) {
  auto sha = fileSha256(firmwareFile);
  // fail prints the error here, so callers only need to turn the empty result into exit status 2.
  if (!sha) fail("cannot read the firmware file " + firmwareFile);
  return sha;
}

}  // namespace

int runPolicyCheck(const std::string& firmwareFile, const std::string& furtherPolicy,
                   const std::string& systemPolicy, bool json) {
  // A policy that cannot be loaded stops the command with read.error before the firmware file is
  // read.
  const PolicyRead read = loadPolicy(systemPolicy, furtherPolicy);
  if (!read.policy) return fail(read.error);
  const auto sha = digestOf(firmwareFile);
  if (!sha) return EXIT_USAGE_OR_SETUP;
  const FileVerdict verdict = fileVerdict(*read.policy, *sha);
  // Which rules spoke: "unknown" under no policy at all means something else
  // than under a site's.
  std::optional<std::string> site;
  std::optional<std::string> further;
  // A source whose path equals the system policy path counts as the site policy. Any other becomes
  // the further policy, with a later source replacing an earlier one.
  for (const PolicySource& source : read.policy->sources) {
    (source.path == systemPolicy ? site : further) = source.path;
  }
  // A refused file gives exit status 1, not 2: the policy and the file were both read, and the
  // answer is no.
  const int status = verdict.allowed() ? EXIT_ALL_COMPLETED : EXIT_SOME_FAILED;
  if (json) {
    using Json = nlohmann::ordered_json;
    const auto optional = [](const std::optional<std::string>& text) { return text ? Json(*text) : Json(); };
    Json files = Json::array();
    for (const auto& f : read.policy->sources) files.push_back({{"path", f.path}, {"sha256", f.sha256}});
    // The names of the run report's "policy", for the same things.
    const Json doc{{"version", 1},
                   {"firmwareFile", firmwareFile},
                   {"firmwareSha256", *sha},
                   {"sitePolicy", optional(site)},
                   {"furtherPolicy", optional(further)},
                   {"files", std::move(files)},
                   {"fileVerdict", verdict.text()},
                   {"fileVersion", optional(verdict.version)},
                   {"downgradesAllowed", read.policy->allowDowngrade},
                   {"allowed", verdict.allowed()}};
    writeDocument(doc.dump(2, ' ', false, Json::error_handler_t::replace) + "\n");
    return status;
  }
  std::printf("%s\n", visibleText(std::string("Policies in force: ") + (site ? "site policy " + *site : "no site policy") +
                                   "; " + (further ? "further policy " + *further : "no further policy"))
                           .c_str());
  std::printf("%s\n", visibleText(firmwareFile + ": " + verdict.text()).c_str());
  std::fflush(stdout);
  return status;
}

int runPolicyApprove(const std::string& firmwareFile, const std::optional<std::string>& name,
                     const std::optional<std::string>& version) {
  const auto sha = digestOf(firmwareFile);
  if (!sha) return EXIT_USAGE_OR_SETUP;
  // The entry goes to standard output and the warning to standard error, so redirecting standard
  // output captures the entry alone.
  std::printf("%s\n", visibleJson(approvedEntryJson(*sha, name, version)).c_str());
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
    // When neither the policy nor the operator names a version, the settings' target is used.
    // unknownVersionFault then judges whatever version remains.
    options.fileVersion = options.settings.target();
  }
  if (auto fault = unknownVersionFault(*read.policy, options.fileVersion, options.firmwareFile,
                                       "give it with --file-version V, or as the \"version\" of the file's "
                                       "\"approved\" entry (tolvane-cli policy approve FILE --file-version V)")) {
    return fail(*fault);
  }
  // The policy is moved into a shared const object, which the run holds through options.policy.
  options.policy = std::make_shared<const FirmwarePolicy>(std::move(*read.policy));
  return EXIT_ALL_COMPLETED;
}

}  // namespace tolvane::cli
