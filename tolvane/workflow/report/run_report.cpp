/*
 * Turns a RunReport into a JSON document and a CSV table, reads such a JSON document back, and
 * reads and writes the report files in a folder. reportJson and reportCsv share the sensor and
 * policy encoders and write a missing value as null or as an empty cell. readRunReport reverses
 * reportJson, filling defaults for fields that older versions did not write. readReportFile reads
 * through the open descriptor, so only a bounded regular file is read. writeNewRunReport picks a
 * free name from the start time and claims it with the JSON file before writing the CSV;
 * rewriteRunReport later overwrites both at those paths.
 */
#include "run_report.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <array>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <sstream>
#include <string_view>
#include <system_error>
#include <utility>

#include "atomic_file.h"
#include "visible_text.h"

namespace tolvane {

namespace {

using Json = nlohmann::ordered_json;


// Formats in UTC through gmtime_r, never local time; both formats passed here give at most 20
// characters, well within the 32-byte buffer.
std::string utcStamp(std::chrono::system_clock::time_point time, const char* format) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, format, &utc);
  return text;
}

// Accepts only the "Z" form that isoTime writes; timegm reads the fields as UTC, so a time written
// and read back lands on the same second, with milliseconds lost.
std::optional<std::chrono::system_clock::time_point> parseIsoTime(const std::string& text) {
  std::tm utc{};
  std::istringstream in(text);
  in >> std::get_time(&utc, "%Y-%m-%dT%H:%M:%SZ");
  if (in.fail()) return std::nullopt;
  return std::chrono::system_clock::from_time_t(timegm(&utc));
}

// Milliseconds as seconds with three decimals, e.g. 1234 ms gives "1.234".
std::string seconds(std::chrono::milliseconds duration) {
  std::ostringstream out;
  out.precision(3);
  out << std::fixed << static_cast<double>(duration.count()) / 1000.0;
  return out.str();
}

// Older reports and stores kept a warning as its line, "WARNING: " in front.
std::string plainWarning(const std::string& warning) {
  constexpr std::string_view prefix = "WARNING: ";
  // rfind at position 0 is a prefix test: "WARNING: version unchanged" gives "version unchanged",
  // and a text without the prefix passes unchanged, so applying it twice does no harm.
  return warning.rfind(prefix, 0) == 0 ? warning.substr(prefix.size()) : warning;
}

// A missing optional becomes null, while an empty string stays "".
Json optionalText(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

// Every missing value is null in the documents, never "".
Json textOrNullIfEmpty(const std::string& text) { return text.empty() ? Json(nullptr) : Json(text); }

// A value of any other kind, null or a number alike, reads as no value instead of throwing.
std::optional<std::string> textOrNull(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  return std::nullopt;
}

// The inverse of familyName; any other text, "Unknown" and "" included, maps to Unknown.
Family familyNamed(const std::string& name) {
  if (name == "G2") return G2;
  if (name == "G3") return G3;
  return Unknown;
}

// Keys must match what readRunReport reads; the duration becomes fractional seconds, e.g. 1500 ms
// gives 1.5.
Json sensorJson(const SensorRunEntry& s) {
  return {
      {"id", s.id},
      {"serial", optionalText(s.serial)},
      {"model", s.model},
      {"family", familyName(s.family)},
      {"firmwareBefore", optionalText(s.firmwareBefore)},
      {"firmwareAfter", optionalText(s.firmwareAfter)},
      {"outcome", outcomeName(s.outcome)},
      {"reason", textOrNullIfEmpty(s.reason)},
      {"startAttempts", s.startAttempts},
      {"durationSeconds", static_cast<double>(s.duration.count()) / 1000.0},
      {"warning", s.warning.empty() ? Json(nullptr) : Json(plainWarning(s.warning))},
      {"policyVerdict", textOrNullIfEmpty(s.policyVerdict)},
  };
}

// Keys must match policyFrom, which runPolicyFromJson and readRunReport both use to read this
// back.
Json policyJson(const RunPolicy& policy) {
  Json files = Json::array();
  for (const auto& f : policy.files) files.push_back({{"path", f.path}, {"sha256", f.sha256}});
  return {
      {"files", std::move(files)},
      {"fileVerdict", policy.fileVerdict},
      {"fileVersion", optionalText(policy.fileVersion)},
      {"allowOlder", policy.allowOlder},
      {"allowReinstall", policy.allowReinstall},
      {"downgradesAllowed", policy.downgradesAllowed},
  };
}

// Throws Json::exception on a field of the wrong kind.
std::optional<RunPolicy> policyFrom(const Json& json) {
  // A null or missing policy gives no value; a missing field keeps the RunPolicy default, so
  // downgradesAllowed reads as true, and a fileVerdict that is not a text reads as "".
  if (!json.is_object()) return std::nullopt;
  RunPolicy policy;
  if (json.contains("files")) {
    for (const Json& f : json.at("files")) {
      policy.files.push_back(PolicySource{f.at("path").get<std::string>(), f.at("sha256").get<std::string>()});
    }
  }
  policy.fileVerdict = textOrNull(json.value("fileVerdict", Json())).value_or("");
  if (json.contains("fileVersion")) policy.fileVersion = textOrNull(json["fileVersion"]);
  policy.allowOlder = json.value("allowOlder", false);
  policy.downgradesAllowed = json.value("downgradesAllowed", true);
  policy.allowReinstall = json.value("allowReinstall", false);
  return policy;
}

// All files in one CSV cell as space-separated "hash:path" pairs, e.g. "ab12:/a.bin cd34:/b.bin";
// empty when no policy file applied.
std::string policyFilesText(const RunPolicy& policy) {
  std::string text;
  for (const auto& f : policy.files) text += (text.empty() ? "" : " ") + f.sha256 + ":" + f.path;
  return text;
}

// Reports are small; a file far beyond any run's size is not one of ours.
constexpr off_t kMaxReportSize = 64 * 1024 * 1024;

}  // namespace

// A quote is doubled inside a quoted cell: a"b becomes "a""b". A formula cell is always quoted,
// e.g. =SUM(A1) becomes "'=SUM(A1)". Line breaks need no quoting because visibleText has already
// escaped control characters.
std::string csvField(const std::string& text) {
  std::string value = visibleText(text);
  // A cell a spreadsheet would run as a formula starts with an apostrophe,
  // and is quoted.
  const bool formula = !value.empty() && std::string_view("=+-@").find(value.front()) != std::string_view::npos;
  if (formula) value.insert(0, 1, '\'');
  if (!formula && value.find_first_of(",\"") == std::string::npos) return value;
  std::string quoted = "\"";
  for (const char c : value) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}


std::optional<std::string> readReportFile(const std::string& path, std::string& text,
                                          std::size_t limit) {
  // Checked on the open descriptor, never on the name: a FIFO, a device or a
  // link planted as update-*.json is neither waited on nor followed.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  // The error names the path and the system's reason, so a link refused by O_NOFOLLOW also ends up
  // here.
  if (fd < 0) return path + ": " + std::strerror(errno);
  struct stat st {};
  std::optional<std::string> error;
  if (::fstat(fd, &st) != 0) {
    error = path + ": " + std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    error = path + ": not a report file";
  } else if (st.st_size > kMaxReportSize) {
    error = path + ": too large for a run report";
  }
  // Cleared even on an error, so a caller never works on text left from an earlier read.
  text.clear();
  const std::size_t wanted =
      error ? 0 : std::min(static_cast<std::size_t>(st.st_size) + 1, limit);  // +1: sees growth
  std::size_t got = 0;
  text.resize(wanted);
  while (!error && got < wanted) {
    const ssize_t n = ::read(fd, text.data() + got, wanted - got);
    // A read cut short by a signal is simply repeated; zero bytes means end of file and ends the
    // loop with what was read.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = path + ": " + std::strerror(errno);
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  text.resize(got);
  // Checked again on what was actually read, since the size could change between fstat and read.
  if (!error && got > static_cast<std::size_t>(kMaxReportSize)) error = path + ": too large for a run report";
  ::close(fd);
  return error;
}

// Ended leaves the switch instead of returning, so any value outside the enum also yields "ended",
// as readRunReport reads any unknown state text as Ended.
const char* runStateName(RunState state) {
  switch (state) {
    case RunState::Running:
      return "running";
    case RunState::CutOff:
      return "cut off";
    case RunState::Ended:
      break;
  }
  return "ended";
}

const char* familyName(Family family) {
  switch (family) {
    case G2:
      return "G2";
    case G3:
      return "G3";
    default:
      return "Unknown";
  }
}

std::string isoTime(std::chrono::system_clock::time_point time) {
  return utcStamp(time, "%Y-%m-%dT%H:%M:%SZ");
}

// One compact line (indent -1); text that is not UTF-8 is replaced instead of throwing.
std::string runPolicyJson(const RunPolicy& policy) {
  return policyJson(policy).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Parsing with exceptions off gives a discarded value for bad text, which is not an object, so
// policyFrom returns no value; its type errors are turned into no value here as well.
std::optional<RunPolicy> runPolicyFromJson(const std::string& text) {
  const Json json = Json::parse(text, nullptr, false);
  try {
    return policyFrom(json);
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

// A run number of 0 and an empty store identity are written as null, not as 0 or "".
std::string reportJson(const RunReport& report) {
  Json sensors = Json::array();
  for (const auto& s : report.sensors) sensors.push_back(sensorJson(s));
  const Json json{
      {"version", RUN_REPORT_VERSION},
      {"run", report.number != 0 ? Json(report.number) : Json(nullptr)},
      {"store", report.store.empty() ? Json(nullptr) : Json(report.store)},
      {"source", report.source},
      {"state", runStateName(report.state)},
      {"pid", report.pid},
      {"dryRun", report.dryRun},
      {"started", isoTime(report.started)},
      {"ended", report.ended ? Json(isoTime(*report.ended)) : Json(nullptr)},
      {"firmwareFile", report.firmwareFile},
      {"firmwareSha256", report.firmwareSha256},
      {"interrupted", report.interrupted},
      {"parallel", report.settings.parallel},
      {"canary", report.settings.canary},
      {"maxFailures", report.settings.maxFailures},
      {"targetVersion", optionalText(report.settings.target())},
      {"policy", report.policy ? policyJson(*report.policy) : Json(nullptr)},
      {"retryCommand", optionalText(report.retryCommand)},
      {"sensors", std::move(sensors)},
  };
  // Texts from sensors are not always UTF-8: replaced rather than thrown;
  // controls that would reach a terminal raw are written as escapes.
  return visibleJson(json.dump(2, ' ', false, Json::error_handler_t::replace)) + "\n";
}

// Each sensor row repeats all the run's columns in front of its own, so a run without sensors
// yields only the header line.
std::string reportCsv(const RunReport& report) {
  // Every field of the JSON document, the run's first; an empty cell for null.
  std::string csv =
      "version,run,store,source,state,pid,dry_run,run_started,run_ended,firmware_file,firmware_sha256,"
      "interrupted,parallel,canary,max_failures,target_version,policy_files,policy_file_verdict,"
      "file_version,allow_older,allow_reinstall,downgrades_allowed,retry_command,id,serial,model,family,"
      "firmware_before,firmware_after,outcome,reason,start_attempts,duration_s,warning,"
      "policy_verdict\n";
  // A report without a policy uses a default RunPolicy, so its policy columns read empty, with
  // downgrades_allowed "true".
  const RunPolicy none;
  const RunPolicy& policy = report.policy ? *report.policy : none;
  // The run's columns are built once, ending in a comma so that each sensor's columns can follow
  // directly.
  const std::string run =
      std::to_string(RUN_REPORT_VERSION) + "," + (report.number != 0 ? std::to_string(report.number) : "") + "," +
      csvField(report.store) + "," + csvField(report.source) + "," +
      runStateName(report.state) + "," +
      std::to_string(report.pid) + "," + (report.dryRun ? "true" : "false") + "," +
      isoTime(report.started) + "," + (report.ended ? isoTime(*report.ended) : "") + "," +
      csvField(report.firmwareFile) + "," + report.firmwareSha256 + "," +
      (report.interrupted ? "true" : "false") + "," + std::to_string(report.settings.parallel) + "," +
      std::to_string(report.settings.canary) + "," + std::to_string(report.settings.maxFailures) + "," +
      csvField(report.settings.targetVersion) + "," + csvField(policyFilesText(policy)) + "," +
      csvField(policy.fileVerdict) + "," + csvField(policy.fileVersion.value_or("")) + "," +
      (policy.allowOlder ? "true" : "false") + "," + (policy.allowReinstall ? "true" : "false") + "," +
      (policy.downgradesAllowed ? "true" : "false") + "," + csvField(report.retryCommand.value_or("")) + ",";
  for (const auto& s : report.sensors) {
    csv += run + csvField(s.id) + "," + csvField(s.serial.value_or("")) + "," + csvField(s.model) +
           "," + familyName(s.family) + "," + csvField(s.firmwareBefore.value_or("")) + "," +
           csvField(s.firmwareAfter.value_or("")) + "," + outcomeName(s.outcome) + "," +
           csvField(s.reason) + "," + std::to_string(s.startAttempts) + "," +
           seconds(s.duration) + "," + csvField(plainWarning(s.warning)) + "," + csvField(s.policyVerdict) + "\n";
  }
  return csv;
}

ReportReadResult readRunReport(const std::string& path) {
  std::string text;
  if (auto error = readReportFile(path, text)) return {std::nullopt, *error};
  const Json json = Json::parse(text, nullptr, false);
  // A document that is not an object is refused as well, so the value() lookups below always apply
  // to an object.
  if (json.is_discarded() || !json.is_object()) return {std::nullopt, path + ": not valid JSON"};
  try {
    RunReport report;
    report.source = json.value("source", "");
    // A missing or unknown state reads as ended, which also covers reports of version 1 that had
    // no state.
    const std::string state = json.value("state", "ended");
    report.state = state == "running"   ? RunState::Running
                   : state == "cut off" ? RunState::CutOff
                                        : RunState::Ended;
    report.pid = json.value("pid", 0);
    // A run number that is missing, null or not an integer leaves the number at 0, meaning none.
    if (const auto run = json.find("run"); run != json.end() && run->is_number_integer()) {
      report.number = run->get<std::int64_t>();
    }
    if (json.contains("store")) report.store = textOrNull(json["store"]).value_or("");
    report.dryRun = json.value("dryRun", false);
    // The start time is the one required time: a missing or malformed one refuses the report,
    // while an unreadable end time only leaves it without an end.
    const auto started = parseIsoTime(json.value("started", ""));
    if (!started) return {std::nullopt, path + ": no start time"};
    report.started = *started;
    if (json.contains("ended") && json["ended"].is_string()) {
      report.ended = parseIsoTime(json["ended"].get<std::string>());
    }
    report.firmwareFile = json.value("firmwareFile", "");
    report.firmwareSha256 = json.value("firmwareSha256", "");
    report.interrupted = json.value("interrupted", false);
    // Older reports without the fleet options get one sensor at once, no canary and no budget.
    report.settings.parallel = json.value("parallel", 1);
    report.settings.canary = json.value("canary", 0);
    report.settings.maxFailures = json.value("maxFailures", 0);
    if (json.contains("targetVersion")) report.settings.targetVersion = textOrNull(json["targetVersion"]).value_or("");
    if (json.contains("policy")) report.policy = policyFrom(json["policy"]);
    if (json.contains("retryCommand")) report.retryCommand = textOrNull(json["retryCommand"]);
    // A report without a sensor list is refused, yet an empty list is accepted.
    if (!json.contains("sensors") || !json["sensors"].is_array()) {
      return {std::nullopt, path + ": no sensor list"};
    }
    for (const Json& s : json["sensors"]) {
      SensorRunEntry entry;
      entry.id = s.at("id").get<std::string>();
      // An absent or null serial gives no value, matching a sensor whose serial could not be read.
      entry.serial = s.contains("serial") ? textOrNull(s["serial"]) : std::nullopt;
      entry.model = s.value("model", "");
      entry.family = familyNamed(s.value("family", ""));
      entry.firmwareBefore = s.contains("firmwareBefore") ? textOrNull(s["firmwareBefore"]) : std::nullopt;
      entry.firmwareAfter = s.contains("firmwareAfter") ? textOrNull(s["firmwareAfter"]) : std::nullopt;
      // An outcome name this program does not know refuses the whole report, rather than guessing
      // at an outcome.
      const auto outcome = outcomeNamed(s.value("outcome", ""));
      if (!outcome) return {std::nullopt, path + ": unknown outcome for sensor " + entry.id};
      entry.outcome = *outcome;
      entry.reason = textOrNull(s.value("reason", Json())).value_or("");
      entry.startAttempts = s.value("startAttempts", 0);
      // Seconds back to milliseconds, truncated: 1.5 gives 1500 ms.
      entry.duration = std::chrono::milliseconds(
          static_cast<long long>(s.value("durationSeconds", 0.0) * 1000.0));
      // Reports of earlier versions may still carry the "WARNING: " prefix; it is stripped here.
      entry.warning = plainWarning(textOrNull(s.value("warning", Json())).value_or(""));
      entry.policyVerdict = textOrNull(s.value("policyVerdict", Json())).value_or("");
      report.sensors.push_back(std::move(entry));
    }
    return {std::move(report), {}};
  } catch (const Json::exception&) {
    // Any at() on a missing key, or any field of the wrong type in value() or get(), ends up here.
    return {std::nullopt, path + ": a field of the wrong kind"};
  }
}

std::string reportsDir(const std::string& userDataDir) { return userDataDir + "/reports"; }

ReportWriteResult writeNewRunReport(const RunReport& report, const std::string& dir) {
  // Second resolution, so two runs started within one second get the same stem and differ only by
  // the suffix below.
  const std::string stem = dir + "/update-" + utcStamp(report.started, "%Y%m%d-%H%M%SZ");
  std::error_code ec;
  // The first try has no suffix, then -2 up to -999.
  for (int n = 1; n < 1000; ++n) {
    const std::string base = n == 1 ? stem : stem + "-" + std::to_string(n);
    WrittenReport paths{base + ".json", base + ".csv"};
    // A name is skipped if either file exists, so a CSV left without its JSON is never written
    // over.
    if (std::filesystem::exists(paths.jsonPath, ec) || std::filesystem::exists(paths.csvPath, ec)) {
      continue;
    }
    // The JSON file takes the name only while it is free, so two runs that
    // start in the same second never share one.
    if (auto error = writeFileAtomically(paths.jsonPath, reportJson(report), Existing::Keep)) {
      // Another writer took the name between the check and the write: the next suffix is tried
      // instead of failing.
      if (std::filesystem::exists(paths.jsonPath, ec)) continue;
      return {std::nullopt, *error};
    }
    // The CSV follows once the JSON holds the name; Existing::Keep makes it fail rather than
    // replace a CSV that appeared meanwhile.
    if (auto error = writeFileAtomically(paths.csvPath, reportCsv(report), Existing::Keep)) {
      return {std::nullopt, *error};
    }
    return {paths, {}};
  }
  return {std::nullopt, "no free report name for " + stem};
}

std::optional<std::string> rewriteRunReport(const RunReport& report, const WrittenReport& paths) {
  // Both are written without Existing::Keep; a failed JSON write stops here, leaving the CSV as it
  // was.
  if (auto error = writeFileAtomically(paths.jsonPath, reportJson(report))) return error;
  return writeFileAtomically(paths.csvPath, reportCsv(report));
}

}  // namespace tolvane
