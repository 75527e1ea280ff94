// Discovery as the window sees it: starting the worker and handling the
// events that it posts.
#include <wx/translation.h>
#include <zsdk/log.h>

#include <algorithm>
#include <string>
#include <vector>

#include "discovery_events.h"
#include "main_frame.h"
#include "sensor_discovery_thread.h"
#include "run_plan.h"

void MainFrame::onDiscoverClicked(wxCommandEvent& /*event*/) {
  m_fSensorList.clear();
  sensorTable->Clear();
  sensorTable->UpdateValues();
  sensorGrid->ForceRefresh();
  SetStatusText(wxGetTranslation("Discovering sensors..."));
  m_discoveryInProgress = true;
  updateWidgetsEnabled();
  // The previous worker posted its last event before Discover was enabled
  // again, so replacing it only collects a thread that has ended.
  sensorDiscoveryThread = std::make_shared<SensorDiscoveryThread>(this);
  sensorDiscoveryThread->start();
}

void MainFrame::stopDiscoveryWorker() {
  if (!sensorDiscoveryThread) return;
  sensorDiscoveryThread->stop();
  sensorDiscoveryThread->join();
}

void MainFrame::onSensorsDiscoveredEvent(SensorsDiscoveredEvent& event) {
  const int count = event.SensorCount();
  if (count == 1) {
    SetStatusText(wxGetTranslation("Discovered 1 sensor, querying status..."));
  } else if (count > 1) {
    SetStatusText(
        wxString::Format(wxGetTranslation("Discovered %d sensors, querying status..."), count));
  }
}

void MainFrame::refreshGridAfterQueuedEvents() {
  if (m_gridRefreshPending) return;
  m_gridRefreshPending = true;
  // Inside a batch the grid neither lays itself out nor repaints; closing
  // the outermost batch does both, as ForceRefresh would.
  sensorGrid->BeginBatch();
  CallAfter([this] {
    m_gridRefreshPending = false;
    sensorGrid->EndBatch();
  });
}

void MainFrame::onSensorCreatedEvent(SensorCreatedEvent& event) {
  sensorTable->AddSensor(event.SensorData());
  // Another run may hold it: the row says so as soon as the store answers.
  m_storeClient->askHoldsOfNewRows(event.SensorData());
  refreshGridAfterQueuedEvents();
}

void MainFrame::onSensorStatusChangedEvent(SensorStatusChangedEvent& /*event*/) {
  refreshGridAfterQueuedEvents();
}

void MainFrame::onSensorDiscoveryFinishedEvent(SensorDiscoveryFinishedEvent& event) {
  const int count = event.SensorCount();
  if (count == 1) {
    SetStatusText(wxGetTranslation("Discovered 1 sensor"));
  } else if (count > 1) {
    SetStatusText(wxString::Format(wxGetTranslation("Discovered %d sensors"), count));
  } else {
    SetStatusText(wxGetTranslation("No sensors found on discovery"));
  }
  markSharedIds();
  // Sensors another run holds say so once the store answers.
  m_storeClient->refreshHoldsLater();
  m_columnFitter->fitAll();
  m_discoveryInProgress = false;
  m_mustRunDiscovery = false;
  updateWidgetsEnabled();
  // A retry of a cut-off run waited for these rows.
  m_storeClient->tickPendingRetry();
}

void MainFrame::markSharedIds() {
  std::vector<std::string> ids;
  const int rows = sensorTable->GetNumberRows();
  for (int row = 0; row < rows; ++row) ids.push_back(sensorTable->GetSensor(row)->id().utf8_string());
  const auto shared = tolvane::sharedIds(ids);
  for (const auto& id : shared) zsdk::writeLine(tolvane::sharedIdLine(id));
  for (int row = 0; row < rows; ++row) {
    const auto& id = ids[static_cast<std::size_t>(row)];
    if (std::find(shared.begin(), shared.end(), id) != shared.end()) {
      sensorTable->GetSensor(row)->setIdShared(true);
    }
  }
}
