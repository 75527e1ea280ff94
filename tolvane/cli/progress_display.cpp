#include "cli/progress_display.h"

#include <zsdk/log.h>

#include <algorithm>

namespace tolvane::cli {

std::string ProgressDisplay::bar(int percent, int width) {
  const int filled = std::clamp(percent, 0, 100) * width / 100;
  return "[" + std::string(static_cast<std::size_t>(filled), '#') +
         std::string(static_cast<std::size_t>(width - filled), '.') + "]";
}

void ProgressDisplay::line(const std::string& text) {
  endLiveLine();
  std::fprintf(m_out, "%s\n", zsdk::escapeControlCharacters(text).c_str());
  std::fflush(m_out);
}

void ProgressDisplay::progress(const std::string& id, int percent) {
  if (id == m_lastId && percent == m_lastPercent) return;
  if (id != m_lastId) endLiveLine();
  m_lastId = id;
  m_lastPercent = percent;
  const std::string shown = zsdk::escapeControlCharacters(id);
  if (m_live) {
    // "\033[K" clears what a longer earlier text left on the line.
    std::fprintf(m_out, "\r%s %s %3d%%\033[K", shown.c_str(), bar(percent).c_str(), percent);
    m_liveLineOpen = true;
  } else {
    std::fprintf(m_out, "%s: %d%%\n", shown.c_str(), percent);
  }
  std::fflush(m_out);
}

void ProgressDisplay::endLiveLine() {
  if (!m_liveLineOpen) return;
  std::fputc('\n', m_out);
  std::fflush(m_out);
  m_liveLineOpen = false;
}

}  // namespace tolvane::cli
