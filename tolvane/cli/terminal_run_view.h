// The command line's view of a run: it shows the run's lines and progress,
// and lends the run the loop it lives on.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "cli/progress_display.h"
#include "workflow/run_loop.h"
#include "workflow/update_run.h"

namespace tolvane::cli {

class TerminalRunView : public RunHost {
 public:
  TerminalRunView(RunLoop& loop, ProgressDisplay& display) : m_loop(loop), m_display(display) {}

  void attach(std::weak_ptr<UpdateRun> run) { m_run = std::move(run); }

  void post(std::function<void()> call) override { m_loop.post(std::move(call)); }
  void postAfter(std::chrono::milliseconds delay, std::function<void()> call) override {
    m_loop.postAfter(delay, std::move(call));
  }
  void line(const std::string& text) override { m_display.line(text); }
  void startStepDue() override;
  void sensorState(std::size_t index, Status status, int progress) override;
  void versionReadBack(std::size_t index, const SensorRunEntry& entry, const VersionCheck& check) override;
  void reportNotWritten(const std::string& error) override;
  void runEnded(const RunReport& report, const std::optional<WrittenReport>& paths) override;

  // The report's path, once the run has ended and written it.
  const std::optional<std::string>& reportPath() const { return m_reportPath; }

 private:
  RunLoop& m_loop;
  ProgressDisplay& m_display;
  std::weak_ptr<UpdateRun> m_run;
  std::optional<std::string> m_reportPath;
};

}  // namespace tolvane::cli
