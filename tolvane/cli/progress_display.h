// Where the command line writes a run's lines: one plain line each, above
// the live status line when there is one.
#pragma once

#include <cstdio>
#include <string>

namespace tolvane::cli {

class StatusLine;

class ProgressDisplay {
 public:
  // `status`, when given, is erased before each line and redrawn by its timer.
  explicit ProgressDisplay(std::FILE* out, StatusLine* status = nullptr) : m_out(out), m_status(status) {}
  ProgressDisplay(const ProgressDisplay&) = delete;
  ProgressDisplay& operator=(const ProgressDisplay&) = delete;

  // A line of its own; one that starts "ERROR: " or "WARNING: " goes to
  // standard error.
  void line(const std::string& text);
  // "id: 40%", once per change of sensor `id`'s progress.
  void progress(const std::string& id, int percent);

 private:
  std::FILE* m_out;
  StatusLine* m_status;
  std::string m_lastId;
  int m_lastPercent = -1;
};

}  // namespace tolvane::cli
