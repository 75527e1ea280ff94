// What the window's parts ask of it: its rows, its commands, the columns and
// the view that follow a run.
#include <wx/translation.h>

#include "main_frame.h"

int MainFrame::rowCount() const { return sensorTable->GetNumberRows(); }

std::shared_ptr<SensorData> MainFrame::rowAt(int row) const { return sensorTable->GetSensor(row); }

bool MainFrame::readyToRetry(const wxString& firmwareFile) {
  if (!runUnderWay() && firmwareFile != m_currentFirmwareFileName) setFirmwareFile(firmwareFile);
  if (m_mustRunDiscovery && !m_discoveryInProgress) {
    wxCommandEvent discover(wxEVT_MENU, discoverMenuItem->GetId());
    onDiscoverClicked(discover);
    return false;  // its end ticks the rows
  }
  return true;
}

std::shared_ptr<SensorData> MainFrame::rowById(const wxString& id) const { return sensorTable->GetSensorById(id); }

int MainFrame::rowOf(const std::shared_ptr<SensorData>& record) const { return sensorTable->GetRowOf(record); }

void MainFrame::rowChanged(const std::shared_ptr<SensorData>& record) {
  m_columnFitter->widenForRow(sensorTable->GetRowOf(record));
}

void MainFrame::rowStarted(const std::shared_ptr<SensorData>& record) {
  // Gone once the window is being torn down.
  if (m_gridNavigation) m_gridNavigation->bringRowIntoView(record);
}

void MainFrame::repaintRows() { sensorGrid->ForceRefresh(); }

void MainFrame::runStateEnded() {
  if (m_storeClient) m_storeClient->refreshHoldsLater();
}

void MainFrame::runBegan(const std::vector<std::shared_ptr<SensorData>>& records) {
  m_sensorsToBeUpdatedList = records;
  // The cut-off run's sensors are taken over now.
  m_storeClient->retryTakenOver();
}
