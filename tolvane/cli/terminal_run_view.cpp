/*
 * Turns the run's observer callbacks into terminal lines and a live status line. Each sensor gets
 * at most one outcome line, tracked in m_lineShown. A completed sensor's entry is held in
 * m_readBack rather than written at once, and nearly every callback flushes it first, so a version
 * verdict that arrives right after can still change the entry. Counts and settings come from the
 * run set by watch; before that, or once the run is gone, the view acts as if one sensor runs at a
 * time and the status line is not redrawn.
 */
#include "cli/terminal_run_view.h"

#include "cli/outcome_lines.h"

namespace tolvane::cli {

// Both vectors are sized to the plan; events whose index lies beyond it are ignored.
TerminalRunView::TerminalRunView(ProgressDisplay& display, StatusLine* status, ViewOptions options,
                                 const std::vector<PlannedSensor>& plan)
    : m_display(display),
      m_status(status),
      m_options(options),
      m_lineShown(plan.size(), false),
      m_started(plan.size(), false) {
  // Left out before the run begins: named by the plan's own lines.
  for (std::size_t i = 0; i < plan.size(); ++i) m_lineShown[i] = plan[i].leftOut;
}

void TerminalRunView::watch(std::weak_ptr<const UpdateRun> run) { m_run = std::move(run); }

bool TerminalRunView::oneAtATime() const {
  const auto run = m_run.lock();
  // With no run to ask, sensor detail is shown.
  return !run || run->settings().parallel == 1;
}

void TerminalRunView::show(const std::string& text) {
  if (!m_options.quiet) m_display.line(text);
}

void TerminalRunView::line(const std::string& text) {
  const SensorLineKind kind = sensorLineKind(text);
  // The run's verdict on a read-back comes as its line, then its row state.
  if (kind == SensorLineKind::None) flushReadBack();
  if (kind != SensorLineKind::None) {
    if (showSensorDetail()) m_display.line(text);
    return;
  }
  // A prefix test: under -q, other lines show only when they start with ERROR or WARNING.
  const bool trouble = text.rfind("ERROR", 0) == 0 || text.rfind("WARNING", 0) == 0;
  if (!m_options.quiet || trouble) m_display.line(text);
}

bool TerminalRunView::sensorTaken(std::size_t /*index*/) {
  // Every sensor is accepted; the view only flushes.
  flushReadBack();
  return true;
}

void TerminalRunView::sensorChanged(const SensorEvent& event) {
  // A change for the held read-back replaces its entry, for example with a wrong-version verdict,
  // before it is written.
  if (m_readBack && m_readBack->first == event.index) {
    m_readBack->second = event.entry;
  }
  flushReadBack();
  // Percentages are shown only for an updating sensor whose start this view saw.
  if (event.status != UPDATING || event.index >= m_started.size() || !m_started[event.index]) return;
  m_currentId = event.entry.id;
  m_currentPercent = event.progress;
  if (showPercentLines()) m_display.progress(event.entry.id, event.progress);
}

void TerminalRunView::sensorStarted(const SensorEvent& event) {
  flushReadBack();
  if (event.index < m_started.size()) m_started[event.index] = true;
  m_currentId = event.entry.id;
  m_currentPercent = 0;
  if (showPercentLines()) m_display.progress(event.entry.id, 0);
}

void TerminalRunView::sensorEnded(const SensorEvent& event) {
  flushReadBack();
  if (event.index < m_started.size()) m_started[event.index] = false;
  if (event.entry.id == m_currentId) m_currentId.clear();
  // A completed update is read back first; its line follows the read-back.
  if (event.entry.outcome == SensorOutcome::Completed) return;
  ended(event.index, event.entry);
}

void TerminalRunView::versionReadBack(const SensorEvent& event, const VersionCheck& /*check*/) {
  flushReadBack();
  m_readBack.emplace(event.index, event.entry);
}

void TerminalRunView::flushReadBack() {
  if (!m_readBack) return;
  // The slot is emptied before writing, so the held entry yields exactly one line.
  const auto [index, entry] = std::move(*m_readBack);
  m_readBack.reset();
  ended(index, entry);
}

void TerminalRunView::ended(std::size_t index, const SensorRunEntry& entry) {
  // Out-of-range indices and repeats are dropped; sensors left out before the run were marked in
  // the constructor and never get a line here.
  if (index >= m_lineShown.size() || m_lineShown[index]) return;
  m_lineShown[index] = true;
  show(outcomeLine(entry));
}

void TerminalRunView::recordFailed(const std::string& error) {
  flushReadBack();
  m_display.line("ERROR: couldn't write the store of record, no further sensor is started: " + error);
}

void TerminalRunView::runEnded(const RunReport& report, const std::optional<WrittenReport>& paths) {
  flushReadBack();
  // Sensors the run ended as it stood (a second Ctrl+C) have no line yet.
  for (std::size_t i = 0; i < report.sensors.size(); ++i) ended(i, report.sensors[i]);
  if (paths) m_reportPath = paths->jsonPath;
}

void TerminalRunView::tick() {
  flushReadBack();
  const auto run = m_run.lock();
  // Nothing is redrawn without a status line, after close, under -q, or once the run is gone.
  if (m_status == nullptr || m_closed || m_options.quiet || !run) return;
  const RunCounts counts = run->counts();
  const auto left = timeLeft(counts.total - counts.ended, counts.endedSinceBegin,
                             std::chrono::steady_clock::now() - m_began);
  std::string current;
  if (run->settings().parallel == 1 && !m_currentId.empty()) {
    current = m_currentId + " " + std::to_string(m_currentPercent) + "%";
  }
  m_status->show(statusText(counts, left, current));
}

void TerminalRunView::close() {
  // Keeps later ticks from drawing the line again.
  m_closed = true;
  if (m_status != nullptr) m_status->erase();
}

}  // namespace tolvane::cli
