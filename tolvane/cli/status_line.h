// The live line of a run at the bottom of a terminal: how many sensors are
// done, under way and failed, and the time left. Lines of their own scroll
// above it; it is redrawn from a timer, never more often than its minimum
// interval, and erased before the run's summary.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>

#include "update_run.h"

namespace tolvane::cli {

// From the sensors that ended since the run began, at the pace so far; no
// value before the first one.
std::optional<std::chrono::seconds> timeLeft(std::size_t remaining, std::size_t endedSoFar,
                                             std::chrono::steady_clock::duration elapsed);

// "37 of 200 done, 8 under way, 1 failed, 1 not tried, about 2 min
// left" (not tried only when there are such); `current` goes
// first (one sensor at a time: its ID and percent).
// Under way is what flashes now; the counts are the run model's own.
std::string statusText(const RunCounts& counts, std::optional<std::chrono::seconds> left,
                       const std::string& current = {});

// `text` cut to fit `columns` columns of a terminal, with room for the cursor,
// never inside a UTF-8 character.
std::string fitToWidth(const std::string& text, std::size_t columns);

class StatusLine {
 public:
  using Clock = std::chrono::steady_clock;
  // `out` is a terminal.
  explicit StatusLine(std::FILE* out, Clock::duration minInterval = std::chrono::milliseconds(200))
      : m_out(out), m_minInterval(minInterval) {}
  ~StatusLine() { erase(); }
  StatusLine(const StatusLine&) = delete;
  StatusLine& operator=(const StatusLine&) = delete;

  // Draws `text` unless it is on screen already or the last draw was too recent.
  void show(const std::string& text);
  // Clears the line, so that the next output starts on an empty line.
  void erase();
  // How many times the line was drawn.
  std::size_t draws() const { return m_draws; }

 private:
  std::size_t columns() const;

  std::FILE* m_out;
  Clock::duration m_minInterval;
  bool m_drawn = false;
  std::string m_text;
  Clock::time_point m_lastDraw{};
  std::size_t m_draws = 0;
};

}  // namespace tolvane::cli
