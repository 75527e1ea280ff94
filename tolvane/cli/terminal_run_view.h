// The command line's view of a run: one line per sensor outcome, the run's
// lines about the whole run, and on a terminal a live status line below
// them. Starts, refused attempts and percentages are shown line by line
// only when one sensor runs at a time, or with -v.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/progress_display.h"
#include "cli/status_line.h"
#include "run_observer.h"
#include "update_run.h"

namespace tolvane::cli {

struct ViewOptions {
  int verbosity = 0;  // -v: every line of every sensor
  bool quiet = false;  // -q: errors only (the summary follows the run)
};

class TerminalRunView : public RunObserver {
 public:
  // `status` is the live line, or null when standard error is no terminal.
  TerminalRunView(ProgressDisplay& display, StatusLine* status, ViewOptions options,
                  const std::vector<PlannedSensor>& plan);
  // The run this view shows: its counts and settings are read from it.
  void watch(std::weak_ptr<const UpdateRun> run);

  void line(const std::string& text) override;
  bool sensorTaken(std::size_t index) override;
  void sensorChanged(const SensorEvent& event) override;
  void sensorStarted(const SensorEvent& event) override;
  void sensorEnded(const SensorEvent& event) override;
  void versionReadBack(const SensorEvent& event, const VersionCheck& check) override;
  void recordFailed(const std::string& error) override;
  void runEnded(const RunReport& report, const std::optional<WrittenReport>& paths) override;

  // From the run loop's timer: redraws the status line (at most as often as
  // it allows).
  void tick();
  // Erases the status line for good; the summary follows.
  void close();

  // The report's path, once the run has ended and written it.
  const std::optional<std::string>& reportPath() const { return m_reportPath; }

 private:

  // Each sensor's line and each line of the run, as this view shows them.
  bool showSensorDetail() const { return !m_options.quiet && (oneAtATime() || m_options.verbosity > 0); }
  bool oneAtATime() const;
  bool showPercentLines() const { return showSensorDetail() && (m_status == nullptr || m_options.verbosity > 0); }
  void show(const std::string& text);
  // The outcome of sensor `index` is final: its line.
  void ended(std::size_t index, const SensorRunEntry& entry);
  // A read-back's outcome once the run has judged it.
  void flushReadBack();

  ProgressDisplay& m_display;
  StatusLine* m_status;
  ViewOptions m_options;
  std::weak_ptr<const UpdateRun> m_run;
  std::vector<bool> m_lineShown;  // the sensor's outcome line was written
  std::vector<bool> m_started;    // the start was accepted
  std::chrono::steady_clock::time_point m_began = std::chrono::steady_clock::now();
  // One sensor at a time: the one under way and its percent.
  std::string m_currentId;
  int m_currentPercent = 0;
  // A completed update whose read-back came last: the run may still judge
  // it a wrong version right after.
  std::optional<std::pair<std::size_t, SensorRunEntry>> m_readBack;
  bool m_closed = false;
  std::optional<std::string> m_reportPath;
};

}  // namespace tolvane::cli
