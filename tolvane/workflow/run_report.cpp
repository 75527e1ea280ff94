/*
 * Turns a RunReport into JSON and CSV texts and writes the two as a pair, named after the run's
 * UTC start time. Both formats take their outcome words from outcomeName and their times from
 * isoTime, so the two files agree with each other. writeRunReport first finds a base name that
 * neither file uses. It then renders and writes the JSON, then the CSV.
 */
#include "workflow/run_report.h"

#include <nlohmann/json.hpp>

#include <ctime>
#include <filesystem>
#include <sstream>
#include <system_error>

#include "workflow/atomic_file.h"

namespace tolvane {

namespace {

// Formats the time in UTC via gmtime_r into a 32-byte buffer. That is enough for both formats used
// here; the file-name stamp, such as "20261216-125803Z", is 16 characters.
std::string utcStamp(std::chrono::system_clock::time_point time, const char* format) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, format, &utc);
  return text;
}

// Quotes a field only when it holds a comma, a double quote, a CR or an LF, and doubles each quote
// inside. For example, a"b,c becomes "a""b,c", while plain text passes through unchanged.
std::string csvField(const std::string& value) {
  if (value.find_first_of(",\"\r\n") == std::string::npos) return value;
  std::string quoted = "\"";
  for (const char c : value) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

// Writes milliseconds as seconds with exactly three decimals: 1500 ms gives "1.500" and 0 gives
// "0.000".
std::string seconds(std::chrono::milliseconds duration) {
  std::ostringstream out;
  out.precision(3);
  out << std::fixed << static_cast<double>(duration.count()) / 1000.0;
  return out.str();
}

}  // namespace

// NotStarted, and any value outside the listed cases, leaves the switch and returns "not started".
const char* outcomeName(SensorOutcome outcome) {
  switch (outcome) {
    case SensorOutcome::Completed:
      return "completed";
    case SensorOutcome::Failed:
      return "failed";
    case SensorOutcome::TimedOut:
      return "timeout";
    case SensorOutcome::Stalled:
      return "stalled";
    case SensorOutcome::StartRefused:
      return "start refused";
    case SensorOutcome::NotFound:
      return "not found";
    case SensorOutcome::NotConnected:
      return "not connected";
    case SensorOutcome::WrongFamily:
      return "family does not fit";
    case SensorOutcome::NotStarted:
      break;
  }
  return "not started";
}

// Only Completed and TimedOut keep their meaning. Failed, InProgress and any other value all map
// to Failed.
SensorOutcome outcomeOf(ReportOutcome reportOutcome) {
  switch (reportOutcome) {
    case ReportOutcome::Completed:
      return SensorOutcome::Completed;
    case ReportOutcome::TimedOut:
      return SensorOutcome::TimedOut;
    case ReportOutcome::Failed:
    case ReportOutcome::InProgress:
      break;
  }
  return SensorOutcome::Failed;
}

bool outcomeSucceeded(SensorOutcome outcome) { return outcome == SensorOutcome::Completed; }

std::string isoTime(std::chrono::system_clock::time_point time) {
  return utcStamp(time, "%Y-%m-%dT%H:%M:%SZ");
}

// ordered_json keeps keys in insertion order, so every file lists its fields the same way. A
// missing firmwareAfter is written as null, and the duration is written as fractional seconds.
std::string reportJson(const RunReport& report) {
  nlohmann::ordered_json sensors = nlohmann::ordered_json::array();
  for (const auto& s : report.sensors) {
    sensors.push_back({
        {"id", s.id},
        {"serial", s.serial},
        {"model", s.model},
        {"firmwareBefore", s.firmwareBefore},
        {"firmwareAfter", s.firmwareAfter ? nlohmann::ordered_json(*s.firmwareAfter) : nullptr},
        {"outcome", outcomeName(s.outcome)},
        {"startAttempts", s.startAttempts},
        {"durationSeconds", static_cast<double>(s.duration.count()) / 1000.0},
        {"warning", s.warning},
    });
  }
  const nlohmann::ordered_json json{
      {"version", RUN_REPORT_VERSION},
      {"source", report.source},
      {"started", isoTime(report.started)},
      {"ended", isoTime(report.ended)},
      {"firmwareFile", report.firmwareFile},
      {"interrupted", report.interrupted},
      {"sensors", std::move(sensors)},
  };
  // Texts from sensors are not always UTF-8; replace rather than throw.
  return json.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

// Every row repeats the run's start, end and firmware file, so each row stands on its own. Outcome
// words are written without csvField because none of outcomeName's texts holds a comma or a quote.
std::string reportCsv(const RunReport& report) {
  std::string csv =
      "run_started,run_ended,firmware_file,id,serial,model,firmware_before,firmware_after,"
      "outcome,start_attempts,duration_s,warning\n";
  // The run's columns are built once and prefixed to each sensor row.
  const std::string run = csvField(isoTime(report.started)) + "," + csvField(isoTime(report.ended)) +
                          "," + csvField(report.firmwareFile) + ",";
  for (const auto& s : report.sensors) {
    csv += run + csvField(s.id) + "," + csvField(s.serial) + "," + csvField(s.model) + "," +
           csvField(s.firmwareBefore) + "," + csvField(s.firmwareAfter.value_or("")) + "," +
           outcomeName(s.outcome) + "," + std::to_string(s.startAttempts) + "," +
           seconds(s.duration) + "," + csvField(s.warning) + "\n";
  }
  return csv;
}

std::string reportsDir(const std::string& userDataDir) { return userDataDir + "/reports"; }

// Tries "update-<stamp>" first, then "-2" and so on up to "-999". A base is skipped when either of
// its two files exists, so the JSON and CSV always share one base. The JSON is rendered and
// written only after a free base is found.
ReportWriteResult writeRunReport(const RunReport& report, const std::string& dir) {
  const std::string stem = dir + "/update-" + utcStamp(report.started, "%Y%m%d-%H%M%SZ");
  std::error_code ec;
  for (int n = 1; n < 1000; ++n) {
    const std::string base = n == 1 ? stem : stem + "-" + std::to_string(n);
    WrittenReport paths{base + ".json", base + ".csv"};
    if (std::filesystem::exists(paths.jsonPath, ec) || std::filesystem::exists(paths.csvPath, ec)) {
      continue;
    }
    // If the JSON write fails, the CSV is never tried. If the CSV write fails, the error is
    // returned while the JSON file already exists.
    if (auto error = writeFileAtomically(paths.jsonPath, reportJson(report), Existing::Keep)) {
      return {std::nullopt, *error};
    }
    if (auto error = writeFileAtomically(paths.csvPath, reportCsv(report), Existing::Keep)) {
      return {std::nullopt, *error};
    }
    return {paths, {}};
  }
  return {std::nullopt, "no free report name for " + stem};
}

}  // namespace tolvane
