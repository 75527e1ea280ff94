/*
 * Builds the warning shown for a run that ended without its end being recorded. It names the
 * sensors that were starting or updating and gives the exact retry command. shellQuote keeps that
 * command pasteable when the store path holds spaces or quotes.
 */
#include "cut_off_line.h"

#include <algorithm>
#include <string_view>

namespace tolvane {

// Wraps the word in single quotes and writes each ' inside as '\'' (close the quote, an escaped
// quote, reopen). So it's becomes 'it'\''s', and the empty word becomes ''.
std::string shellQuote(const std::string& word) {
  const bool plain = !word.empty() && std::all_of(word.begin(), word.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("_-./:=@%+,").find(c) != std::string_view::npos;
  });
  if (plain) return word;
  std::string quoted = "'";
  for (const char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string cutOffLine(const StoredRun& run, const std::string& storePath) {
  std::string underWay;
  // Only indexes that have both an entry and a phase are examined, and only Starting and Updating
  // sensors are listed. Progress is shown for Updating alone, for example "s1 (updating at 40 %)".
  for (std::size_t i = 0; i < run.report.sensors.size() && i < run.phases.size(); ++i) {
    const SensorPhase phase = run.phases[i];
    if (phase != SensorPhase::Starting && phase != SensorPhase::Updating) continue;
    underWay += (underWay.empty() ? "" : ", ") + run.report.sensors[i].id + " (" + sensorPhaseName(phase) +
                (phase == SensorPhase::Updating ? " at " + std::to_string(run.progress[i]) + " %" : "") + ")";
  }
  return "WARNING: update run " + std::to_string(run.number) + " (started " + isoTime(run.report.started) +
         ", " + run.report.source + ", " + run.user + "@" + run.host + ") was cut off before it ended; " +
         (underWay.empty() ? std::string("no sensor was under way")
                           : "sensors under way then, which may still be flashing and stay held: " + underWay +
                                 "; check them, then retry with: tolvane-cli " +
                                 (storePath.empty() ? "" : "--store " + shellQuote(storePath) + " ") + "update --retry " +
                                 std::to_string(run.number));
}

}  // namespace tolvane
