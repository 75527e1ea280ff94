#include "window_run_view.h"

#include <wx/translation.h>
#include <zsdk/log.h>
#include <zsdk/registry.h>
#include <zsdk/sensor.h>

void WindowRunView::post(std::function<void()> call) {
  // Held while posting, so the window cannot go away in between.
  std::lock_guard lock(m_link->mutex);
  if (m_link->run != nullptr) m_link->run->m_frame.CallAfter(std::move(call));
}

void WindowRunView::postAfter(std::chrono::milliseconds delay, std::function<void()> call) {
  if (WindowRun* run = m_link->run) run->callAfterDelay(delay, std::move(call));
}

void WindowRunView::line(const std::string& text) { zsdk::writeLine(text); }

void WindowRunView::startStepRuns() {
  if (WindowRun* run = m_link->run) run->beginStartStep();
}

void WindowRunView::progressReport(tolvane::UpdateRun& /*run*/, std::size_t /*index*/, const std::string& sensorId,
                                   int progress) {
  if (WindowRun* run = m_link->run) run->progressReport(sensorId, progress);
}

zsdk::SensorPtr WindowRunView::handleFor(std::size_t index) {
  return zsdk::findSensorByIdStr(m_records[index]->id().utf8_string());
}

bool WindowRunView::sensorTaken(std::size_t index) {
  const auto& record = m_records[index];
  const bool queued = record->status() == SensorData::QUEUED_FOR_UPDATE;
  if (WindowRun* run = m_link->run) run->m_currentSensor.store(record);
  return queued;
}

void WindowRunView::sensorChanged(const tolvane::SensorEvent& event) {
  m_records[event.index]->setProgressAndStatus(event.progress, event.status);
  // A sensor under way has no reason yet, whatever its record says meanwhile.
  const bool underWay = event.status == SensorData::QUEUED_FOR_UPDATE || event.status == SensorData::UPDATING;
  m_records[event.index]->setRunReason(underWay ? wxString() : wxString::FromUTF8(event.entry.reason));
  m_records[event.index]->setRunOutcome(underWay ? std::nullopt : std::optional(event.entry.outcome));
  // A new status text may be wider than the column.
  if (WindowRun* run = m_link->run) run->m_window.rowChanged(m_records[event.index]);
}

void WindowRunView::sensorEnded(const tolvane::SensorEvent& event) {
  // The reason is set as the sensor ends, after its last row state.
  m_records[event.index]->setRunReason(wxString::FromUTF8(event.entry.reason));
  m_records[event.index]->setRunOutcome(event.entry.outcome);
  if (WindowRun* run = m_link->run) run->m_window.rowChanged(m_records[event.index]);
}

void WindowRunView::sensorStarted(const tolvane::SensorEvent& event) {
  if (WindowRun* run = m_link->run) {
    run->m_window.rowStarted(m_records[event.index]);
    run->later([](WindowRun& self) { self.m_frame.SetStatusText(self.runningStatusText()); });
  }
}

void WindowRunView::versionReadBack(const tolvane::SensorEvent& event, const tolvane::VersionCheck& check) {
  const tolvane::SensorRunEntry& entry = event.entry;
  const auto& record = m_records[event.index];
  zsdk::writeLine(entry.warning.empty() ? "Firmware of sensor " + entry.id + ": " +
                                              entry.firmwareBefore.value_or("N/A") + " -> " + *check.version
                                        : "WARNING: " + entry.warning);
  if (check.result == tolvane::VersionCheckResult::Changed) {
    record->setCurrentFw(wxString::FromUTF8(*check.version));
  } else {
    const wxString before =
        entry.firmwareBefore ? wxString::FromUTF8(*entry.firmwareBefore) : wxGetTranslation("N/A");
    record->setCurrentFw(check.result == tolvane::VersionCheckResult::Unchanged
                             ? wxString::Format(wxGetTranslation("%s (unchanged)"), before)
                             : wxString::Format(wxGetTranslation("%s (not read back)"), before));
  }
  if (WindowRun* run = m_link->run) {
    run->m_window.rowChanged(record);
    run->m_window.repaintRows();
  }
}

void WindowRunView::lifecycleChanged(tolvane::RunLifecycle lifecycle) {
  WindowRun* run = m_link->run;
  if (run == nullptr || !run->m_run || run->m_runView.get() != this) return;
  // The window's run state follows the run's: it ends when nothing further
  // starts (read-backs go on, their sensors held), or after Stop when
  // every sensor under way and every read-back has ended.
  run->m_isUpdating = run->m_run->live();
  if (lifecycle == tolvane::RunLifecycle::Waiting || lifecycle == tolvane::RunLifecycle::Ended) {
    run->endUpdateRunState();
  }
}

void WindowRunView::recordFailed(const std::string& error) {
  zsdk::writeLine("ERROR: couldn't write the store of record, no further sensor is started: " + error);
}

void WindowRunView::exportFailed(const std::string& error) {
  zsdk::writeLine("ERROR: couldn't write the run report: " + error);
}

void WindowRunView::runEnded(const tolvane::RunReport& report, const std::optional<tolvane::WrittenReport>& paths) {
  if (paths) zsdk::writeLine("Run report: " + paths->jsonPath);
  WindowRun* run = m_link->run;
  if (run == nullptr) return;
  run->showRunSummary(report, paths);
  // Let go of the run once its own call has returned.
  run->later([](WindowRun& self) { std::erase_if(self.m_runs, [](const auto& r) { return r->ended(); }); });
}
