#include "cli/progress_display.h"

#include <zsdk/log.h>

#include "cli/status_line.h"

namespace tolvane::cli {

void ProgressDisplay::line(const std::string& text) {
  if (m_status != nullptr) m_status->erase();
  std::fprintf(m_out, "%s\n", zsdk::escapeControlCharacters(text).c_str());
  std::fflush(m_out);
}

void ProgressDisplay::progress(const std::string& id, int percent) {
  if (id == m_lastId && percent == m_lastPercent) return;
  m_lastId = id;
  m_lastPercent = percent;
  line(id + ": " + std::to_string(percent) + "%");
}

}  // namespace tolvane::cli
