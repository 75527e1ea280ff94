// What the command line shows while a run goes on: on a terminal one live
// line per sensor with a bar; elsewhere one plain line per change.
#pragma once

#include <cstdio>
#include <string>

namespace tolvane::cli {

class ProgressDisplay {
 public:
  ProgressDisplay(std::FILE* out, bool live) : m_out(out), m_live(live) {}
  ~ProgressDisplay() { endLiveLine(); }
  ProgressDisplay(const ProgressDisplay&) = delete;
  ProgressDisplay& operator=(const ProgressDisplay&) = delete;

  // A line of its own (ends the live line first).
  void line(const std::string& text);
  // The progress of sensor `id`; shown only when it changed.
  void progress(const std::string& id, int percent);

  static std::string bar(int percent, int width = 30);

 private:
  void endLiveLine();

  std::FILE* m_out;
  bool m_live;
  bool m_liveLineOpen = false;
  std::string m_lastId;
  int m_lastPercent = -1;
};

}  // namespace tolvane::cli
