/*
 * One worker thread writes reports taken from m_pending; each write runs with the mutex released,
 * so a submit during a write replaces the pending report. The destructor drains any pending report
 * before joining.
 */
#include "workflow/journal_writer.h"

#include <utility>

namespace tolvane {

JournalWriter::JournalWriter(WrittenReport paths)
    : m_paths(std::move(paths)), m_thread([this] { work(); }) {}

JournalWriter::~JournalWriter() {
  {
    std::lock_guard lock(m_mutex);
    m_stopping = true;
  }
  m_changed.notify_all();
  m_thread.join();
}

void JournalWriter::submit(RunReport report) {
  {
    std::lock_guard lock(m_mutex);
    m_pending = std::move(report);
  }
  m_changed.notify_all();
}

std::optional<std::string> JournalWriter::flush() {
  std::unique_lock lock(m_mutex);
  // Waits for both: a taken report is no longer pending but may still be writing.
  m_changed.wait(lock, [&] { return !m_pending && !m_writing; });
  return std::exchange(m_error, std::nullopt);
}

std::optional<std::string> JournalWriter::takeError() {
  std::lock_guard lock(m_mutex);
  return std::exchange(m_error, std::nullopt);
}

void JournalWriter::work() {
  std::unique_lock lock(m_mutex);
  for (;;) {
    m_changed.wait(lock, [&] { return m_pending || m_stopping; });
    // Returns only once nothing is pending, so a report submitted before stopping is still
    // written.
    if (!m_pending) return;
    RunReport report = std::move(*m_pending);
    m_pending.reset();
    m_writing = true;
    lock.unlock();
    auto failed = rewriteRunReport(report, m_paths);
    lock.lock();
    m_writing = false;
    if (failed && !m_error) m_error = std::move(failed);
    m_changed.notify_all();
  }
}

}  // namespace tolvane
