// Which rows another run holds, as the store of record says: a sensor that
// a running tolvane-cli (or another window) is updating cannot be ticked.
#include <wx/translation.h>

#include <memory>
#include <vector>

#include "main_frame.h"
#include "workflow/store_thread.h"

namespace {

// The id always goes into the key, but the serial goes in only when it is set; the "Not set"
// placeholder is compared in its translated form.
tolvane::SensorKey keyOf(const SensorData& record) {
  tolvane::SensorKey key;
  key.id = record.id().utf8_string();
  const wxString serial = record.serial();
  if (!serial.empty() && serial != wxGetTranslation("Not set")) key.serial = serial.utf8_string();
  return key;
}

// The keys keep the order of the records, so the i-th hold the store returns belongs to the i-th
// record.
std::vector<tolvane::SensorKey> keysOf(const std::vector<std::shared_ptr<SensorData>>& records) {
  std::vector<tolvane::SensorKey> keys;
  keys.reserve(records.size());
  for (const auto& record : records) keys.push_back(keyOf(*record));
  return keys;
}

}  // namespace

void MainFrame::refreshHolds(const std::vector<std::shared_ptr<SensorData>>& records) {
  if (!m_store || records.empty()) return;
  const auto keys = keysOf(records);
  std::vector<std::optional<tolvane::Hold>> held;
  // A local copy is used, so the store's lambda never reads the member.
  const std::int64_t retryOf = m_retryOf;
  m_store->call([&](tolvane::RunStore& store) -> tolvane::StoreThread::Result {
    held = store.holders(keys, retryOf);
    return std::nullopt;
  });
  // The holds are applied pairwise, and the loop stops at the shorter of the two lists.
  for (std::size_t i = 0; i < records.size() && i < held.size(); ++i) records[i]->setHeldBy(held[i]);
}

void MainFrame::refreshHoldsLater() {
  if (!m_store) return;
  // Takes a snapshot of the current rows; a table with no rows, or no store, sends nothing.
  std::vector<std::shared_ptr<SensorData>> records;
  const int rows = sensorTable->GetNumberRows();
  for (int row = 0; row < rows; ++row) {
    if (auto record = sensorTable->GetSensor(row)) records.push_back(std::move(record));
  }
  if (records.empty()) return;
  // Shared between the two callbacks: the store's lambda fills it, and the GUI callback reads it.
  auto held = std::make_shared<std::vector<std::optional<tolvane::Hold>>>();
  m_store->submit(
      [keys = keysOf(records), held, retryOf = m_retryOf](tolvane::RunStore& store) -> tolvane::StoreThread::Result {
        *held = store.holders(keys, retryOf);
        return std::nullopt;
      },
      [link = m_listenerLink, records = std::move(records), held](const tolvane::StoreThread::Result&) {
        // The link is checked under its mutex; a null frame means the window has gone, and the
        // result is dropped.
        std::lock_guard lock(link->mutex);
        if (link->frame == nullptr) return;
        MainFrame* frame = link->frame;
        // CallAfter applies the holds from the window's event loop, then updates the enabled
        // controls so that held rows can't be ticked.
        frame->CallAfter([frame, records, held] {
          for (std::size_t i = 0; i < records.size() && i < held->size(); ++i) {
            records[i]->setHeldBy((*held)[i]);
          }
          frame->updateWidgetsEnabled();
        });
      });
}
