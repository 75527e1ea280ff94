/*
 * Checks a stored run against the simulator's call trace. flashedIds reads each _UpdateFirmware
 * line of the trace, and traceText turns each quoted argument back into ID bytes.
 * checkRecordedStarts then reports a fault for each flashed ID that the run lacks or still records
 * as queued.
 */
#include "store_check.h"

#include <zsdk/registry.h>

#include <fstream>
#include <map>

namespace soak {

namespace {

// The value of one hex digit in either case, or -1 for any other character.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> traceText(const std::string& quoted) {
  // Both quotes are required; "" gives an empty string, and a lone quote character is rejected.
  if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') return std::nullopt;
  const std::string inner = quoted.substr(1, quoted.size() - 2);
  std::string bytes;
  for (std::size_t i = 0; i < inner.size(); ++i) {
    if (inner[i] != '\\') {
      bytes += inner[i];
      continue;
    }
    // Only \xNN: the trace writes every special byte that way.
    if (i + 3 >= inner.size() || inner[i + 1] != 'x') return std::nullopt;
    const int high = hexDigit(inner[i + 2]);
    const int low = hexDigit(inner[i + 3]);
    if (high < 0 || low < 0) return std::nullopt;
    // For example \x7f gives 7 * 16 + 15 = 127.
    bytes += static_cast<char>(high * 16 + low);
    i += 3;
  }
  return bytes;
}

std::set<std::string> flashedIds(const std::string& traceFile) {
  static const std::string kCall = "_UpdateFirmware id=";
  static const std::string kNext = " path=";
  std::set<std::string> ids;
  // A file that cannot be opened yields no lines and so an empty set.
  std::ifstream in(traceFile);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(kCall, 0) != 0) continue;
    // A line cut short by the kill has no path yet; the call was being made
    // all the same, so the ID alone counts.
    const auto end = line.find(kNext, kCall.size());
    const auto bytes = traceText(line.substr(kCall.size(), end == std::string::npos ? std::string::npos
                                                                                     : end - kCall.size()));
    // Malformed arguments are skipped, and repeated calls for one sensor collapse into one entry
    // of the set.
    if (bytes) ids.insert(zsdk::decodeIdText(*bytes));
  }
  return ids;
}

int checkRecordedStarts(const tolvane::StoredRun& run, const std::set<std::string>& flashed,
                        const std::string& what, SoakSummary& summary) {
  std::map<std::string, tolvane::SensorPhase> phases;
  // Report sensors and phases are paired by index, only as far as the shorter list goes; a
  // repeated ID keeps the later phase.
  for (std::size_t i = 0; i < run.report.sensors.size() && i < run.phases.size(); ++i) {
    phases[run.report.sensors[i].id] = run.phases[i];
  }
  for (const auto& id : flashed) {
    const auto it = phases.find(id);
    if (it == phases.end()) {
      summary.fault(what + ": the library was asked to flash " + id + ", which the run does not hold");
    } else if (it->second == tolvane::SensorPhase::Queued) {
      summary.fault(what + ": the library was asked to flash " + id + ", recorded as queued");
    }
  }
  // The count includes the IDs that raised faults.
  return static_cast<int>(flashed.size());
}

}  // namespace soak
