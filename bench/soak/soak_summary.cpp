/*
 * Collects a soak half's counts and memory readings while it runs, then prints them as
 * pipe-separated lines and turns them into an exit status. Updates, faults and extra figures build
 * up through countUpdate, fault and addFigure. Memory growth is judged per round when beginRound
 * and endRound bracket each round, or else from the first-tenth mark to the end. finish comes
 * last: it prints every line, judges the threads that threadsLeft gathered, and returns 0 only if
 * every counted goal passed.
 */
#include "soak_summary.h"

#include <chrono>
#include <cstdio>
#include <thread>
#include <utility>

#include "process_figures.h"

namespace soak {

namespace {

// Beyond this many, faults are still counted but no longer printed, so a half that fails
// everywhere does not flood the output.
constexpr int kFaultLinesShown = 20;
// Memory may grow by at most this fraction: a baseline of 100000 KiB allows up to 105000 KiB at
// the end.
constexpr double kMemoryGrowthAllowed = 0.05;

// The map sorts the names and collapses repeats into a count: {"b", "a", "b"} gives "a", "b" x2,
// each name in quotes.
std::string joined(const std::vector<std::string>& names) {
  std::map<std::string, int> counts;
  for (const auto& name : names) ++counts[name];
  std::string text;
  for (const auto& [name, count] : counts) {
    if (!text.empty()) text += ", ";
    text += "\"" + name + "\"" + (count > 1 ? " x" + std::to_string(count) : "");
  }
  return text;
}

}  // namespace

SoakSummary::SoakSummary(std::string half) : m_half(std::move(half)) {}

void SoakSummary::countUpdate(tolvane::SensorOutcome outcome) {
  ++m_updates;
  ++m_outcomes[outcome];
}

void SoakSummary::fault(const std::string& what) {
  // The 21st fault prints a single notice; from the 22nd on nothing is printed and only m_faults
  // grows.
  if (++m_faults <= kFaultLinesShown) {
    std::printf("soak-%s: FAULT: %s\n", m_half.c_str(), what.c_str());
  } else if (m_faults == kFaultLinesShown + 1) {
    std::printf("soak-%s: further faults are counted, not shown\n", m_half.c_str());
  }
  std::fflush(stdout);
}

void SoakSummary::addFigure(const std::string& what, const std::string& figure, const std::string& goal,
                            std::optional<bool> met) {
  m_figures.push_back({what, figure, goal, met});
}

void SoakSummary::markFirstTenth() {
  m_tenthMarked = true;
  m_tenthKib = peakMemoryKib();
  m_tenthVirtualKib = peakVirtualKib();
}

void SoakSummary::markFirstTenthOf(int updatesWanted) {
  // Fires at most once; with updatesWanted 250 it marks when the 25th update has been counted.
  if (!m_tenthMarked && m_updates * 10 >= updatesWanted) markFirstTenth();
}

void SoakSummary::beginRound() {
  // One failed restart makes the round peaks unmeasurable for the rest of the half, and finish
  // then fails the memory goal.
  if (!restartPeakMemory()) m_roundPeaksMeasurable = false;
}

void SoakSummary::endRound(bool counted) {
  if (!counted) return;
  const auto kib = peakMemoryKib();
  if (!kib) m_roundPeaksMeasurable = false;
  // The first measured round is kept as the baseline; each later counted round overwrites only the
  // last value.
  if (!m_firstRoundKib) m_firstRoundKib = kib;
  m_lastRoundKib = kib;
  const long heap = heapInUseKib();
  if (!m_firstRoundHeapKib) m_firstRoundHeapKib = heap;
  m_lastRoundHeapKib = heap;
}

int SoakSummary::finishUpdates(const ThreadsLeft& threads, int updatesWanted) {
  // finish runs first so every line is printed; a shortfall then adds one more FAIL line and
  // forces status 1 even if finish passed.
  const int status = finish(threads);
  if (m_updates >= updatesWanted) return status;
  std::printf("soak | %s | updates done | %d of %d | all | FAIL\n", m_half.c_str(), m_updates,
              updatesWanted);
  std::fflush(stdout);
  return 1;
}

void SoakSummary::line(const std::string& what, const std::string& figure, const std::string& goal,
                       const char* result) const {
  std::printf("soak | %s | %s | %s | %s | %s\n", m_half.c_str(), what.c_str(), figure.c_str(),
              goal.c_str(), result);
}

int SoakSummary::finish(const ThreadsLeft& threads, const std::string& whyIgnored) {
  bool met = true;
  line("updates done", std::to_string(m_updates), "report", "info");
  for (const auto& [outcome, count] : m_outcomes) {
    line(std::string("  of which ") + tolvane::outcomeName(outcome), std::to_string(count), "report",
         "info");
  }
  met = met && m_faults == 0;
  line("faults (update not ended, outcome or record wrong)", std::to_string(m_faults), "0",
       m_faults == 0 ? "pass" : "FAIL");
  for (const auto& f : m_figures) {
    // Figures without a verdict count as met, so they print as info and never fail the half.
    met = met && f.met.value_or(true);
    line(f.what, f.figure, f.goal, !f.met ? "info" : *f.met ? "pass" : "FAIL");
  }

  const bool noThreads = threads.counted.empty();
  met = met && noThreads;
  line("threads left at the end", std::to_string(threads.counted.size()) +
                                      (noThreads ? "" : " (" + joined(threads.counted) + ")"),
       "0", noThreads ? "pass" : "FAIL");
  if (!threads.ignored.empty()) {
    line("  threads not counted", std::to_string(threads.ignored.size()) + " (" +
                                      joined(threads.ignored) + "): " + whyIgnored,
         "report", "info");
  }

  const auto endKib = peakMemoryKib();
  // The round comparison is used once a round was measured, or when round peaks were tried and
  // could not be taken; otherwise the first-tenth reading is compared with the end.
  if (m_firstRoundKib || !m_roundPeaksMeasurable) {
    // A missing reading or a zero baseline prints "not measured" and fails, so there is never a
    // division by zero.
    const bool measured = m_roundPeaksMeasurable && m_firstRoundKib && m_lastRoundKib && *m_firstRoundKib > 0;
    const double growth = measured ? static_cast<double>(*m_lastRoundKib - *m_firstRoundKib) /
                                         static_cast<double>(*m_firstRoundKib)
                                   : 0.0;
    // With 100000 KiB in the first counted round and 106000 KiB in the last, growth is +6.0 %,
    // above 5 %, so FAIL.
    const bool flat = measured && growth <= kMemoryGrowthAllowed;
    met = met && flat;
    char figure[128];
    if (measured) {
      std::snprintf(figure, sizeof figure, "%ld KiB in the first round counted, %ld KiB in the last (%+.1f %%)",
                    *m_firstRoundKib, *m_lastRoundKib, growth * 100.0);
    } else {
      std::snprintf(figure, sizeof figure, "not measured");
    }
    line("peak memory of a round (VmHWM from the round's start)", figure, "growth <= 5 %",
         flat ? "pass" : "FAIL");
    // Heap in use is only reported and has no effect on the status.
    if (m_firstRoundHeapKib && m_lastRoundHeapKib) {
      std::snprintf(figure, sizeof figure, "%ld KiB after the first round counted, %ld KiB after the last",
                    *m_firstRoundHeapKib, *m_lastRoundHeapKib);
      line("  heap in use at a round's end (mallinfo2)", figure, "report", "info");
    }
  } else if (m_tenthKib && endKib && *m_tenthKib > 0) {
    const double growth = static_cast<double>(*endKib - *m_tenthKib) / static_cast<double>(*m_tenthKib);
    const bool flat = growth <= kMemoryGrowthAllowed;
    met = met && flat;
    char figure[128];
    std::snprintf(figure, sizeof figure, "%ld KiB after the first tenth, %ld KiB at the end (%+.1f %%)",
                  *m_tenthKib, *endKib, growth * 100.0);
    line("peak memory (VmHWM)", figure, "growth <= 5 %", flat ? "pass" : "FAIL");
  } else {
    // With no usable figure at all, for example when markFirstTenth was never called, the goal
    // fails instead of passing unchecked.
    met = false;
    line("peak memory (VmHWM)", "not measured", "growth <= 5 %", "FAIL");
  }
  const auto endVirtualKib = peakVirtualKib();
  if (m_tenthVirtualKib && endVirtualKib) {
    char figure[128];
    std::snprintf(figure, sizeof figure, "%ld KiB after the first tenth, %ld KiB at the end",
                  *m_tenthVirtualKib, *endVirtualKib);
    line("peak address space (VmPeak)", figure, "report", "info");
  }
  // Measured from when this summary was constructed, since m_began is set there.
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - m_began);
  line("wall time", std::to_string(seconds.count()) + " s", "report", "info");
  std::fflush(stdout);
  return met ? 0 : 1;
}

ThreadsLeft threadsLeft(const std::function<bool(const std::string&)>& ignore, int settleMs) {
  // Splits the current threads into counted and ignored; with an empty ignore function every
  // thread is counted.
  const auto sort = [&] {
    ThreadsLeft threads;
    for (auto& name : threadsBeyondMain()) {
      (ignore && ignore(name) ? threads.ignored : threads.counted).push_back(std::move(name));
    }
    return threads;
  };
  // A joined thread may still be listed for a moment while the kernel reaps it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(settleMs);
  auto threads = sort();
  // Only counted threads extend the wait: they are re-polled every 50 ms until gone or settleMs
  // has passed, so about 40 polls at most at the default 2000 ms.
  while (!threads.counted.empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    threads = sort();
  }
  return threads;
}

}  // namespace soak
