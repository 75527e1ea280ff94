// The command line's view of a run: it shows the run's lines and progress.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "cli/progress_display.h"
#include "workflow/run_observer.h"

namespace tolvane::cli {

class TerminalRunView : public RunObserver {
 public:
  explicit TerminalRunView(ProgressDisplay& display) : m_display(display) {}

  void line(const std::string& text) override { m_display.line(text); }
  void sensorChanged(const SensorEvent& event) override;
  void versionReadBack(const SensorEvent& event, const VersionCheck& check) override;
  void recordFailed(const std::string& error) override;
  void runEnded(const RunReport& report, const std::optional<WrittenReport>& paths) override;

  // The report's path, once the run has ended and written it.
  const std::optional<std::string>& reportPath() const { return m_reportPath; }

 private:
  ProgressDisplay& m_display;
  std::optional<std::string> m_reportPath;
};

}  // namespace tolvane::cli
