/*
 * Builds the warning line for a stored run that never ended. Each sensor whose phase was Starting
 * or Updating is listed by id and phase name, and an Updating one also gets its progress; the
 * entries are joined by commas. The retry command is added only when at least one sensor was
 * listed.
 */
#include "workflow/cut_off_line.h"

namespace tolvane {

std::string cutOffLine(const StoredRun& run) {
  std::string underWay;
  // The loop stops at the shorter of the report's sensor list and the phases list, so a sensor
  // without a recorded phase is never listed.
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
                                 "; check them, then retry with: tolvane-cli update --retry " +
                                 std::to_string(run.number));
}

}  // namespace tolvane
