// A site's firmware policy: which files may be flashed (approved and blocked
// SHA-256 values, with or without `requireApproved`) and whether a sensor may
// go to an older version (`allowDowngrade`). The system policy always
// applies when it exists; a further policy can only restrict it. The program
// only ever reads policy files.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tolvane {

// Where the site's policy lives. The shipped programs read it from here and
// from nowhere else, so a user cannot loosen the site's rules by pointing
// the program at another file.
inline constexpr const char* SYSTEM_POLICY_PATH = "/etc/tolvane/policy.json";

struct ApprovedFirmware {
  std::optional<std::string> name;
  std::optional<std::string> version;
};

// A policy file as read: its path and the SHA-256 of the bytes read, so a
// run's record says exactly which rules it ran under.
struct PolicySource {
  std::string path;
  std::string sha256;
};

struct FirmwarePolicy {
  std::unordered_map<std::string, ApprovedFirmware> approved;  // by lower-case SHA-256
  std::unordered_map<std::string, std::string> blocked;        // SHA-256 -> reason
  bool requireApproved = false;
  bool allowDowngrade = true;
  std::vector<PolicySource> sources;  // empty: no policy file applies
};

struct PolicyRead {
  std::optional<FirmwarePolicy> policy;
  std::string error;  // one line naming the file and, where it is one, the key
};

// `path` names the file in messages and in the policy's sources.
PolicyRead parsePolicy(std::string_view text, const std::string& path);
PolicyRead readPolicyFile(const std::string& path);

// The system policy when its file exists, restricted by the further one when
// `furtherPath` is not empty. Either file unreadable or wrong is an error;
// only a system file that does not exist is no policy.
PolicyRead loadPolicy(const std::string& systemPath, const std::string& furtherPath);

// `base` restricted by `further`: blocked files add up, approval is needed if
// either requires it (and then from both that require it), a downgrade only
// if both allow it, and where both name a file's version, `base`'s holds.
FirmwarePolicy restrictPolicy(FirmwarePolicy base, const FirmwarePolicy& further);

// The policy's verdict on a firmware file, by its SHA-256.
struct FileVerdict {
  enum class Kind { Approved, Unknown, Blocked, NotApproved };
  Kind kind = Kind::Unknown;
  std::optional<std::string> name;     // of an approved file
  std::string reason;                  // of a blocked file
  std::optional<std::string> version;  // of an approved file, when the policy names it
  bool allowed() const { return kind == Kind::Approved || kind == Kind::Unknown; }
  // "approved as NAME", "blocked because REASON", "not approved", "unknown".
  std::string text() const;
};
FileVerdict fileVerdict(const FirmwarePolicy& policy, const std::string& sha256);

// Whether a sensor may go from `sensorVersion` to `fileVersion`.
struct SensorVerdict {
  bool leftOut = false;
  std::string text;  // e.g. "would downgrade from 2.5.0 to 2.4.1"; the reason when left out
};
// `allowOlder`: the operator asked for downgrades in this run.
SensorVerdict sensorVerdict(const std::optional<std::string>& sensorVersion,
                            const std::optional<std::string>& fileVersion, bool allowOlder,
                            bool policyAllowsDowngrade);

// Where a policy forbids downgrades, a file whose version is not known could
// take any sensor back: it is refused. One line naming `firmwareFile`, or
// nothing when the file may go on; `howToName` says how to give the version.
std::optional<std::string> unknownVersionFault(const FirmwarePolicy& policy,
                                               const std::optional<std::string>& fileVersion,
                                               const std::string& firmwareFile, const std::string& howToName);

// A version read back after a flash that is older than the one before: the
// reason ("read back 2.1.0, was 2.6.0", with the policy's breach where it
// forbids downgrades), or nothing. A downgrade the plan knew of and allowed
// (the file's version known, older firmware asked for and allowed, and
// exactly that version read back) is no fault.
std::optional<std::string> downgradeReadBack(const std::optional<std::string>& before,
                                             const std::optional<std::string>& after,
                                             const std::optional<std::string>& fileVersion, bool allowOlder,
                                             bool policyAllowsDowngrade);

inline constexpr const char* DOWNGRADE_NOT_CHECKED =
    "downgrade not checked: the firmware file's version is not known";

// The JSON entry of `approved` for a file, to paste into a policy.
std::string approvedEntryJson(const std::string& sha256, const std::optional<std::string>& name,
                              const std::optional<std::string>& version);

// Lower-case 64-digit hex, or no value.
std::optional<std::string> normalSha256(std::string_view text);

}  // namespace tolvane
