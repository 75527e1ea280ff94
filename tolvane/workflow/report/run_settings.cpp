/*
 * Checks, loads, saves and describes the run settings kept in the user's run-settings.json.
 * readRunSettings lays the four stored fields (parallel, canary, maxFailures, targetVersion) over
 * the defaults and passes the result through runSettingsFault; any problem discards everything
 * read and returns the defaults with a one-line error. writeRunSettings refuses whatever
 * runSettingsFault refuses and writes the same four fields atomically, so a written file reads
 * back unchanged. runSettingsText gives a short summary of the settings that need mentioning.
 */
#include "run_settings.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "atomic_file.h"

namespace tolvane {

namespace {

// A settings file is a few dozen bytes; anything far larger is not ours.
constexpr std::uintmax_t MAX_SETTINGS_FILE = 64 * 1024;

// Bytes below 0x20 and DEL count; bytes above 0x7f pass, so UTF-8 text is allowed.
bool hasControlCharacter(const std::string& text) {
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return true;
  }
  return false;
}

// A missing field keeps the fallback; a null, 2.0 or "2" throws, and so does a whole number
// outside the range of int, instead of being cut down to fit.
int intField(const nlohmann::json& json, const char* name, int fallback) {
  const auto it = json.find(name);
  if (it == json.end()) return fallback;
  if (!it->is_number_integer()) throw std::runtime_error(std::string("\"") + name + "\" is not a whole number");
  const auto value = it->get<long long>();
  if (value < INT32_MIN || value > INT32_MAX) throw std::runtime_error(std::string("\"") + name + "\" is out of range");
  return static_cast<int>(value);
}

}  // namespace

std::string runSettingsPath(const std::string& userDataDir) { return userDataDir + "/run-settings.json"; }

// Checked in this order and only the first fault is reported, each as a sentence naming the
// allowed range.
std::optional<std::string> runSettingsFault(const RunSettings& s) {
  if (s.parallel < 1 || s.parallel > MAX_PARALLEL) {
    return "sensors at once must be 1 to " + std::to_string(MAX_PARALLEL) + ", not " + std::to_string(s.parallel);
  }
  if (s.canary < 0 || s.canary > MAX_RUN_COUNT) {
    return "the canary must be 0 to " + std::to_string(MAX_RUN_COUNT) + ", not " + std::to_string(s.canary);
  }
  if (s.maxFailures < 0 || s.maxFailures > MAX_RUN_COUNT) {
    return "the failure budget must be 0 to " + std::to_string(MAX_RUN_COUNT) + ", not " +
           std::to_string(s.maxFailures);
  }
  if (s.targetVersion.size() > MAX_TARGET_VERSION) {
    return "the target version is longer than " + std::to_string(MAX_TARGET_VERSION) + " characters";
  }
  if (hasControlCharacter(s.targetVersion)) return "the target version holds a control character";
  if (!s.targetVersion.empty() && (s.targetVersion.front() == ' ' || s.targetVersion.back() == ' ')) {
    return "the target version begins or ends with a space";
  }
  // NaN fails both comparisons: it is refused too.
  if (!(s.pollIntervalSec >= MIN_POLL_INTERVAL_SEC && s.pollIntervalSec <= MAX_POLL_INTERVAL_SEC)) {
    return "the poll interval must be 0.3 to 60 seconds";
  }
  if (s.stallLimit < std::chrono::seconds(1) || s.stallLimit > MAX_RUN_WAIT) {
    return "the stall limit must be 1 to 86400 seconds";
  }
  if (s.versionCheckTimeout < std::chrono::milliseconds(0) || s.versionCheckTimeout > MAX_RUN_WAIT ||
      s.startRetryWait < std::chrono::milliseconds(0) || s.startRetryWait > MAX_RUN_WAIT) {
    return "a wait must be 0 to 86400 seconds";
  }
  // The canary's verdict and the target version's both rest on the read-back.
  if (s.versionCheckTimeout == std::chrono::milliseconds(0) && (s.canary > 0 || !s.targetVersion.empty())) {
    return "a version check timeout of 0 cannot go with a canary or a target version, which need the new "
           "version read back";
  }
  return std::nullopt;
}

// A missing file is not an error: the defaults apply silently.
RunSettingsRead readRunSettings(const std::string& path) {
  RunSettingsRead read;
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (!std::filesystem::exists(status)) return read;
  // Resets every setting, so values read before the fault never take effect alongside the
  // defaults.
  auto fail = [&](const std::string& why) {
    read.settings = RunSettings{};
    read.error = "run settings " + path + " not used (" + why + "); the defaults apply";
    return read;
  };
  if (!std::filesystem::is_regular_file(status)) return fail("not a regular file");
  // On an error file_size returns the largest uintmax_t, which is over the limit anyway; ec is
  // tested as well.
  if (std::filesystem::file_size(path, ec) > MAX_SETTINGS_FILE || ec) return fail("too large");
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("cannot be read");
  std::ostringstream content;
  content << in.rdbuf();
  try {
    const auto json = nlohmann::json::parse(content.str());
    if (!json.is_object()) return fail("not a JSON object");
    RunSettings& s = read.settings;
    s.parallel = intField(json, "parallel", s.parallel);
    s.canary = intField(json, "canary", s.canary);
    s.maxFailures = intField(json, "maxFailures", s.maxFailures);
    // A null target version, as writeRunSettings writes for none, keeps the default.
    if (const auto it = json.find("targetVersion"); it != json.end() && !it->is_null()) {
      if (!it->is_string()) return fail("\"targetVersion\" is not a text");
      s.targetVersion = it->get<std::string>();
    }
  } catch (const std::exception& e) {
    // Catches both the parser's errors and intField's, turning each into the reason shown.
    return fail(e.what());
  }
  // Validated only after all fields are read, so e.g. a parallel of 0 or a canary with a version
  // check timeout of 0 is refused here.
  if (auto fault = runSettingsFault(read.settings)) return fail(*fault);
  return read;
}

std::optional<std::string> writeRunSettings(const std::string& path, const RunSettings& s) {
  if (auto fault = runSettingsFault(s)) return *fault;
  nlohmann::ordered_json json;
  json["parallel"] = s.parallel;
  json["canary"] = s.canary;
  json["maxFailures"] = s.maxFailures;
  // No target is written as null, which readRunSettings reads back as the default.
  json["targetVersion"] = s.targetVersion.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(s.targetVersion);
  return writeFileAtomically(path, json.dump(2) + "\n");
}

// Only values worth naming appear, e.g. parallel 4 with canary 2 gives "4 at once, canary 2"; one
// at once with nothing else set gives "".
std::string runSettingsText(const RunSettings& s) {
  std::string text;
  auto add = [&](const std::string& part) { text += (text.empty() ? "" : ", ") + part; };
  if (s.parallel != 1) add(std::to_string(s.parallel) + " at once");
  if (s.canary > 0) add("canary " + std::to_string(s.canary));
  if (s.maxFailures > 0) add("failure budget " + std::to_string(s.maxFailures));
  if (!s.targetVersion.empty()) add("target " + s.targetVersion);
  if (s.allowOlder) add("older firmware allowed");
  if (s.allowReinstall) add("reinstall allowed");
  return text;
}

}  // namespace tolvane
