/*
 * Writes a run's plain lines, erasing the status line first, if one is set, so each line scrolls
 * above it. Diagnostics go to standard error, and progress lines are dropped when they repeat the
 * last one.
 */
#include "cli/progress_display.h"

#include "cli/status_line.h"
#include "visible_text.h"

namespace tolvane::cli {

void ProgressDisplay::line(const std::string& text) {
  if (m_status != nullptr) m_status->erase();
  // Standard output carries results; errors and warnings are diagnostics.
  const bool diagnostic = text.starts_with("ERROR: ") || text.starts_with("WARNING: ");
  std::FILE* to = diagnostic ? stderr : m_out;
  // Flushing m_out first keeps earlier lines ahead of the diagnostic when both streams end up on
  // one terminal or file.
  if (to != m_out) std::fflush(m_out);
  std::fprintf(to, "%s\n", visibleText(text).c_str());
  std::fflush(to);
}

void ProgressDisplay::progress(const std::string& id, int percent) {
  // Only the last ID and percent are kept, so alternating between two sensors prints each update
  // again.
  if (id == m_lastId && percent == m_lastPercent) return;
  m_lastId = id;
  m_lastPercent = percent;
  line(id + ": " + std::to_string(percent) + "%");
}

}  // namespace tolvane::cli
