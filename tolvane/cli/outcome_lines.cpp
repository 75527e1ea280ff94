#include "cli/outcome_lines.h"

#include <array>
#include <cctype>
#include <chrono>
#include <utility>

#include "update_rules.h"
#include "visible_text.h"

namespace tolvane::cli {

namespace {

// Placeholders of a line pattern: a sensor ID, a whole number, any rest.
constexpr char kId = '\x01';
constexpr char kNumber = '\x02';
constexpr char kRest = '\x03';

bool matches(const std::string& pattern, std::size_t p, const std::string& text, std::size_t t) {
  if (p == pattern.size()) return t == text.size();
  switch (pattern[p]) {
    case kRest:
      return true;
    case kNumber: {
      std::size_t end = t;
      while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end])) != 0) ++end;
      return end > t && matches(pattern, p + 1, text, end);
    }
    case kId:
      // An ID may hold anything, the text that follows it included: every end
      // where the pattern's next character could follow is tried.
      for (std::size_t end = t + 1; end <= text.size(); ++end) {
        const bool literalNext = p + 1 < pattern.size() && pattern[p + 1] != kNumber && pattern[p + 1] != kRest;
        if (literalNext && (end == text.size() || text[end] != pattern[p + 1])) continue;
        if (matches(pattern, p + 1, text, end)) return true;
      }
      return false;
    default:
      return t < text.size() && text[t] == pattern[p] && matches(pattern, p + 1, text, t + 1);
  }
}

// A line made by `make` with every digit turned into a number placeholder.
std::string withNumbers(std::string line) {
  std::string pattern;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (std::isdigit(static_cast<unsigned char>(line[i])) == 0) {
      pattern += line[i];
      continue;
    }
    pattern += kNumber;
    while (i + 1 < line.size() && std::isdigit(static_cast<unsigned char>(line[i + 1])) != 0) ++i;
  }
  return pattern;
}

struct LinePattern {
  std::string pattern;
  SensorLineKind kind;
};

// The run's lines about one sensor, made by the run's own functions where it
// has them, so a changed wording is followed here.
const std::array<LinePattern, 10>& sensorLinePatterns() {
  const std::string id(1, kId);
  static const std::array<LinePattern, 10> patterns{{
      {startingUpdateLine(id), SensorLineKind::Start},
      {withNumbers(startFailedLine(id, 1)), SensorLineKind::Start},
      {reportOutcomeLine(ReportOutcome::Completed, id), SensorLineKind::Outcome},
      {reportOutcomeLine(ReportOutcome::TimedOut, id), SensorLineKind::Outcome},
      {reportOutcomeLine(ReportOutcome::Failed, id), SensorLineKind::Outcome},
      {notFoundLine(id), SensorLineKind::Outcome},
      {withNumbers(stalledLine(id, std::chrono::seconds(1))), SensorLineKind::Outcome},
      {"Sensor " + id + " left out: " + kRest, SensorLineKind::Outcome},
      {"ERROR: sensor " + id + " runs " + kRest, SensorLineKind::Outcome},
      {std::string("WARNING: no answer from the sensor library for ") + kNumber + " s about sensor " + id +
           "; giving up on it",
       SensorLineKind::Outcome},
  }};
  return patterns;
}

std::string shown(const std::string& text) { return visibleText(text); }

}  // namespace

std::string outcomeLine(const SensorRunEntry& entry) {
  std::string line = entry.id + ": " + outcomeName(entry.outcome);
  if (entry.outcome == SensorOutcome::Completed) {
    line += " (firmware " + entry.firmwareBefore.value_or("unknown") + " -> " +
            entry.firmwareAfter.value_or("not read back") + ")";
    if (!entry.warning.empty()) line += "; WARNING: " + entry.warning;
  } else if (!entry.reason.empty() && entry.reason != outcomeName(entry.outcome)) {
    line += " (" + entry.reason + ")";
  }
  return shown(line);
}

std::string leftOutLine(const SensorRunEntry& entry) {
  return shown(entry.id + ": left out (" + entry.reason + ")");
}

SensorLineKind sensorLineKind(const std::string& line) {
  // No ID placeholder matches an empty text, and no run line starts with a placeholder.
  for (const auto& [pattern, kind] : sensorLinePatterns()) {
    if (!line.empty() && line[0] == pattern[0] && matches(pattern, 0, line, 0)) return kind;
  }
  return SensorLineKind::None;
}

}  // namespace tolvane::cli
