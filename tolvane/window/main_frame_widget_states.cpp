// Which commands are enabled, which rows fit the opened firmware, which rows
// an update run would take, and the row selection handlers.
#include <wx/settings.h>

#include <algorithm>

#include "main_frame.h"
#include "workflow/firmware_file.h"
#include "workflow/tickable.h"
#include "workflow/update_rules.h"

void MainFrame::updateWidgetsEnabled() {
  updateFirmwareSupport();

  // The first matching case wins; Discover is in two groups, so the call
  // order decides its final state.
  if (m_discoveryInProgress) {
    enableDiscoverWidgets(false);
    enableMainWidgets(false);
    enableApplyUpdatesWidgets(false);
  } else if (m_currentFirmwareFileName.empty()) {
    enableDiscoverWidgets(true);
    enableMainWidgets(true);
    enableApplyUpdatesWidgets(false);
  } else if (m_isUpdating) {
    enableDiscoverWidgets(true);
    enableApplyUpdatesWidgets(false);
    enableMainWidgets(false);
  } else {
    enableDiscoverWidgets(true);
    updateSensorsToBeUpdated();
    enableApplyUpdatesWidgets(!m_sensorsToBeUpdatedList.empty() && !m_mustRunDiscovery);
    enableMainWidgets(true);
  }
  enableRunControlWidgets();
  followHoldsWhileIdle();
}

void MainFrame::enableDiscoverWidgets(bool enable) {
  discoverMenuItem->Enable(enable);
  toolBar->EnableTool(discoverToolId, enable);
}

void MainFrame::enableApplyUpdatesWidgets(bool enable) {
  applyUpdatesMenuItem->Enable(enable);
  toolBar->EnableTool(applyUpdatesToolId, enable);
}

void MainFrame::enableMainWidgets(bool enable) {
  discoverMenuItem->Enable(enable);
  openFirmwareMenuItem->Enable(enable);
  selectAllMenuItem->Enable(enable);
  quitMenuItem->Enable(enable);
  toolBar->EnableTool(discoverToolId, enable);
  toolBar->EnableTool(openFirmwareToolId, enable);
  openFirmwareButton->Enable(enable);
}

void MainFrame::updateFirmwareSupport() {
  const wxColour normalText = wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOWTEXT);
  const wxColour greyText = wxSystemSettings::GetColour(wxSYS_COLOUR_GRAYTEXT);
  sensorTable->setFirmwareFamily(m_currentFirmwareFamily);
  const int rows = sensorTable->GetNumberRows();
  const int cols = sensorGrid->GetNumberCols();
  for (int row = 0; row < rows; ++row) {
    const auto sensor = sensorTable->GetSensor(row);
    if (!sensor) continue;
    // Greyed and unticked: the file does not fit, its ID is shared (a
    // progress report names its sensor by ID alone) or another run holds
    // it. A row that is only not connected keeps its colour and says why.
    const auto why = tolvane::whyNotTickable(sensor->tickFacts(m_currentFirmwareFamily));
    const bool compatible =
        !why || (!tolvane::lastsUntilFileOrDiscovery(*why) && *why != tolvane::NotTickable::Held);
    if (compatible) {
      sensor->setEnabled(true);
    } else {
      sensor->setEnabled(false);
      sensor->setUpdate(false);
    }
    const wxColour& colour = compatible ? normalText : greyText;
    for (int col = 0; col < cols; ++col) sensorGrid->SetCellTextColour(row, col, colour);
  }
  // A file that does not fit gives rows a reason they did not have.
  fitReasonColumn();
  sensorGrid->ForceRefresh();
}

bool MainFrame::canTick(const std::shared_ptr<SensorData>& sensor) const {
  return !tolvane::whyNotTickable(sensor->tickFacts(m_currentFirmwareFamily));
}

void MainFrame::updateSensorsToBeUpdated() {
  m_sensorsToBeUpdatedList.clear();
  const int rows = sensorTable->GetNumberRows();
  for (int row = 0; row < rows; ++row) {
    const auto sensor = sensorTable->GetSensor(row);
    if (sensor && sensor->update() && sensor->isEnabled() && canTick(sensor)) {
      m_sensorsToBeUpdatedList.push_back(sensor);
    }
  }
}

void MainFrame::onCellLeftClicked(wxGridEvent& event) {
  // Not passed on, also when refused: the grid's own click handling
  // (selection) never runs. Space on the current row takes the same path.
  toggleUpdateTick(event.GetRow());
  makeRowCurrent(event.GetRow(), event.GetCol());
}

void MainFrame::makeRowCurrent(int row, int col) {
  if (row < 0 || row >= sensorGrid->GetNumberRows()) return;
  if (row == sensorGrid->GetGridCursorRow()) return;
  sensorGrid->SetGridCursor(row, col >= 0 ? col : std::max(0, sensorGrid->GetGridCursorCol()));
}

void MainFrame::toggleUpdateTick(int row) {
  if (m_isUpdating) return;
  const auto sensor = sensorTable->GetSensor(row);
  if (!sensor) return;
  if (sensor->update()) {
    sensor->setUpdate(false);
  } else {
    // Another run may have taken it since the store was last asked.
    refreshHolds({sensor});
    if (canTick(sensor)) sensor->setUpdate(true);
  }
  if (sensorGrid->IsSelection()) sensorGrid->ClearSelection();
  sensorGrid->ForceRefresh();
  updateWidgetsEnabled();
}

void MainFrame::onCellSelected(wxGridEvent& /*event*/) {
  // Not vetoed: the current cell still moves, only the selection goes.
  if (sensorGrid->IsSelection()) sensorGrid->ClearSelection();
  // The mark of the current row moves with it once the grid repaints.
  sensorGrid->GetGridWindow()->Refresh();
}

void MainFrame::onSelectAllClicked(wxCommandEvent& /*event*/) {
  std::vector<std::shared_ptr<SensorData>> records;
  const int rows = sensorTable->GetNumberRows();
  for (int row = 0; row < rows; ++row) {
    if (auto sensor = sensorTable->GetSensor(row)) records.push_back(std::move(sensor));
  }
  refreshHolds(records);
  // Only rows that can be updated; ticks of the others stay as they are.
  for (const auto& sensor : records) {
    if (canTick(sensor)) sensor->setUpdate(true);
  }
  sensorGrid->ForceRefresh();
  updateWidgetsEnabled();
}
