// Asking the store of record from the GUI thread without waiting for it.
#include "store_client.h"

#include "cut_off_info_bar.h"
#include "store_thread.h"

StoreClient::StoreClient(wxFrame& frame, wxWindow& barParent, wxSizer& barSizer, Window& window,
                         std::shared_ptr<tolvane::StoreThread> store, std::string openError)
    : m_frame(frame),
      m_barParent(barParent),
      m_barSizer(barSizer),
      m_window(window),
      m_store(std::move(store)),
      m_openError(std::move(openError)) {
  m_holdsTimer.Bind(wxEVT_TIMER, [this](wxTimerEvent&) { refreshHoldsLater(); });
  m_link->client = this;
}

StoreClient::~StoreClient() { close(); }

void StoreClient::close() {
  m_closed = true;
  m_holdsTimer.Stop();
  std::lock_guard lock(m_link->mutex);
  m_link->client = nullptr;
}

void StoreClient::askStore(std::function<void(tolvane::RunStore&)> job, std::function<void()> onGuiThread) {
  if (!m_store) {
    onGuiThread();
    return;
  }
  // The answer's callback holds window objects (weak references, texts)
  // that only the GUI thread may copy or destroy: it stays here, and the
  // store thread passes on its ticket alone.
  const std::uint64_t ticket = ++m_lastStoreTicket;
  m_storeAnswers.emplace(ticket, std::move(onGuiThread));
  m_store->submit(
      [job = std::move(job)](tolvane::RunStore& store) -> tolvane::StoreThread::Result {
        job(store);
        return std::nullopt;
      },
      [link = m_link, ticket](const tolvane::StoreThread::Result&) {
        // Held while posting, so the part (and its frame) cannot go away in
        // between; the part may still go before the call runs.
        std::lock_guard lock(link->mutex);
        if (StoreClient* client = link->client) {
          client->m_frame.CallAfter([link, ticket] {
            if (StoreClient* alive = link->client) alive->answerFromStore(ticket);
          });
        }
      });
}

void StoreClient::answerFromStore(std::uint64_t ticket) {
  const auto it = m_storeAnswers.find(ticket);
  if (it == m_storeAnswers.end()) return;
  const std::function<void()> answer = std::move(it->second);
  m_storeAnswers.erase(it);
  answer();
}

std::vector<std::shared_ptr<SensorData>> StoreClient::allRows() const {
  std::vector<std::shared_ptr<SensorData>> records;
  const int rows = m_window.rowCount();
  for (int row = 0; row < rows; ++row) {
    if (auto record = m_window.rowAt(row)) records.push_back(std::move(record));
  }
  return records;
}
