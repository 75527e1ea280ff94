// What a run tells its view. Each event carries what a view needs to show it
// (the sensor's place in the run, its entry with the ID, its row state and
// progress), so a view decides nothing about the run. Every call comes on
// the run's thread.
#pragma once

#include <zsdk/registry.h>

#include <cstddef>
#include <optional>
#include <string>

#include "run_report.h"
#include "sensor_kinds.h"
#include "version_check.h"

namespace tolvane {

class UpdateRun;
enum class RunLifecycle;

struct SensorEvent {
  std::size_t index;             // the sensor's place in the run's plan
  const SensorRunEntry& entry;   // its ID, versions, outcome and reason as they stand
  Status status;                 // its row state now
  int progress;
};

class RunObserver {
 public:
  virtual ~RunObserver() = default;
  // A line of the run.
  virtual void line(const std::string& text) = 0;
  // A start step the run posted itself begins (the window names it).
  virtual void startStepRuns() {}
  // A report of sensor `index` reached the run's thread; the window passes it
  // through its own report handler, which ends in UpdateRun::report.
  virtual void progressReport(UpdateRun& run, std::size_t index, const std::string& sensorId,
                              int progress);
  // The handle for a sensor planned without one, when its turn comes.
  virtual zsdk::SensorPtr handleFor(std::size_t /*index*/) { return nullptr; }
  // The sensor was taken from the queue; false passes it over untouched.
  virtual bool sensorTaken(std::size_t /*index*/) { return true; }
  virtual void sensorChanged(const SensorEvent& /*event*/) {}
  virtual void sensorStarted(const SensorEvent& /*event*/) {}
  virtual void sensorEnded(const SensorEvent& /*event*/) {}
  // The version was read back after a completed update; `entry.warning` is
  // set when it did not change or could not be read. The run's verdict on a
  // target version follows.
  virtual void versionReadBack(const SensorEvent& /*event*/, const VersionCheck& /*check*/) {}
  // The run's lifecycle moved on (UpdateRun::lifecycle says where it stands).
  virtual void lifecycleChanged(RunLifecycle /*lifecycle*/) {}
  // The store of record could not be written (once per run); nothing
  // further starts.
  virtual void recordFailed(const std::string& /*error*/) {}
  // The run's report could not be exported at its end; the record is whole.
  virtual void exportFailed(const std::string& error) { line("WARNING: couldn't write the run report: " + error); }
  // The run is over and its record final.
  virtual void runEnded(const RunReport& /*report*/, const std::optional<WrittenReport>& /*paths*/) {}
};

}  // namespace tolvane
