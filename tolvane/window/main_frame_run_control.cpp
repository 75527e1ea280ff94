// How the window runs its fleets: the run settings, Stop (and Esc), the
// summary at a run's end and its "Retry failed".
#include <wx/msgdlg.h>
#include <wx/translation.h>
#include <zsdk/log.h>

#include <algorithm>

#include "main_frame.h"
#include "run_settings_dialog.h"
#include "run_summary_dialog.h"
#include "file_digest.h"
#include "run_outcomes.h"

void MainFrame::loadRunSettings() {
  m_runSettingsFile = tolvane::runSettingsPath(m_appUserDataDir.utf8_string());
  auto read = tolvane::readRunSettings(m_runSettingsFile);
  if (!read.error.empty()) zsdk::writeLine("WARNING: " + read.error);
  m_runSettings = read.settings;
}

void MainFrame::enableRunControlWidgets() {
  stopMenuItem->Enable(m_isUpdating);
  toolBar->EnableTool(stopToolId, m_isUpdating);
  if (m_runSummary != nullptr) m_runSummary->setRetryPossible(!m_isUpdating && !m_discoveryInProgress);
}

wxString MainFrame::runningStatusText() const {
  const wxString updating = wxGetTranslation("Updating firmware...");
  if (m_stopRequested) {
    return wxGetTranslation("Stopping: no further sensor starts; waiting for those under way (Esc again to stop waiting)");
  }
  const std::string settings = tolvane::runSettingsText(m_activeRunSettings);
  return settings.empty() ? updating : updating + " (" + wxString::FromUTF8(settings) + ")";
}

bool MainFrame::isUnderWay(const std::shared_ptr<SensorData>& record) const {
  const wxString id = record->id();
  if (const auto current = m_currentUpdatedSensor.load(); current && current->id() == id) return true;
  const auto rows = rowsUnderWay();
  return std::any_of(rows.begin(), rows.end(), [&](const auto& row) { return row->id() == id; });
}

void MainFrame::onRunSettingsClicked(wxCommandEvent& /*event*/) {
  RunSettingsDialog dialog(this, m_runSettings);
  if (dialog.ShowModal() != wxID_OK) return;
  const tolvane::RunSettings chosen = dialog.settings();
  if (chosen == m_runSettings) return;
  m_runSettings = chosen;
  if (auto failed = tolvane::writeRunSettings(m_runSettingsFile, m_runSettings)) {
    zsdk::writeLine("ERROR: couldn't save the run settings: " + *failed);
  }
  if (!m_isUpdating) {
    const std::string text = tolvane::runSettingsText(m_runSettings);
    SetStatusText(text.empty() ? wxGetTranslation("Run settings: one sensor at a time")
                               : wxString::Format(wxGetTranslation("Run settings: %s"), wxString::FromUTF8(text)));
  }
}

void MainFrame::onFrameCharHook(wxKeyEvent& event) {
  if (event.GetKeyCode() == WXK_ESCAPE && event.GetModifiers() == wxMOD_NONE && m_isUpdating) {
    wxCommandEvent stop(wxEVT_MENU, stopMenuItem->GetId());
    onStopClicked(stop);
    return;
  }
  event.Skip();
}

void MainFrame::onStopClicked(wxCommandEvent& /*event*/) {
  if (!m_isUpdating || !m_run) return;
  if (!m_stopRequested) {
    m_stopRequested = true;
    zsdk::writeLine("Stop: no further sensor is started; waiting for the sensors under way to finish");
    SetStatusText(runningStatusText());
    // Keep the run while interrupt() may end it.
    const auto run = m_run;
    run->interrupt();
    return;
  }
  const auto underWay = rowsUnderWay();
  wxMessageDialog confirm(this,
                          wxString::Format(wxGetTranslation("Stop waiting for the %zu sensors still updating?"),
                                           underWay.size()),
                          wxGetTranslation("Stop the update run"),
                          // Return keeps waiting: abandoning is never a key press away.
                          wxOK | wxCANCEL | wxCANCEL_DEFAULT | wxICON_WARNING);
  confirm.SetExtendedMessage(wxGetTranslation(
      "They may still be flashing: they are recorded as abandoned and stay held until they are "
      "released (Release... in a row's menu), and cannot be ticked again until a new discovery."));
  confirm.SetOKCancelLabels(wxGetTranslation("Stop waiting"), wxGetTranslation("Keep waiting"));
  if (confirm.ShowModal() != wxID_OK) return;
  // The run may have ended while the question was open.
  if (!m_isUpdating || !m_run) return;
  const auto run = m_run;
  const auto view = m_runView;
  zsdk::writeLine("Stop: the sensors under way are abandoned");
  run->finishNow();
  for (std::size_t i = 0; i < run->size(); ++i) {
    if (run->entry(i).outcome != tolvane::SensorOutcome::Abandoned) continue;
    const auto record = std::find_if(underWay.begin(), underWay.end(), [&](const auto& row) {
      return row->id().utf8_string() == run->entry(i).id;
    });
    if (record == underWay.end()) continue;
    (*record)->setAbandoned(true);
    (*record)->setRunReason(wxString::FromUTF8(run->entry(i).reason));
    (*record)->setProgressAndStatus((*record)->updateProgress(), SensorData::UPDATE_CANCELED);
    (*record)->setUpdate(false);
  }
  endUpdateRunState();
}

void MainFrame::showRunSummary(const tolvane::RunReport& report,
                               const std::optional<tolvane::WrittenReport>& paths) {
  if (m_closing) return;
  if (m_runSummary == nullptr) {
    m_runSummary = new RunSummaryDialog(this, [this](const tolvane::RunReport& ended) {
      CallAfter([this, ended] { retryFailed(ended); });
    });
  }
  m_runSummary->showRun(report, paths);
  m_runSummary->setRetryPossible(!m_isUpdating && !m_discoveryInProgress);
  m_runSummary->Show();
  m_runSummary->Raise();
}

void MainFrame::retryFailed(const tolvane::RunReport& report) {
  if (m_isUpdating || m_discoveryInProgress) {
    zsdk::writeLine("Firmware update still in progress, wait until finished");
    return;
  }
  // The run's own file, only as it was then.
  if (const auto change = tolvane::retryFileChange(report)) {
    const std::string line = "ERROR: the firmware file " + report.firmwareFile + " " + change->what + " since run " +
                             std::to_string(report.number) + "; open it again to update with it";
    zsdk::writeLine(line);
    SetStatusText(wxString::FromUTF8(line));
    return;
  }
  std::vector<std::shared_ptr<SensorData>> records;
  for (const auto& entry : tolvane::retryableEntries(report)) {
    auto record = sensorTable->GetSensorById(wxString::FromUTF8(entry.id));
    if (!record || record->abandoned()) {
      zsdk::writeLine("Sensor " + entry.id + " is not retried: it is no longer in the list");
      continue;
    }
    records.push_back(std::move(record));
  }
  if (records.empty()) {
    zsdk::writeLine("No sensors selected for update");
    return;
  }
  // Row order, as every run takes its sensors.
  std::sort(records.begin(), records.end(), [this](const auto& a, const auto& b) {
    return sensorTable->GetRowOf(a) < sensorTable->GetRowOf(b);
  });
  // The run's own settings; older firmware is asked for again each time.
  tolvane::RunSettings settings = report.settings;
  settings.allowOlder = false;
  if (m_runSummary != nullptr) m_runSummary->Hide();
  startRun(std::move(records), RunRequest{report.firmwareFile, settings, report.number,
                                         tolvane::retryableEntries(report)});
}
