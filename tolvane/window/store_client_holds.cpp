// Which rows another run holds, as the store of record says: a sensor that
// a running tolvane-cli (or another window) is updating cannot be ticked,
// and a run that is no longer running may still hold sensors that were
// flashing when it ended; Release lets go of them.
#include <wx/msgdlg.h>
#include <wx/statusbr.h>
#include <wx/translation.h>
#include <zsdk/log.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "store_client.h"
#include "store_thread.h"

namespace {

tolvane::SensorKey keyOf(const SensorData& record) {
  const tolvane::DiscoveredSensor sensor = record.asDiscovered();
  tolvane::SensorKey key{sensor.id, std::nullopt};
  if (!sensor.details.serial.empty()) key.serial = sensor.details.serial;
  return key;
}

std::vector<tolvane::SensorKey> keysOf(const std::vector<std::shared_ptr<SensorData>>& records) {
  std::vector<tolvane::SensorKey> keys;
  keys.reserve(records.size());
  for (const auto& record : records) keys.push_back(keyOf(*record));
  return keys;
}

struct RowHold {
  std::optional<tolvane::Hold> hold;
  bool live = false;
};

// On the store thread: each sensor's holder, and whether that run still runs
// (asked once per run); none, and `error`, when the store cannot be read.
std::vector<RowHold> askHolds(tolvane::RunStore& store, const std::vector<tolvane::SensorKey>& keys,
                              std::int64_t retryOf, std::string& error) {
  std::vector<RowHold> rows;
  std::map<std::int64_t, bool> live;
  auto holders = store.holders(keys, retryOf);
  error = store.lastError();
  if (!error.empty()) return rows;
  for (auto& hold : holders) {
    RowHold row{std::move(hold)};
    if (row.hold && !row.hold->cutOff) {
      auto known = live.find(row.hold->run);
      if (known == live.end()) known = live.emplace(row.hold->run, store.runIsLive(row.hold->run)).first;
      row.live = known->second;
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// The holds could not be read: the rows keep what they showed (the run's
// claim has the last word), and the status bar and the log say why, once
// for as long as the same error lasts.
void sayHoldsUnknown(wxFrame& frame, const std::string& error) {
  const std::string line = "ERROR: which sensors other runs hold is not known: " + error;
  const wxString shown = wxString::FromUTF8(line);
  if (frame.GetStatusBar() != nullptr && frame.GetStatusBar()->GetStatusText() == shown) return;
  zsdk::writeLine(line);
  frame.SetStatusText(shown);
}

// True when a row's hold changed.
bool applyHolds(const std::vector<std::shared_ptr<SensorData>>& records, const std::vector<RowHold>& holds) {
  bool changed = false;
  for (std::size_t i = 0; i < records.size() && i < holds.size(); ++i) {
    const auto& record = *records[i];
    if (record.heldBy() != holds[i].hold || record.heldByLiveRun() != (holds[i].hold && holds[i].live)) {
      changed = true;
    }
    records[i]->setHeldBy(holds[i].hold, holds[i].live);
  }
  return changed;
}

}  // namespace

void StoreClient::refreshHolds(const std::vector<std::shared_ptr<SensorData>>& records) {
  if (!m_store || records.empty()) return;
  const auto keys = keysOf(records);
  std::vector<RowHold> holds;
  std::string error;
  const std::int64_t retryOf = m_retryOf;
  m_store->call([&](tolvane::RunStore& store) -> tolvane::StoreThread::Result {
    holds = askHolds(store, keys, retryOf, error);
    return std::nullopt;
  });
  if (!error.empty()) sayHoldsUnknown(m_frame, error);
  applyHolds(records, holds);
}

void StoreClient::refreshHoldsLater() { refreshHoldsLater(allRows()); }

void StoreClient::refreshHoldsLater(std::vector<std::shared_ptr<SensorData>> records) {
  if (!m_store || records.empty()) return;
  auto holds = std::make_shared<std::vector<RowHold>>();
  auto error = std::make_shared<std::string>();
  auto keys = keysOf(records);
  askStore([keys = std::move(keys), holds, error, retryOf = m_retryOf](
               tolvane::RunStore& store) { *holds = askHolds(store, keys, retryOf, *error); },
           [this, records = std::move(records), holds, error] {
             if (!error->empty()) sayHoldsUnknown(m_frame, *error);
             // Rows and commands change only when a hold did: during a
             // discovery of many sensors these answers come often.
             if (applyHolds(records, *holds)) m_window.rowsChanged();
           });
}

void StoreClient::askHoldsOfNewRows(const std::shared_ptr<SensorData>& record) {
  m_rowsAwaitingHolds.push_back(record);
  if (m_rowsAwaitingHolds.size() > 1) return;
  // One question for the rows that the events queued so far add.
  m_frame.CallAfter([link = m_link] {
    if (StoreClient* client = link->client) client->refreshHoldsLater(std::exchange(client->m_rowsAwaitingHolds, {}));
  });
}

void StoreClient::followHoldsWhileIdle() {
  if (!m_store) return;
  // While another run goes, its holds come and go; the window asks again
  // now and then, but only while it has nothing else to do.
  bool liveHold = false;
  const int rows = m_window.rowCount();
  for (int row = 0; row < rows && !liveHold; ++row) {
    const auto record = m_window.rowAt(row);
    liveHold = record && record->heldByLiveRun();
  }
  const bool follow = liveHold && !m_window.runUnderWay() && !m_window.discoveryUnderWay() && !m_closed;
  if (follow && !m_holdsTimer.IsRunning()) {
    m_holdsTimer.Start(static_cast<int>(m_holdsRefreshInterval.count()));
  } else if (!follow && m_holdsTimer.IsRunning()) {
    m_holdsTimer.Stop();
  }
}

bool StoreClient::canRelease(const std::shared_ptr<SensorData>& record) const {
  return record && record->heldBy() && !record->heldByLiveRun() && !m_window.runUnderWay();
}

void StoreClient::releaseHoldOf(int row) {
  const auto record = m_window.rowAt(row);
  if (!canRelease(record)) return;
  const std::int64_t run = record->heldBy()->run;
  const auto number = static_cast<long long>(run);
  wxMessageDialog confirm(
      &m_frame, wxString::Format(wxGetTranslation("Release sensor %s and the other sensors run %lld holds?"),
                             record->id(), number),
      wxGetTranslation("Release the sensors of a run"), wxOK | wxCANCEL | wxCANCEL_DEFAULT | wxICON_WARNING);
  confirm.SetExtendedMessage(wxString::Format(
      wxGetTranslation("Run %lld is no longer running, but its sensors may still be flashing: releasing "
                       "lets another run flash them at the same time. Release them only once they have "
                       "finished (check their firmware after a new discovery)."),
      number));
  confirm.SetOKCancelLabels(wxGetTranslation("Release"), wxGetTranslation("Cancel"));
  if (confirm.ShowModal() != wxID_OK) return;
  auto released = std::make_shared<int>(0);
  auto error = std::make_shared<std::optional<std::string>>();
  askStore([run, released, error](tolvane::RunStore& store) { *error = store.releaseRun(run, *released); },
           [this, run, released, error] {
             const std::string line =
                 *error ? "ERROR: couldn't release the sensors of run " + std::to_string(run) + ": " + **error
                        : "Released " + std::to_string(*released) + " sensor" + (*released == 1 ? "" : "s") +
                              " held by run " + std::to_string(run);
             zsdk::writeLine(line);
             m_frame.SetStatusText(wxString::FromUTF8(line));
             refreshHoldsLater();
           });
}
