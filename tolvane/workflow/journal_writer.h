// Writes a run's report again on a thread of its own, so a slow disk (each
// write is flushed to it) never holds up the run. Writes that pile up are
// merged: only the latest report is written.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "workflow/run_report.h"

namespace tolvane {

class JournalWriter {
 public:
  explicit JournalWriter(WrittenReport paths);
  // Writes what is still pending, then ends the thread.
  ~JournalWriter();
  JournalWriter(const JournalWriter&) = delete;
  JournalWriter& operator=(const JournalWriter&) = delete;

  void submit(RunReport report);
  // Waits until everything submitted is on disk; the first write error since
  // the last call, if any.
  std::optional<std::string> flush();
  // The first write error not yet taken, without waiting.
  std::optional<std::string> takeError();

 private:
  void work();

  WrittenReport m_paths;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::optional<RunReport> m_pending;
  bool m_writing = false;
  bool m_stopping = false;
  std::optional<std::string> m_error;
  std::thread m_thread;  // last: starts once everything else is set up
};

}  // namespace tolvane
