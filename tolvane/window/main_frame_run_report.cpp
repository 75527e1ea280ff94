// The record of an update run: each sensor's outcome, attempts and time, the
// firmware version read back after a completed update, and the report files.
#include <wx/translation.h>
#include <zsdk/log.h>
#include <zsdk/registry.h>

#include <algorithm>

#include "workflow/app_paths.h"
#include "main_frame.h"
#include "workflow/version_check_worker.h"

using tolvane::SensorOutcome;

void MainFrame::beginRunRecord() {
  // A report still waiting for a version check is written as it stands.
  if (m_runReport) writeRunRecord();
  // Each run starts a fresh report with one entry per queued sensor, holding its ID, serial, model
  // and the firmware it had before.
  m_runReport = tolvane::RunReport{};
  m_runReport->source = "window";
  m_runReport->firmwareFile = m_currentFirmwareFileName.utf8_string();
  m_runReport->started = std::chrono::system_clock::now();
  m_runEntries.clear();
  for (const auto& record : m_sensorsToBeUpdatedList) {
    RunEntry run;
    run.record = record;
    run.entry.id = record->id().utf8_string();
    run.entry.serial = record->serial().utf8_string();
    run.entry.model = record->model().utf8_string();
    run.entry.firmwareBefore = record->currentFw().utf8_string();
    m_runEntries.push_back(std::move(run));
  }
}

// Matches by record identity, not by ID. It returns nullptr for a record outside this run, and
// every note method then records nothing.
MainFrame::RunEntry* MainFrame::runEntry(const std::shared_ptr<SensorData>& record) {
  const auto it = std::find_if(m_runEntries.begin(), m_runEntries.end(),
                               [&](const RunEntry& e) { return e.record == record; });
  return it == m_runEntries.end() ? nullptr : &*it;
}

void MainFrame::noteSensorTaken(const std::shared_ptr<SensorData>& record) {
  // This steady-clock stamp is where noteSensorEnded measures the sensor's duration from.
  if (RunEntry* run = runEntry(record)) run->began = std::chrono::steady_clock::now();
}

void MainFrame::noteStartAttempt(const std::shared_ptr<SensorData>& record, int attempt) {
  if (RunEntry* run = runEntry(record)) run->entry.startAttempts = attempt;
}

void MainFrame::noteSensorEnded(const std::shared_ptr<SensorData>& record, SensorOutcome outcome) {
  RunEntry* run = runEntry(record);
  if (run == nullptr) return;
  run->entry.outcome = outcome;
  run->entry.duration = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - run->began);
  // Only a completed update has its firmware read back; every other outcome is final here.
  if (outcome != SensorOutcome::Completed) return;

  const auto handle = zsdk::findSensorByIdStr(run->entry.id);
  // If the sensor cannot be found by ID, no check starts and the entry is not pending, so it is
  // written without a firmwareAfter.
  if (!handle) return;
  run->versionPending = true;
  // The callback may run on another thread. It holds the link's mutex and posts to the GUI thread
  // only while the frame exists, so applyVersionCheck runs there.
  m_versionChecks->start(handle, run->entry.firmwareBefore, m_versionCheckTimeout,
                         [link = m_listenerLink, record](const tolvane::VersionCheck& check) {
                           std::lock_guard lock(link->mutex);
                           if (link->frame == nullptr) return;
                           link->frame->CallAfter([frame = link->frame, record, check] {
                             frame->applyVersionCheck(record, check);
                           });
                         });
}

// The outcome of a sensor whose update was started, from the state its last
// report left the row in.
void MainFrame::noteStartedSensorEnded(const std::shared_ptr<SensorData>& record) {
  RunEntry* run = runEntry(record);
  if (run == nullptr) return;
  // Any status other than these two ends as Failed. A timeout counts as Stalled if noteStalled
  // marked it earlier, else as TimedOut.
  SensorOutcome outcome = SensorOutcome::Failed;
  switch (record->status()) {
    case SensorData::UPDATE_COMPLETED_AND_REBOOTED:
      outcome = SensorOutcome::Completed;
      break;
    case SensorData::UPDATE_TIMEOUT_ERROR:
      outcome = run->stalled ? SensorOutcome::Stalled : SensorOutcome::TimedOut;
      break;
    default:
      break;
  }
  noteSensorEnded(record, outcome);
}

void MainFrame::noteStalled(const std::shared_ptr<SensorData>& record) {
  if (RunEntry* run = runEntry(record)) run->stalled = true;
}

void MainFrame::applyVersionCheck(const std::shared_ptr<SensorData>& record,
                                  const tolvane::VersionCheck& check) {
  RunEntry* run = runEntry(record);
  if (run == nullptr) return;
  // Clearing the flag lets writeRunRecordWhenChecked write once no entry waits any more.
  run->versionPending = false;
  run->entry.firmwareAfter = check.version;
  run->entry.warning = tolvane::versionWarning(check, run->entry.id, m_versionCheckTimeout);
  // An empty warning means the check read a version back, and the row shows it. Otherwise the row
  // keeps the old version marked unchanged or not read back.
  if (run->entry.warning.empty()) {
    zsdk::writeLine("Firmware of sensor " + run->entry.id + ": " + run->entry.firmwareBefore +
                    " -> " + *check.version);
    record->setCurrentFw(wxString::FromUTF8(*check.version));
  } else {
    zsdk::writeLine(run->entry.warning);
    const wxString before = wxString::FromUTF8(run->entry.firmwareBefore);
    record->setCurrentFw(check.result == tolvane::VersionCheckResult::Unchanged
                             ? wxString::Format(wxGetTranslation("%s (unchanged)"), before)
                             : wxString::Format(wxGetTranslation("%s (not read back)"), before));
  }
  sensorGrid->ForceRefresh();
  // During the run this waits; once endRunRecord has marked the queue done, the last check to
  // arrive writes the report.
  if (m_runQueueDone) writeRunRecordWhenChecked();
}

void MainFrame::endRunRecord() {
  if (!m_runReport) return;
  m_runReport->ended = std::chrono::system_clock::now();
  // Set before the pending test, so a check arriving later knows the report may now be written.
  m_runQueueDone = true;
  writeRunRecordWhenChecked();
}

void MainFrame::writeRunRecordWhenChecked() {
  const bool pending = std::any_of(m_runEntries.begin(), m_runEntries.end(),
                                   [](const RunEntry& e) { return e.versionPending; });
  // With three entries and one still pending, nothing is written here; that entry's
  // applyVersionCheck writes it later.
  if (!pending) writeRunRecord();
}

void MainFrame::writeRunRecord() {
  if (!m_runReport) return;
  for (auto& run : m_runEntries) {
    // An entry still waiting, as when beginRunRecord writes the previous report early, is kept
    // with a warning rather than dropped.
    if (run.versionPending) run.entry.warning = "firmware version not read back before the report";
    m_runReport->sensors.push_back(run.entry);
  }
  const auto written = tolvane::writeRunReport(
      *m_runReport, tolvane::reportsDir(m_appUserDataDir.utf8_string()));
  if (written.written) {
    zsdk::writeLine("Run report: " + written.written->jsonPath);
  } else {
    zsdk::writeLine("ERROR: couldn't write the run report: " + written.error);
  }
  // Reset whether or not the write succeeded, so a report is written at most once and a late check
  // finds no entry.
  m_runReport.reset();
  m_runEntries.clear();
  m_runQueueDone = false;
}
