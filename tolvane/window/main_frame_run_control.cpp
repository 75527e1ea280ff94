// How the window runs its fleets: Apply updates, the run settings, Stop (and
// Esc); the runs themselves are the window's run part's (window_run.h).
#include <wx/msgdlg.h>
#include <wx/translation.h>
#include <zsdk/log.h>

#include "main_frame.h"
#include "run_settings_dialog.h"

void MainFrame::onApplyUpdatesClicked(wxCommandEvent& /*event*/) {
  if (m_windowRun->isUpdating()) {
    zsdk::writeLine("Firmware update still in progress, wait until finished");
    return;
  }
  if (m_currentFirmwareFileName.empty()) {
    zsdk::writeLine("No firmware file opened");
    return;
  }
  updateSensorsToBeUpdated();
  // A ticked row is never passed over without a word.
  for (const auto& row : tickedRowsLeftOut()) {
    zsdk::writeLine("Sensor " + row.record->id().utf8_string() + " left out: " + row.reason.utf8_string());
  }
  if (m_sensorsToBeUpdatedList.empty()) {
    zsdk::writeLine("No sensors selected for update");
    return;
  }
  // The file is pinned now: a later pick from the recent files changes
  // nothing for this run.
  m_windowRun->startRun(m_sensorsToBeUpdatedList,
                        WindowRun::Request{m_currentFirmwareFileName.utf8_string(), m_windowRun->settings(),
                                           m_storeClient->retryOf(), {}, true});
}

void MainFrame::onSensorUpdateProgress(const std::string& sensorId, int progress) {
  m_windowRun->progressReport(sensorId, progress);
}

void MainFrame::enableRunControlWidgets() {
  const bool updating = m_windowRun->isUpdating();
  stopMenuItem->Enable(updating);
  toolBar->EnableTool(stopToolId, updating);
  m_windowRun->updateSummaryRetry();
}

void MainFrame::onRunSettingsClicked(wxCommandEvent& /*event*/) {
  tolvane::RunSettings& next = m_windowRun->settings();
  RunSettingsDialog dialog(this, next);
  if (dialog.ShowModal() != wxID_OK) return;
  const tolvane::RunSettings chosen = dialog.settings();
  if (chosen == next) return;
  next = chosen;
  if (auto failed = tolvane::writeRunSettings(m_windowRun->settingsFile(), next)) {
    zsdk::writeLine("ERROR: couldn't save the run settings: " + *failed);
  }
  if (!m_windowRun->isUpdating()) {
    const std::string text = tolvane::runSettingsText(next);
    SetStatusText(text.empty() ? wxGetTranslation("Run settings: one sensor at a time")
                               : wxString::Format(wxGetTranslation("Run settings: %s"), wxString::FromUTF8(text)));
  }
}

void MainFrame::onFrameCharHook(wxKeyEvent& event) {
  if (event.GetKeyCode() == WXK_ESCAPE && event.GetModifiers() == wxMOD_NONE && m_windowRun->isUpdating()) {
    wxCommandEvent stop(wxEVT_MENU, stopMenuItem->GetId());
    onStopClicked(stop);
    return;
  }
  event.Skip();
}

void MainFrame::onStopClicked(wxCommandEvent& /*event*/) { m_windowRun->stop(); }
