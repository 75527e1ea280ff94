/*
 * Builds the end-of-run and dry-run text as lists of lines. Per-outcome counts come from a
 * std::map keyed by outcome, so they follow the outcome type's ordering, and countsText joins them
 * with the sensor total. runSummary then lists each sensor that did not succeed and splits those
 * needing a decision from those a retry could help. It then adds the report path and retry command
 * from SummaryFacts. ID lists, the report path and retry settings pass through visibleText.
 */
#include "cli/run_summary.h"

#include <algorithm>
#include <map>
#include <utility>

#include "cli/outcome_lines.h"
#include "outcome_table.h"
#include "run_settings.h"
#include "visible_text.h"

namespace tolvane::cli {

namespace {

// Joins "count label" pairs in the order given and adds the total, singular only for 1. For
// example, ("completed", 2), ("failed", 1) and total 3 give "2 completed, 1 failed (3 sensors)".
// With no pairs the text reads "no sensor (0 sensors)".
std::string countsText(const std::vector<std::pair<std::string, std::size_t>>& counts, std::size_t total) {
  std::string text;
  for (const auto& [label, count] : counts) {
    text += (text.empty() ? "" : ", ") + std::to_string(count) + " " + label;
  }
  if (text.empty()) text = "no sensor";
  return text + " (" + std::to_string(total) + (total == 1 ? " sensor)" : " sensors)");
}

}  // namespace

std::string retrySettingsText(const RunSettings& settings) {
  return visibleText(runSettingsText(settings));
}

std::string idList(const std::vector<SensorRunEntry>& entries) {
  std::string list;
  for (const auto& e : entries) {
    list += (list.empty() ? "" : ", ") + e.id + " (" + outcomeName(e.outcome) + ")";
  }
  return visibleText(list);
}

// Families are counted by name in a std::map, so mixed families come out in name order. For
// example, G3 firmware with connected G2, G2, G1 gives "the file is for G3; the connected sensors
// are 1 G1, 2 G2".
std::string fitsNoneReason(Family firmware, const std::vector<Family>& connected) {
  std::string reason = std::string("the file is for ") + familyName(firmware) + "; ";
  if (connected.empty()) return reason + "no sensor is connected";
  std::map<std::string, std::size_t> byFamily;
  for (const Family family : connected) ++byFamily[familyName(family)];
  // When all sensors share one family, a single phrase is used: singular for one sensor, otherwise
  // plural with the count.
  if (byFamily.size() == 1) {
    const std::string& family = byFamily.begin()->first;
    return reason + (connected.size() == 1 ? "the connected sensor is " + family
                                           : "the " + std::to_string(connected.size()) +
                                                 " connected sensors are " + family);
  }
  std::string parts;
  for (const auto& [family, count] : byFamily) {
    parts += (parts.empty() ? "" : ", ") + std::to_string(count) + " " + family;
  }
  return reason + "the connected sensors are " + parts;
}

std::string outcomeCounts(const std::vector<SensorRunEntry>& sensors) {
  // Keyed by outcome, so the counts follow the outcome type's order rather than the order sensors
  // appear in the report.
  std::map<SensorOutcome, std::size_t> byOutcome;
  for (const auto& entry : sensors) ++byOutcome[entry.outcome];
  std::vector<std::pair<std::string, std::size_t>> counts;
  for (const auto& [outcome, count] : byOutcome) counts.emplace_back(outcomeName(outcome), count);
  return countsText(counts, sensors.size());
}

std::vector<std::string> runSummary(const RunReport& report, const SummaryFacts& facts) {
  std::vector<std::string> lines{"Summary: " + outcomeCounts(report.sensors)};
  if (facts.nothingFits) lines.push_back("Nothing could be updated: " + *facts.nothingFits);
  // unfinished holds pointers into report.sensors; they stay valid because report outlives this
  // call. settled holds copies, because idList takes a vector of entries.
  std::vector<const SensorRunEntry*> unfinished;
  std::vector<SensorRunEntry> settled;
  bool anyToRetry = false;
  for (const auto& entry : report.sensors) {
    // Every sensor that did not succeed is listed with its reason. The needsDecision trait then
    // either puts it in settled or records that a retry could help.
    if (outcomeSucceeded(entry.outcome)) continue;
    unfinished.push_back(&entry);
    if (traitsOf(entry.outcome).needsDecision) {
      settled.push_back(entry);
    } else {
      anyToRetry = true;
    }
  }
  if (!unfinished.empty()) {
    lines.emplace_back("Did not complete:");
    for (const SensorRunEntry* entry : unfinished) lines.push_back("  " + outcomeLine(*entry));
  }
  if (!settled.empty()) {
    lines.push_back("Not for a retry, they need another file or a decision: " + idList(settled));
  }
  if (facts.reportPath) {
    // A store that failed has not the whole run: the export, written from
    // the run itself, is then the only whole record, and is named as such.
    lines.push_back((facts.reportIsOnlyRecord ? "Only whole record of this run (the store could not be written): "
                                              : "Report: ") +
                    visibleText(*facts.reportPath));
  }
  // The retry line needs at least one retryable sensor and a command from the caller. Sensors that
  // only need a decision never produce it.
  if (anyToRetry && !facts.retryCommand.empty()) {
    lines.push_back("To retry the sensors that did not complete: " + facts.retryCommand +
                    (facts.retrySettings.empty() ? ""
                                                 : " (it keeps this run's " + facts.retrySettings +
                                                       "; an option given again replaces one)"));
  }
  return lines;
}

// Only plan.sensors and plan.notFitting are counted. Planned sensors not left out share one "would
// be updated" label, placed first. Left-out planned sensors and non-fitting ones follow, counted
// together per outcome.
std::vector<std::string> dryRunSummary(const RunPlan& plan, const std::optional<std::string>& nothingFits) {
  std::vector<std::pair<std::string, std::size_t>> counts;
  // Increments an existing label or appends a new one, keeping first-seen order; here it is only
  // ever called with WOULD_BE_UPDATED.
  const auto count = [&](const std::string& label) {
    const auto found = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == label; });
    if (found == counts.end()) {
      counts.emplace_back(label, 1);
    } else {
      ++found->second;
    }
  };
  std::size_t total = 0;
  for (const auto& planned : plan.sensors) {
    if (!planned.leftOut) count(WOULD_BE_UPDATED);
  }
  std::map<SensorOutcome, std::size_t> leftOut;
  for (const auto& planned : plan.sensors) {
    if (planned.leftOut) ++leftOut[planned.entry.outcome];
  }
  // Non-fitting entries go into the same map as left-out sensors, so an outcome found in both
  // lists is shown once, with the two counts added.
  for (const auto& entry : plan.notFitting) ++leftOut[entry.outcome];
  for (const auto& [outcome, n] : leftOut) counts.emplace_back(outcomeName(outcome), n);
  // The total is the sum of the counts shown, e.g. 197 + 1 + 2 = 200, so it always matches the
  // parts.
  for (const auto& c : counts) total += c.second;
  std::vector<std::string> lines{"Dry run: " + countsText(counts, total)};
  if (nothingFits) lines.push_back("Nothing would be updated: " + *nothingFits);
  return lines;
}

}  // namespace tolvane::cli
