// How the window's run is steered: the status bar while it goes, Stop, the
// summary at a run's end and its "Retry failed".
#include <wx/msgdlg.h>
#include <wx/translation.h>
#include <zsdk/log.h>

#include <algorithm>

#include "file_digest.h"
#include "run_outcomes.h"
#include "run_summary_dialog.h"
#include "window_run.h"
#include "window_run_view.h"

// Once Stop was asked, the text only says that starts have ended. Otherwise the text of the run's
// active settings is appended in parentheses, and only when that text is not empty; with the
// defaults, the plain "Updating firmware..." is shown.
wxString WindowRun::runningStatusText() const {
  const wxString updating = wxGetTranslation("Updating firmware...");
  if (m_stopRequested) {
    return wxGetTranslation("Stopping: no further sensor starts; waiting for those under way (Esc again to stop waiting)");
  }
  const std::string settings = tolvane::runSettingsText(m_activeSettings);
  return settings.empty() ? updating : updating + " (" + wxString::FromUTF8(settings) + ")";
}

// Sensors are matched by id, not by pointer, so a different row object with the same id as the
// current sensor or a row under way still counts as under way.
bool WindowRun::isUnderWay(const std::shared_ptr<SensorData>& record) const {
  const wxString id = record->id();
  if (const auto current = m_currentSensor.load(); current && current->id() == id) return true;
  const auto rows = rowsUnderWay();
  return std::any_of(rows.begin(), rows.end(), [&](const auto& row) { return row->id() == id; });
}

// "Retry failed" is enabled only while no run's queue is under way and no discovery runs. Before
// the first summary exists, there is nothing to update.
void WindowRun::updateSummaryRetry() {
  if (m_summary != nullptr) m_summary->setRetryPossible(!m_isUpdating && !m_window.discoveryUnderWay());
}

// Stop works in two stages. The first call only marks the stop and interrupts the run. A later
// call asks for confirmation, then ends the run at once and marks the rows that were abandoned.
void WindowRun::stop() {
  if (!m_isUpdating || !m_run) return;
  if (!m_stopRequested) {
    m_stopRequested = true;
    zsdk::writeLine("Stop: no further sensor is started; waiting for the sensors under way to finish");
    m_frame.SetStatusText(runningStatusText());
    // Keep the run while interrupt() may end it.
    const auto run = m_run;
    run->interrupt();
    return;
  }
  // This list is taken before the modal question. The count shown and the rows marked below both
  // come from it.
  const auto underWay = rowsUnderWay();
  wxMessageDialog confirm(&m_frame,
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
  // After finishNow(), an entry marked Abandoned changes its row only if that row was in the list
  // taken before the question. The row is flagged as abandoned, given the entry's reason, set to
  // canceled at its current progress, and unticked.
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

// Nothing is shown once the window is closing. The dialog is created at the first summary,
// parented to the frame, and reused. Its retry callback copies the report and defers retryFailed
// through later(), so the retry runs after the dialog's handler returns and only while the part
// lives.
void WindowRun::showRunSummary(const tolvane::RunReport& report, const std::optional<tolvane::WrittenReport>& paths) {
  if (m_closing) return;
  if (m_summary == nullptr) {
    m_summary = new RunSummaryDialog(&m_frame, [this](const tolvane::RunReport& ended) {
      later([ended](WindowRun& self) { self.retryFailed(ended); });
    });
  }
  m_summary->showRun(report, paths);
  updateSummaryRetry();
  m_summary->Show();
  m_summary->Raise();
}

// A retry is refused while a queue is under way or discovery runs. If the run's firmware file has
// changed since the run, nothing is retried. Sensors no longer in the list, or abandoned, are
// skipped with a line, and when none remain no run starts.
void WindowRun::retryFailed(const tolvane::RunReport& report) {
  if (m_isUpdating || m_window.discoveryUnderWay()) {
    zsdk::writeLine("Firmware update still in progress, wait until finished");
    return;
  }
  // The run's own file, only as it was then.
  if (const auto change = tolvane::retryFileChange(report)) {
    const std::string line = "ERROR: the firmware file " + report.firmwareFile + " " + change->what + " since run " +
                             std::to_string(report.number) + "; open it again to update with it";
    zsdk::writeLine(line);
    m_frame.SetStatusText(wxString::FromUTF8(line));
    return;
  }
  std::vector<std::shared_ptr<SensorData>> records;
  for (const auto& entry : tolvane::retryableEntries(report)) {
    auto record = m_window.rowById(wxString::FromUTF8(entry.id));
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
  std::sort(records.begin(), records.end(),
            [this](const auto& a, const auto& b) { return m_window.rowOf(a) < m_window.rowOf(b); });
  // The run's own settings; older firmware is asked for again each time.
  tolvane::RunSettings settings = report.settings;
  settings.allowOlder = false;
  if (m_summary != nullptr) m_summary->Hide();
  // The retried entries are recomputed from the report, so they include entries whose rows were
  // skipped above. The new run records the report's number as the run it takes over from.
  startRun(std::move(records),
           Request{report.firmwareFile, settings, report.number, tolvane::retryableEntries(report)});
}
