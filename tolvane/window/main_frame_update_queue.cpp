// The update run: Apply updates, the start step with its attempts, and the
// progress reports of the sensor being updated.
#include <wx/translation.h>
#include <zsdk/log.h>
#include <zsdk/registry.h>
#include <zsdk/sensor.h>

#include <string>

#include "main_frame.h"
#include "workflow/update_rules.h"

using tolvane::ReportOutcome;
using tolvane::StartAttempts;

void MainFrame::onApplyUpdatesClicked(wxCommandEvent& /*event*/) {
  if (m_isUpdating) {
    zsdk::writeLine("Firmware update still in progress, wait until finished");
    return;
  }
  if (m_currentFirmwareFileName.empty()) {
    zsdk::writeLine("No firmware file opened");
    return;
  }
  updateSensorsToBeUpdated();
  if (m_sensorsToBeUpdatedList.empty()) {
    zsdk::writeLine("No sensors selected for update");
    return;
  }
  for (const auto& record : m_sensorsToBeUpdatedList) {
    zsdk::writeLine(tolvane::goingToUpdateLine(record->id().utf8_string()));
    record->setProgressAndStatus(0, SensorData::QUEUED_FOR_UPDATE);
  }
  // Before updateWidgetsEnabled: outside a run it rebuilds the queue from the
  // rows, and queued rows are no longer eligible.
  beginRunRecord();
  m_isUpdating = true;
  SetStatusText(wxGetTranslation("Updating firmware..."));
  updateWidgetsEnabled();
  CallAfter([this] { startNextSensorUpdate(); });
}

bool MainFrame::startNextSensorUpdate() {
  zsdk::writeLine("startNextSensorUpdate()");
  if (const auto finished = m_currentUpdatedSensor.exchange(nullptr)) {
    if (const auto handle = zsdk::findSensorByIdStr(finished->id().utf8_string())) {
      handle->setFirmwareUpdateProgressListener(nullptr);
    }
    noteStartedSensorEnded(finished);
  }
  return continueSensorUpdates();
}

std::shared_ptr<SensorData> MainFrame::takeNextQueuedSensor() {
  while (!m_sensorsToBeUpdatedList.empty()) {
    auto record = m_sensorsToBeUpdatedList.front();
    m_sensorsToBeUpdatedList.erase(m_sensorsToBeUpdatedList.begin());
    m_currentUpdatedSensor.store(record);
    if (record->status() == SensorData::QUEUED_FOR_UPDATE) {
      zsdk::writeLine(tolvane::startingUpdateLine(record->id().utf8_string()));
      noteSensorTaken(record);
      return record;
    }
  }
  return nullptr;
}

bool MainFrame::continueSensorUpdates() {
  bool started = false;
  while (!started) {
    if (!m_pendingStart) {
      auto record = takeNextQueuedSensor();
      if (!record) break;
      const std::string id = record->id().utf8_string();
      auto handle = zsdk::findSensorByIdStr(id);
      if (!handle) {
        zsdk::writeLine(tolvane::notFoundLine(id));
        record->setStatus(SensorData::UPDATE_FAILED);
        noteSensorEnded(record, tolvane::SensorOutcome::NotFound);
        continue;
      }
      handle->setFirmwareUpdateProgressListener(progressListener(), tolvane::UPDATE_POLL_INTERVAL_SEC);
      m_pendingStart = PendingStart{std::move(record), std::move(handle), StartAttempts{}};
    }

    PendingStart& pending = *m_pendingStart;
    // Marked before the start call, so a report can never come before it.
    pending.record->setProgressAndStatus(0, SensorData::UPDATING);
    const bool accepted = pending.handle->startFirmwareUpdate(m_currentFirmwareFileName.utf8_string());
    const StartAttempts::Next next = pending.attempts.record(accepted);
    noteStartAttempt(pending.record, pending.attempts.attempt());
    if (next == StartAttempts::Next::Started) {
      started = true;
      // A fresh listener, so the stall bound counts from the accepted start
      // and not from the first refused one.
      pending.handle->setFirmwareUpdateProgressListener(progressListener(),
                                                        tolvane::UPDATE_POLL_INTERVAL_SEC);
      CallAfter([this] { SetStatusText(wxGetTranslation("Updating firmware...")); });
    } else {
      pending.record->setProgressAndStatus(0, SensorData::QUEUED_FOR_UPDATE);
      zsdk::writeLine(tolvane::startFailedLine(pending.record->id().utf8_string(),
                                               pending.attempts.attempt()));
      if (next == StartAttempts::Next::RetryAfterWait) {
        // The next attempt comes from the timer; the window stays live
        // meanwhile and the run's commands stay disabled.
        m_startRetryTimer.StartOnce(static_cast<int>(m_startRetryWait.count()));
        CallAfter([this] { sensorGrid->ForceRefresh(); });
        return false;
      }
      pending.record->setStatus(SensorData::UPDATE_FAILED);
      noteSensorEnded(pending.record, tolvane::SensorOutcome::StartRefused);
    }
    m_pendingStart.reset();
  }

  if (!started) {
    m_isUpdating = false;
    m_currentUpdatedSensor.store(nullptr);
    CallAfter([this] { SetStatusText(wxGetTranslation("Update finished")); });
    CallAfter([this] { updateWidgetsEnabled(); });
    CallAfter([this] { endRunRecord(); });
  }
  CallAfter([this] { sensorGrid->ForceRefresh(); });
  return started;
}

void MainFrame::onStartRetryTimer(wxTimerEvent& /*event*/) { continueSensorUpdates(); }

zsdk::ProgressListener MainFrame::progressListener() {
  auto watch = std::make_shared<tolvane::StallWatch>(m_updateStallLimit);
  return [link = m_listenerLink, watch](const std::string& sensorId, int progress) {
    // Held for the whole report, so the window cannot go away in between.
    std::lock_guard lock(link->mutex);
    if (link->frame != nullptr) link->frame->handleProgressReport(sensorId, progress, watch.get());
  };
}

void MainFrame::onSensorUpdateProgress(const std::string& sensorId, int progress) {
  handleProgressReport(sensorId, progress, nullptr);
}

void MainFrame::handleProgressReport(const std::string& sensorId, int progress,
                                     tolvane::StallWatch* stallWatch) {
  const auto record = sensorTable->GetSensorById(wxString::FromUTF8(sensorId));
  if (!record) {
    zsdk::writeLine(tolvane::unknownSensorProgressLine(sensorId, progress));
    return;
  }
  const auto current = m_currentUpdatedSensor.load();
  if (!current || current->id() != record->id()) {
    zsdk::writeLine("WARNING: got FWU progress for sensor which is not the currently updated sensor");
  }
  const ReportOutcome outcome = record->applyProgressReport(progress).outcome;
  bool ended = tolvane::updateEnded(outcome);
  bool stalled = false;
  if (ended) {
    zsdk::writeLine(tolvane::reportOutcomeLine(outcome, sensorId));
  } else if (stallWatch != nullptr && stallWatch->stalled(progress)) {
    zsdk::writeLine(tolvane::stalledLine(sensorId, stallWatch->limit()));
    record->setStatus(SensorData::UPDATE_TIMEOUT_ERROR);
    // Without a listener the polling thread ends at its next tick.
    if (const auto handle = zsdk::findSensorByIdStr(sensorId)) {
      handle->setFirmwareUpdateProgressListener(nullptr);
    }
    ended = stalled = true;
  }
  if (stalled) CallAfter([this, record] { noteStalled(record); });
  if (ended) CallAfter([this] { startNextSensorUpdate(); });
  CallAfter([this] { sensorGrid->ForceRefresh(); });
}
