#include "cli/terminal_run_view.h"

namespace tolvane::cli {

void TerminalRunView::sensorChanged(const SensorEvent& event) {
  if (event.status == UPDATING) m_display.progress(event.entry.id, event.progress);
}

void TerminalRunView::recordFailed(const std::string& error) {
  m_display.line("ERROR: couldn't write the store of record, no further sensor is started: " + error);
}

void TerminalRunView::versionReadBack(const SensorEvent& event, const VersionCheck& check) {
  const SensorRunEntry& entry = event.entry;
  m_display.line(entry.warning.empty() ? entry.id + ": firmware " + entry.firmwareBefore.value_or("N/A") +
                                             " -> " + *check.version
                                       : "WARNING: " + entry.warning);
}

void TerminalRunView::runEnded(const RunReport& /*report*/, const std::optional<WrittenReport>& paths) {
  if (paths) m_reportPath = paths->jsonPath;
}

}  // namespace tolvane::cli
