/*
 * Turns policy JSON into a FirmwarePolicy and judges firmware files and sensor versions against
 * it. readWhole fetches the bytes and parsePolicy parses them: the helpers below throw BadPolicy
 * at the first unknown key, missing key or wrong type, and parsePolicy turns that into a one-line
 * error carrying the file's path. loadPolicy reads the system file, where one exists, and narrows
 * it with restrictPolicy and a further file. fileVerdict, sensorVerdict, unknownVersionFault and
 * downgradeReadBack then answer the questions a run asks before and after each flash.
 */
#include "firmware_policy.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <zsdk/log.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <memory>

#include "file_digest.h"
#include "version_order.h"

namespace tolvane {

namespace {

using Json = nlohmann::json;

// Far beyond any plant's list; a bigger file is not a policy.
constexpr off_t kMaxPolicySize = 64 * 1024 * 1024;

// Thrown only by bad() and caught only in parsePolicy, so no parsing helper needs to return an
// error of its own.
struct BadPolicy {
  std::string what;
};

[[noreturn]] void bad(std::string what) { throw BadPolicy{std::move(what)}; }

// A key comes from the file: its control characters are shown escaped, so
// the error stays one line.
std::string quoted(const std::string& key) { return "\"" + zsdk::escapeControlCharacters(key) + "\""; }

// `where` is the path to the object, such as "\"approved\"[0].", so a stray key reads `unknown key
// "approved"[0]."foo"`; at the root it is empty.
void onlyKeys(const Json& object, const std::string& where, std::initializer_list<const char*> keys) {
  for (const auto& item : object.items()) {
    bool known = false;
    for (const char* key : keys) known = known || item.key() == key;
    if (!known) bad("unknown key " + where + quoted(item.key()));
  }
}

// The reference points into `object`, so it is valid only as long as the parsed root is.
const Json& member(const Json& object, const char* key, const std::string& where) {
  const auto it = object.find(key);
  if (it == object.end()) bad("missing key " + where + quoted(key));
  return *it;
}

// Only JSON strings pass; a number such as "version": 2 is an error, not converted.
std::string text(const Json& value, const std::string& where) {
  if (!value.is_string()) bad(where + " must be a text");
  return value.get<std::string>();
}

// An absent key gives no value, but a present key that is not a string is an error, not treated as
// absent.
std::optional<std::string> optionalText(const Json& object, const char* key, const std::string& where) {
  const auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  return text(*it, where + quoted(key));
}

// Only true or false pass; 1 or "true" are errors. The message names only the key, since this is
// used only on the root object.
bool flag(const Json& object, const char* key, bool fallback) {
  const auto it = object.find(key);
  if (it == object.end()) return fallback;
  if (!it->is_boolean()) bad(quoted(key) + " must be true or false");
  return it->get<bool>();
}

// Upper-case digits are accepted and lower-cased, so the map keys match lower-case lookups in
// fileVerdict.
std::string sha256Of(const Json& entry, const std::string& where) {
  const std::string key = where + quoted("sha256");
  const auto sha = normalSha256(text(member(entry, "sha256", where), key));
  if (!sha) bad(key + " must be 64 hexadecimal digits");
  return *sha;
}

// A missing list reads as empty. The static empty array outlives every call, so returning a
// reference to it is sound.
const Json& list(const Json& root, const char* key) {
  static const Json kEmpty = Json::array();
  const auto it = root.find(key);
  if (it == root.end()) return kEmpty;
  if (!it->is_array()) bad(quoted(key) + " must be a list");
  return *it;
}

// Unset flags default to the loosest policy: approval not required, downgrades allowed.
FirmwarePolicy policyFrom(const Json& root) {
  if (!root.is_object()) bad("the policy must be a JSON object");
  onlyKeys(root, "", {"approved", "blocked", "requireApproved", "allowDowngrade"});
  FirmwarePolicy policy;
  policy.requireApproved = flag(root, "requireApproved", false);
  policy.allowDowngrade = flag(root, "allowDowngrade", true);
  const Json& approved = list(root, "approved");
  policy.approved.reserve(approved.size());
  for (std::size_t i = 0; i < approved.size(); ++i) {
    const std::string where = "\"approved\"[" + std::to_string(i) + "].";
    const Json& entry = approved[i];
    // `where` without its trailing dot, e.g. "\"approved\"[2] must be an object".
    if (!entry.is_object()) bad(where.substr(0, where.size() - 1) + " must be an object");
    onlyKeys(entry, where, {"sha256", "name", "version"});
    // Assignment by key, so of two entries with the same SHA-256 the later one wins; this holds
    // for blocked too.
    policy.approved[sha256Of(entry, where)] =
        ApprovedFirmware{optionalText(entry, "name", where), optionalText(entry, "version", where)};
  }
  const Json& blocked = list(root, "blocked");
  policy.blocked.reserve(blocked.size());
  for (std::size_t i = 0; i < blocked.size(); ++i) {
    const std::string where = "\"blocked\"[" + std::to_string(i) + "].";
    const Json& entry = blocked[i];
    if (!entry.is_object()) bad(where.substr(0, where.size() - 1) + " must be an object");
    onlyKeys(entry, where, {"sha256", "reason"});
    // The reason must be a non-empty string; name and version of approved entries may be absent.
    const std::string reason = text(member(entry, "reason", where), where + quoted("reason"));
    if (reason.empty()) bad(where + quoted("reason") + " must not be empty");
    policy.blocked[sha256Of(entry, where)] = reason;
  }
  return policy;
}

// The whole file, or why not; `missing` is set when it does not exist.
std::optional<std::string> readWhole(const std::string& path, std::string& contents, bool* missing) {
  // O_NONBLOCK: a FIFO with the policy's name must not hang the program.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  // Only ENOENT counts as missing; EACCES or any other error is a read failure even for the system
  // file.
  if (fd < 0) {
    const int error = errno;
    if (missing != nullptr) *missing = error == ENOENT;
    return std::string(std::strerror(error));
  }
  // Closes the descriptor on every return path below.
  const std::unique_ptr<int, void (*)(int*)> closer(new int(fd), [](int* f) {
    ::close(*f);
    delete f;
  });
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::string(std::strerror(errno));
  // fstat checks the object actually opened, not the path again. A FIFO opened without blocking is
  // refused here before any read.
  if (!S_ISREG(info.st_mode)) return std::string("not a regular file");
  // Checked before resize, so an oversized file never causes a large allocation.
  if (info.st_size > kMaxPolicySize) return std::string("far too large for a policy");
  contents.resize(static_cast<std::size_t>(info.st_size));
  std::size_t done = 0;
  // Retries after EINTR. If the file shrank after fstat, read returns 0 and the loop ends early;
  // bytes added after fstat are not read.
  while (done < contents.size()) {
    const ssize_t n = ::read(fd, contents.data() + done, contents.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::string(std::strerror(errno));
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  // Trims to what was actually read when the file came up short.
  contents.resize(done);
  return std::nullopt;
}

// Only fields `entry` lacks are filled, so the values already in `entry` win.
void fillMissing(ApprovedFirmware& entry, const ApprovedFirmware& from) {
  if (!entry.name) entry.name = from.name;
  if (!entry.version) entry.version = from.version;
}

}  // namespace

// Exactly 64 characters, and only hex digits; whitespace or a "0x" prefix make it fail. A-F become
// a-f, so "AB12…" returns "ab12…".
std::optional<std::string> normalSha256(std::string_view text) {
  if (text.size() != 64) return std::nullopt;
  std::string sha(text);
  for (char& c : sha) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  }
  return sha;
}

PolicyRead parsePolicy(std::string_view text, const std::string& path) {
  const std::string prefix = "policy file " + path + ": ";
  Json root;
  try {
    root = Json::parse(text.begin(), text.end());
  } catch (const Json::exception& e) {
    // "[json.exception.parse_error.101] parse error at line 3, ..." without the bracket.
    std::string what = e.what();
    // Drops the library's bracketed tag up to and including "] ", keeping the text from "parse
    // error ..." on.
    if (const auto at = what.find("] "); at != std::string::npos) what.erase(0, at + 2);
    return {std::nullopt, prefix + "not valid JSON: " + what};
  }
  try {
    FirmwarePolicy policy = policyFrom(root);
    // The source's digest is taken over exactly the text parsed, and is recorded only when the
    // policy is valid.
    policy.sources.push_back(PolicySource{path, textSha256(text)});
    return {std::move(policy), {}};
  } catch (const BadPolicy& e) {
    return {std::nullopt, prefix + e.what};
  }
}

// Unlike loadPolicy's system file, a missing file is an error here.
PolicyRead readPolicyFile(const std::string& path) {
  std::string contents;
  if (auto failed = readWhole(path, contents, nullptr)) {
    return {std::nullopt, "policy file " + path + ": cannot be read: " + *failed};
  }
  return parsePolicy(contents, path);
}

// A missing system file gives an empty policy with no sources; an unreadable or invalid one stops
// with its error before the further file is looked at.
PolicyRead loadPolicy(const std::string& systemPath, const std::string& furtherPath) {
  FirmwarePolicy policy;
  std::string contents;
  bool missing = false;
  if (auto failed = readWhole(systemPath, contents, &missing)) {
    if (!missing) return {std::nullopt, "policy file " + systemPath + ": cannot be read: " + *failed};
  } else {
    PolicyRead system = parsePolicy(contents, systemPath);
    if (!system.policy) return system;
    policy = std::move(*system.policy);
  }
  // No further file: the system policy as read.
  if (furtherPath.empty()) return {std::move(policy), {}};
  PolicyRead further = readPolicyFile(furtherPath);
  if (!further.policy) return further;
  return {restrictPolicy(std::move(policy), *further.policy), {}};
}

// emplace never overwrites, so when both files block a file, `base`'s reason is kept.
FirmwarePolicy restrictPolicy(FirmwarePolicy base, const FirmwarePolicy& further) {
  for (const auto& [sha, reason] : further.blocked) base.blocked.emplace(sha, reason);
  // The result approves only files in `further`'s list: each kept with `base`'s name and version,
  // filled from `further`, or, when `base` does not list it, kept only if `base` does not require
  // approval. E.g. base requires {A}, further requires {A, B}: the result is {A}.
  if (further.requireApproved) {
    // Approved only if `further` approves it too (and `base`, if it requires approval).
    std::unordered_map<std::string, ApprovedFirmware> approved;
    approved.reserve(further.approved.size());
    for (const auto& [sha, entry] : further.approved) {
      const auto it = base.approved.find(sha);
      if (it == base.approved.end()) {
        if (!base.requireApproved) approved.emplace(sha, entry);
        continue;
      }
      ApprovedFirmware merged = it->second;
      fillMissing(merged, entry);
      approved.emplace(sha, std::move(merged));
    }
    base.approved = std::move(approved);
  } else {
    // Only what it says of files: a name or a version `base` does not give.
    for (const auto& [sha, entry] : further.approved) {
      const auto it = base.approved.find(sha);
      if (it != base.approved.end()) {
        fillMissing(it->second, entry);
      } else if (!base.requireApproved) {
        base.approved.emplace(sha, entry);
      }
    }
  }
  // Each flag moves only toward the stricter setting.
  base.requireApproved = base.requireApproved || further.requireApproved;
  base.allowDowngrade = base.allowDowngrade && further.allowDowngrade;
  base.sources.insert(base.sources.end(), further.sources.begin(), further.sources.end());
  return base;
}

std::string FileVerdict::text() const {
  switch (kind) {
    case Kind::Approved:
      return name ? "approved as " + *name : "approved";
    case Kind::Blocked:
      return "blocked because " + reason;
    case Kind::NotApproved:
      return "not approved";
    case Kind::Unknown:
      break;
  }
  return "unknown";
}

// Keys are stored lower-case, so `sha256` must be lower-case to match. Blocked is checked first,
// so a file in both lists is blocked.
FileVerdict fileVerdict(const FirmwarePolicy& policy, const std::string& sha256) {
  FileVerdict verdict;
  if (const auto it = policy.blocked.find(sha256); it != policy.blocked.end()) {
    verdict.kind = FileVerdict::Kind::Blocked;
    verdict.reason = it->second;
    return verdict;
  }
  if (const auto it = policy.approved.find(sha256); it != policy.approved.end()) {
    verdict.kind = FileVerdict::Kind::Approved;
    verdict.name = it->second.name;
    verdict.version = it->second.version;
    return verdict;
  }
  // An unlisted file is Unknown, which allowed() still passes, unless the policy requires
  // approval.
  verdict.kind = policy.requireApproved ? FileVerdict::Kind::NotApproved : FileVerdict::Kind::Unknown;
  return verdict;
}

// Checks in order: unknown file version is not left out; unknown or unorderable sensor version is
// left out; then upgrade or same version pass, and a policy ban on downgrades wins over
// `allowOlder`. E.g. sensor 2.5.0, file 2.4.1, allowOlder false: order is greater, so left out
// with "would downgrade from 2.5.0 to 2.4.1".
SensorVerdict sensorVerdict(const std::optional<std::string>& sensorVersion,
                            const std::optional<std::string>& fileVersion, bool allowOlder,
                            bool policyAllowsDowngrade) {
  if (!fileVersion) return {false, DOWNGRADE_NOT_CHECKED};
  if (!sensorVersion) {
    return {true, "cannot order versions: the sensor's version is not known"};
  }
  const auto order = compareVersions(*sensorVersion, *fileVersion);
  if (!order) return {true, "cannot order versions " + *sensorVersion + " and " + *fileVersion};
  const std::string fromTo = " from " + *sensorVersion + " to " + *fileVersion;
  if (*order < 0) return {false, "upgrade" + fromTo};
  if (*order == 0) return {false, "same version " + *fileVersion};
  if (!policyAllowsDowngrade) return {true, "would downgrade" + fromTo + "; the policy forbids downgrades"};
  if (allowOlder) return {false, "downgrade" + fromTo + ", as asked"};
  return {true, "would downgrade" + fromTo};
}

// Refuses only when downgrades are forbidden and the file's version is unknown.
std::optional<std::string> unknownVersionFault(const FirmwarePolicy& policy,
                                               const std::optional<std::string>& fileVersion,
                                               const std::string& firmwareFile, const std::string& howToName) {
  if (policy.allowDowngrade || fileVersion) return std::nullopt;
  return "firmware file " + firmwareFile +
         " refused: the policy forbids downgrades and the file's version is not known; " + howToName;
}

// Nothing when either version is unknown, they cannot be ordered, or `after` is not older. E.g.
// before 2.6.0, after 2.1.0: with file 2.1.0, allowOlder and the policy allowing, no fault; with
// file 2.4.1, "read back 2.1.0, was 2.6.0".
std::optional<std::string> downgradeReadBack(const std::optional<std::string>& before,
                                             const std::optional<std::string>& after,
                                             const std::optional<std::string>& fileVersion, bool allowOlder,
                                             bool policyAllowsDowngrade) {
  if (!before || !after) return std::nullopt;
  const auto order = compareVersions(*after, *before);
  if (!order || *order >= 0) return std::nullopt;
  // When compareVersions gives no value, the optional compares unequal to equal, so planned is
  // false.
  const bool planned = fileVersion && allowOlder && policyAllowsDowngrade &&
                       compareVersions(*after, *fileVersion) == std::strong_ordering::equal;
  if (planned) return std::nullopt;
  std::string reason = "read back " + *after + ", was " + *before;
  if (!policyAllowsDowngrade) reason += "; the policy forbids downgrades";
  return reason;
}

// ordered_json keeps sha256 first, then name and version as inserted; dump() gives one compact
// line.
std::string approvedEntryJson(const std::string& sha256, const std::optional<std::string>& name,
                              const std::optional<std::string>& version) {
  nlohmann::ordered_json entry{{"sha256", sha256}};
  if (name) entry["name"] = *name;
  if (version) entry["version"] = *version;
  return entry.dump();
}

}  // namespace tolvane
