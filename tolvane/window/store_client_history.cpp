// What the store of record tells the window beyond the rows: a sensor's
// attempts across runs (its row's context menu, or Ctrl+H), and runs that
// were cut off, named once in an info bar with "Retry" and "Show report".
#include <wx/sizer.h>
#include <wx/translation.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "cut_off_info_bar.h"
#include "store_client.h"
#include "record_table_dialog.h"
#include "run_plan.h"
#include "store_thread.h"

namespace {

wxString text(const std::string& value) { return wxString::FromUTF8(value); }
wxString text(const char* value) { return wxString::FromUTF8(value); }
// An absent value shows as N/A, not as an empty cell.
wxString text(const std::optional<std::string>& value) { return value ? text(*value) : wxString("N/A"); }

// The sensor a row shows, of the store's attempts on its ID (another sensor
// may share the ID).
bool sameSensor(const tolvane::SensorRunEntry& entry, const wxString& serial) {
  // A missing serial on either side counts as a match, so only two known serials can tell sensors
  // apart: entry "A1" against row "A2" is false, but against "Not set" it is true.
  return !entry.serial || serial.empty() || serial == wxGetTranslation("Not set") ||
         text(*entry.serial) == serial;
}

}  // namespace

// Opens the dialog at once, then asks the store; the first lambda reads the store and the second
// fills the dialog, and the shared_ptrs carry the answer from one to the other.
void StoreClient::showSensorHistory(int row) {
  const auto record = m_window.rowAt(row);
  // A row without a record opens nothing.
  if (!record) return;
  const wxString id = record->id();
  const wxString serial = record->serial();
  // With a serial, the title reads like "S42 (7)"; without one, it shows the ID alone.
  const wxString name = serial.empty() || serial == wxGetTranslation("Not set") ? id : serial + " (" + id + ")";
  auto* dialog = new RecordTableDialog(
      &m_frame, wxString::Format(wxGetTranslation("History of sensor %s"), name),
      {wxGetTranslation("Run"), wxGetTranslation("Time"), wxGetTranslation("File"),
       wxGetTranslation("Before"), wxGetTranslation("After"), wxGetTranslation("Outcome"),
       wxGetTranslation("Reason")});
  m_recordDialog = dialog;
  dialog->Show();
  auto attempts = std::make_shared<std::vector<tolvane::SensorAttempt>>();
  auto error = std::make_shared<std::string>();
  askStore(
      [attempts, error, key = id.utf8_string()](tolvane::RunStore& store) {
        *attempts = store.history(key);
        *error = store.lastError();
      },
      [dialog = wxWeakRef<RecordTableDialog>(dialog), attempts, error, serial, storeError = m_openError,
       noStore = !m_store] {
        // The dialog may have been closed before the answer came; the weak reference is then null
        // and the answer is dropped.
        if (!dialog) return;
        std::vector<std::vector<wxString>> rows;
        if (!error->empty()) attempts->clear();  // part of an answer is none: the error says why
        for (const auto& attempt : *attempts) {
          // Drops attempts on the same ID whose serial differs from the row's.
          if (!sameSensor(attempt.entry, serial)) continue;
          const auto& entry = attempt.entry;
          // The cells follow the order of the headers given to the dialog above.
          rows.push_back({wxString::Format("%lld", static_cast<long long>(attempt.run)),
                          text(tolvane::isoTime(attempt.started)), text(attempt.firmwareFile),
                          text(entry.firmwareBefore), text(entry.firmwareAfter),
                          // Not ended: where it stood, as tolvane-cli history says.
                          text(attempt.phase == tolvane::SensorPhase::Ended
                                   ? tolvane::outcomeName(entry.outcome)
                                   : tolvane::sensorPhaseName(attempt.phase)),
                          text(entry.reason)});
        }
        // The message shown with the rows. A store that never opened (as it was when asked) comes
        // first, then a read error, then the plain "no record".
        const std::string why = noStore ? "The store of record could not be opened: " + storeError
                                : error->empty() ? std::string("No update of this sensor is on record.")
                                                 : *error;
        dialog->setRows(rows, text(why));
      });
}

// An empty list changes nothing. The bar is built on the first call and reused after that, so
// later calls only replace the runs it names.
void StoreClient::showCutOffRuns(std::vector<tolvane::StoredRun> runs) {
  if (runs.empty()) return;
  if (m_cutOffBar == nullptr) {
    m_cutOffBar = new CutOffInfoBar(
        &m_barParent, [this](const tolvane::StoredRun& run) { retryCutOffRun(run); },
        [this](const tolvane::StoredRun& run) { showRunReport(run); });
    // Index 0 puts the bar above the sizer's other items, with a 10 px border on every side but
    // the bottom.
    m_barSizer.Insert(0, m_cutOffBar, wxSizerFlags().Expand().Border(wxLEFT | wxRIGHT | wxTOP, 10));
  }
  m_cutOffBar->showRuns(std::move(runs));
  // Without a new layout the sizer would not make room for the bar or its new contents.
  m_barParent.Layout();
}

// Reads the run by its number from the store again, rather than showing the report the bar holds.
void StoreClient::showRunReport(const tolvane::StoredRun& run) {
  auto* dialog = new RecordTableDialog(
      &m_frame, wxString::Format(wxGetTranslation("Report of update run %lld"), static_cast<long long>(run.number)),
      {wxGetTranslation("ID"), wxGetTranslation("Serial number"), wxGetTranslation("Before"),
       wxGetTranslation("After"), wxGetTranslation("Outcome"), wxGetTranslation("Reason")});
  m_recordDialog = dialog;
  dialog->Show();
  auto stored = std::make_shared<std::optional<tolvane::StoredRun>>();
  auto error = std::make_shared<std::string>();
  askStore(
      [stored, error, number = run.number](tolvane::RunStore& store) {
        *stored = store.run(number);
        *error = store.lastError();
      },
      [dialog = wxWeakRef<RecordTableDialog>(dialog), stored, error] {
        if (!dialog) return;
        std::vector<std::vector<wxString>> rows;
        // A store that cannot be read says so, never "no such run".
        if (*stored && error->empty()) {
          for (const auto& entry : (*stored)->report.sensors) {
            rows.push_back({text(entry.id), text(entry.serial), text(entry.firmwareBefore),
                            text(entry.firmwareAfter), text(tolvane::outcomeName(entry.outcome)),
                            text(entry.reason)});
          }
        }
        // With no error, an empty table means the run is not in the store.
        dialog->setRows(rows, error->empty() ? wxGetTranslation("The store of record has no such run.")
                                             : text(*error));
      });
}

// Keeps the run number and its unfinished entries. When the window is not ready for the run's
// firmware file, the ticking waits for a later call of tickPendingRetry.
void StoreClient::retryCutOffRun(const tolvane::StoredRun& run) {
  // Its sensors still held pass to the next run started here, as with
  // tolvane-cli update --retry.
  m_retryOf = run.number;
  m_pendingRetry = tolvane::unfinishedEntries(run.report);
  if (!m_window.readyToRetry(wxString::FromUTF8(run.report.firmwareFile))) {
    return;  // the rows are ticked once they are discovered
  }
  tickPendingRetry();
}

// Does nothing while nothing is pending or a run is under way. Clearing the pending list means
// each retry ticks rows only once.
void StoreClient::tickPendingRetry() {
  if (m_pendingRetry.empty() || m_window.runUnderWay()) return;
  std::vector<std::shared_ptr<SensorData>> records;
  const int rows = m_window.rowCount();
  for (int row = 0; row < rows; ++row) {
    const auto record = m_window.rowAt(row);
    const bool retried = std::any_of(m_pendingRetry.begin(), m_pendingRetry.end(), [&](const auto& entry) {
      return text(entry.id) == record->id() && sameSensor(entry, record->serial());
    });
    if (retried) records.push_back(record);
  }
  m_pendingRetry.clear();
  // The holds are read before canTick is asked, so the rows' hold state is current.
  refreshHolds(records);
  int ticked = 0;
  for (const auto& record : records) {
    if (!m_window.canTick(record)) continue;
    record->setUpdate(true);
    ++ticked;
  }
  // The count covers only the rows canTick allowed, e.g. "Retry of run 12: 3 sensors ticked".
  m_frame.SetStatusText(wxString::Format(
      wxGetTranslation("Retry of run %lld: %d sensors ticked; check them, then apply the updates"),
      static_cast<long long>(m_retryOf), ticked));
  m_window.rowsChanged();
}
