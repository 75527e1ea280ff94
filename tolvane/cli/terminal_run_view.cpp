#include "cli/terminal_run_view.h"

namespace tolvane::cli {

void TerminalRunView::startStepDue() {
  m_loop.post([run = m_run] {
    if (const auto r = run.lock()) r->startStep();
  });
}

void TerminalRunView::sensorState(std::size_t index, Status status, int progress) {
  const auto run = m_run.lock();
  if (!run || status != UPDATING) return;
  m_display.progress(run->entry(index).id, progress);
}

void TerminalRunView::reportNotWritten(const std::string& error) {
  m_display.line("WARNING: couldn't write the run report: " + error);
}

void TerminalRunView::versionReadBack(std::size_t /*index*/, const SensorRunEntry& entry,
                                      const VersionCheck& check) {
  m_display.line(entry.warning.empty() ? entry.id + ": firmware " + entry.firmwareBefore.value_or("N/A") +
                                             " -> " + *check.version
                                       : entry.warning);
}

void TerminalRunView::runEnded(const RunReport& /*report*/, const std::optional<WrittenReport>& paths) {
  if (paths) m_reportPath = paths->jsonPath;
}

}  // namespace tolvane::cli
