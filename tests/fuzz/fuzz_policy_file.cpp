// Fuzz target: the site firmware policy reader.
//
// Each input is parsed as policy text and also read from a file. A read gives
// a policy or one line naming the file, never both and never an exception.
// A policy's keys are 64 lower-case hexadecimal digits, its one source is the
// file with the SHA-256 of the bytes read, a blocked file is refused whatever
// else the policy says, and an approved one that is not blocked may be
// flashed. Restricting a policy by itself changes no verdict.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "file_digest.h"
#include "firmware_policy.h"

namespace {

using tolvane_fuzz::require;

tolvane_fuzz::ScratchFile& scratch() {
  static tolvane_fuzz::ScratchFile file(".json");
  return file;
}

bool isSha256(const std::string& key) {
  if (key.size() != 64) return false;
  for (const char c : key) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

void checkRead(const tolvane::PolicyRead& read, const std::string& path, std::string_view input) {
  require(read.policy.has_value() != !read.error.empty(), "a read gives a policy or an error, not both");
  if (!read.policy) {
    require(read.error.find(path) != std::string::npos, "the error does not name the file", read.error);
    require(read.error.find('\n') == std::string::npos, "the error is more than one line", read.error);
    return;
  }
  const tolvane::FirmwarePolicy& policy = *read.policy;
  require(policy.sources.size() == 1 && policy.sources[0].path == path, "the policy's source is not the file");
  require(policy.sources[0].sha256 == tolvane::textSha256(std::string(input)),
          "the source's SHA-256 is not that of the bytes read");
  const tolvane::FirmwarePolicy same = tolvane::restrictPolicy(policy, policy);
  for (const auto& [sha, reason] : policy.blocked) {
    require(isSha256(sha), "a blocked key is not a SHA-256", sha);
    const auto verdict = tolvane::fileVerdict(policy, sha);
    require(verdict.kind == tolvane::FileVerdict::Kind::Blocked && !verdict.allowed(), "a blocked file is allowed",
            sha);
    require(tolvane::fileVerdict(same, sha).kind == verdict.kind, "restricting by itself changed a verdict", sha);
  }
  for (const auto& [sha, approved] : policy.approved) {
    require(isSha256(sha), "an approved key is not a SHA-256", sha);
    if (policy.blocked.count(sha) != 0) continue;
    const auto verdict = tolvane::fileVerdict(policy, sha);
    require(verdict.kind == tolvane::FileVerdict::Kind::Approved && verdict.allowed(),
            "an approved file is not allowed", sha);
    require(tolvane::fileVerdict(same, sha).kind == verdict.kind, "restricting by itself changed a verdict", sha);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  scratch();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string path = "/etc/tolvane/policy.json";
  const tolvane::PolicyRead parsed = tolvane::parsePolicy(input, path);
  checkRead(parsed, path, input);

  scratch().write(data, size);
  const tolvane::PolicyRead fromFile = tolvane::readPolicyFile(scratch().path());
  checkRead(fromFile, scratch().path(), input);
  require(fromFile.policy.has_value() == parsed.policy.has_value(), "the file reader and the parser disagree",
          fromFile.error);
  return 0;
}
