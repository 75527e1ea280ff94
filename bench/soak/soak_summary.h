// The figures a soak half prints and the goals it is judged on. Each figure
// is one line:
//   soak | <half> | <what> | <figure> | <goal> | <pass, FAIL or info>
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "run_report.h"

namespace soak {

struct ThreadsLeft {
  std::vector<std::string> counted;
  std::vector<std::string> ignored;  // a library's own, by name
};

// The threads beyond the main one, once those still ending have had up to
// `settleMs` to go; `ignore` picks those that are not ours to count.
ThreadsLeft threadsLeft(const std::function<bool(const std::string&)>& ignore = {},
                        int settleMs = 2000);

class SoakSummary {
 public:
  explicit SoakSummary(std::string half);

  // One sensor update has ended with `outcome`.
  void countUpdate(tolvane::SensorOutcome outcome);
  int updatesDone() const { return m_updates; }
  // Something went wrong that is no crash: an update that never ended, an
  // outcome the knobs do not allow, a lost record. Written at once (the
  // first few) and counted.
  void fault(const std::string& what);
  int faults() const { return m_faults; }

  // A figure of the half's own, printed by finish after the faults; `met`
  // empty: for information only, else a goal that counts.
  void addFigure(const std::string& what, const std::string& figure, const std::string& goal,
                 std::optional<bool> met = std::nullopt);

  // Peak memory now, as the figure after the first tenth of the work.
  void markFirstTenth();
  // markFirstTenth, once, when the updates done first reach a tenth of
  // `updatesWanted`.
  void markFirstTenthOf(int updatesWanted);

  // Instead of the first tenth against the end: the peak of each round on
  // its own (see restartPeakMemory), the last round's against the first
  // counted one's. For a half whose rounds start their threads, stores and
  // fleets anew. A round not `counted` is still measured for its own line.
  void beginRound();
  void endRound(bool counted = true);

  // Prints every figure; threads that `threads` ignores are named, with
  // `whyIgnored`, but not counted. 0 when every goal was met, else 1.
  int finish(const ThreadsLeft& threads, const std::string& whyIgnored = {});
  // finish, and a failure too when fewer than `updatesWanted` updates were
  // done (a round ended early on a fault).
  int finishUpdates(const ThreadsLeft& threads, int updatesWanted);

 private:
  void line(const std::string& what, const std::string& figure, const std::string& goal,
            const char* result) const;

  std::string m_half;
  int m_updates = 0;
  int m_faults = 0;
  std::map<tolvane::SensorOutcome, int> m_outcomes;
  struct Figure {
    std::string what, figure, goal;
    std::optional<bool> met;
  };
  std::vector<Figure> m_figures;
  bool m_tenthMarked = false;
  std::optional<long> m_tenthKib;
  std::optional<long> m_tenthVirtualKib;
  bool m_roundPeaksMeasurable = true;
  std::optional<long> m_firstRoundKib;
  std::optional<long> m_lastRoundKib;
  std::optional<long> m_firstRoundHeapKib;  // in use at the end of the round
  std::optional<long> m_lastRoundHeapKib;
  std::chrono::steady_clock::time_point m_began = std::chrono::steady_clock::now();
};

}  // namespace soak
