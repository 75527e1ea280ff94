// Which commands are enabled, which rows fit the opened firmware, which rows
// an update run would take, and the row selection handlers.
#include <wx/settings.h>
#include <wx/translation.h>

#include <algorithm>
#include <utility>

#include "main_frame.h"
#include "firmware_file.h"
#include "tickable.h"
#include "update_rules.h"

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
  } else if (m_windowRun->isUpdating()) {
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
  updateApplyUpdatesHelp();
  m_storeClient->followHoldsWhileIdle();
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
  m_columnFitter->widenReason();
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

std::vector<MainFrame::LeftOutRow> MainFrame::tickedRowsLeftOut() const {
  std::vector<LeftOutRow> leftOut;
  const int rows = sensorTable->GetNumberRows();
  for (int row = 0; row < rows; ++row) {
    const auto sensor = sensorTable->GetSensor(row);
    if (!sensor || !sensor->update() || (sensor->isEnabled() && canTick(sensor))) continue;
    const tolvane::TickFacts facts = sensor->tickFacts(m_currentFirmwareFamily);
    const auto why = tolvane::whyNotTickable(facts);
    wxString reason;
    if (!why) {
      reason = wxGetTranslation("not queried yet");
    } else if (*why == tolvane::NotTickable::NeedsDiscovery) {
      // Its row's Reason may say how its run ended; here, why it waits.
      const wxString ended = facts.abandoned                                     ? wxGetTranslation("abandoned")
                             : facts.status == SensorData::UPDATE_TIMEOUT_ERROR ? wxGetTranslation("timed out")
                                                                                 : wxGetTranslation("completed");
      reason = ended + wxGetTranslation("; discover again before another update");
    } else {
      reason = wxString::FromUTF8(tolvane::notTickableReason(*why, facts));
    }
    leftOut.push_back({sensor, reason});
  }
  return leftOut;
}

namespace {

// "s1, s2 (completed; ...); s7 (not connected)": the rows of each reason,
// the first few by ID.
wxString leftOutText(const std::vector<std::pair<wxString, std::vector<wxString>>>& groups) {
  constexpr std::size_t kNamed = 3;
  wxString text;
  for (const auto& [reason, ids] : groups) {
    if (!text.empty()) text += "; ";
    for (std::size_t i = 0; i < ids.size() && i < kNamed; ++i) text += (i ? ", " : "") + ids[i];
    if (ids.size() > kNamed) text += wxString::Format(wxGetTranslation(" and %zu more"), ids.size() - kNamed);
    text += " (" + reason + ")";
  }
  return text;
}

}  // namespace

wxString MainFrame::applyUpdatesNote() const {
  if (m_discoveryInProgress) return wxGetTranslation("Wait for the discovery to finish.");
  if (m_currentFirmwareFileName.empty()) return wxGetTranslation("Open a firmware file first.");
  if (m_windowRun->isUpdating()) return wxGetTranslation("Wait for the run under way to end.");
  if (m_mustRunDiscovery) return wxGetTranslation("Discover the sensors first.");
  std::vector<std::pair<wxString, std::vector<wxString>>> groups;
  for (const auto& row : tickedRowsLeftOut()) {
    auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == row.reason; });
    if (group == groups.end()) group = groups.insert(groups.end(), {row.reason, {}});
    group->second.push_back(row.record->id());
  }
  const std::size_t taken = m_sensorsToBeUpdatedList.size();
  if (taken == 0) {
    return groups.empty() ? wxGetTranslation("Tick the sensors to update.")
                          : wxGetTranslation("No ticked sensor can be updated: ") + leftOutText(groups) + ".";
  }
  wxString note = wxString::Format(
      taken == 1 ? wxGetTranslation("Updates %zu ticked sensor.") : wxGetTranslation("Updates %zu ticked sensors."),
      taken);
  if (!groups.empty()) note += wxGetTranslation(" Leaves out ") + leftOutText(groups) + ".";
  return note;
}

void MainFrame::updateApplyUpdatesHelp() {
  const wxString note = applyUpdatesNote();
  const wxString toolHelp = m_applyUpdatesToolHelp + "\n" + note;
  if (toolBar->GetToolShortHelp(applyUpdatesToolId) != toolHelp) {
    toolBar->SetToolShortHelp(applyUpdatesToolId, toolHelp);
    applyUpdatesMenuItem->SetHelp(m_applyUpdatesMenuHelp + ". " + note);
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
  if (m_windowRun->isUpdating()) return;
  const auto sensor = sensorTable->GetSensor(row);
  if (!sensor) return;
  if (sensor->update()) {
    sensor->setUpdate(false);
  } else {
    // Another run may have taken it since the store was last asked.
    m_storeClient->refreshHolds({sensor});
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
  m_storeClient->refreshHolds(records);
  // Only rows that can be updated; ticks of the others stay as they are.
  for (const auto& sensor : records) {
    if (canTick(sensor)) sensor->setUpdate(true);
  }
  sensorGrid->ForceRefresh();
  updateWidgetsEnabled();
}
