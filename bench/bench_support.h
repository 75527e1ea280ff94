// Shared by the benchmark programs: a count of every heap allocation of the
// process, and a session that runs the benchmarks in rounds and checks goals.
// Include it from the one source file of a benchmark program: it replaces the
// global operator new.
//
// Every goal is printed as one line that scripts/bench.sh collects:
//   goal | <program> | <what> | <figure> | <spread> | <goal> | <pass, FAIL or info>
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bench_support {
inline std::atomic<long long> g_allocations{0};
}  // namespace bench_support

// Out of line: inlined into their callers, GCC matches the malloc and free
// inside them against each other and warns of a mismatch that is not there.
[[gnu::noinline]] void* operator new(std::size_t size) {
  bench_support::g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace bench_support {

inline constexpr char kAllocationCounter[] = "allocs_per_iter";

// Sets the allocation counter to the allocations made since `before`, per iteration.
inline void setAllocationCounter(benchmark::State& state, long long before) {
  state.counters[kAllocationCounter] = benchmark::Counter(
      static_cast<double>(g_allocations.load() - before), benchmark::Counter::kAvgIterations);
}

inline void printGoalLine(std::string_view program, std::string_view what, std::string_view figure,
                          std::string_view spread, std::string_view goal,
                          std::string_view result) {
  std::printf("goal | %.*s | %.*s | %.*s | %.*s | %.*s | %.*s\n", static_cast<int>(program.size()),
              program.data(), static_cast<int>(what.size()), what.data(),
              static_cast<int>(figure.size()), figure.data(), static_cast<int>(spread.size()),
              spread.data(), static_cast<int>(goal.size()), goal.data(),
              static_cast<int>(result.size()), result.data());
  std::fflush(stdout);
}

inline std::string format(const char* pattern, double value) {
  char text[64];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

// A time in ns, in the unit that reads best.
inline std::string duration(double ns) {
  if (ns < 1e4) return format("%.1f ns", ns);
  if (ns < 1e7) return format("%.1f us", ns / 1e3);
  return format("%.1f ms", ns / 1e6);
}

inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Runs the selected benchmarks in rounds: each round runs every benchmark
// once, in registration order, so a baseline registered next to its
// measurement shares its moment of machine load. A goal's figure is the
// median over the rounds of the per-round figure, shown with its range.
// Times are CPU time per iteration, so that on a machine shared with other
// work the moments the benchmark thread waited for a core do not count;
// a benchmark that asks for real or manual time gets that instead.
class Session {
 public:
  // Takes --rounds=N (default 15) and the benchmark library's own flags; a
  // short --benchmark_min_time is the default, rounds give the repetitions.
  Session(int& argc, char** argv) {
    const std::string_view path = argv[0];
    m_program = std::string(path.substr(path.find_last_of('/') + 1));
    bool minTimeGiven = false;
    for (int i = 0; i < argc; ++i) {
      const std::string_view arg = argv[i];
      if (arg.rfind("--rounds=", 0) == 0) {
        m_rounds = std::max(1, std::atoi(argv[i] + 9));
        continue;
      }
      if (arg.rfind("--benchmark_min_time", 0) == 0) minTimeGiven = true;
      m_args.push_back(argv[i]);
    }
    static char minTime[] = "--benchmark_min_time=0.05";
    if (!minTimeGiven) m_args.push_back(minTime);
    int count = static_cast<int>(m_args.size());
    benchmark::Initialize(&count, m_args.data());
    m_badArguments = benchmark::ReportUnrecognizedArguments(count, m_args.data());
  }

  bool badArguments() const { return m_badArguments; }
  const std::string& program() const { return m_program; }

  // Runs the rounds and prints each benchmark's median, range and allocations.
  void run() { run({}); }

  // The same, with `registerRound(round)` registering the benchmarks afresh
  // before each round, so that a program can change their order from round
  // to round.
  void run(const std::function<void(int)>& registerRound) {
    Collector collector;
    for (int round = 0; round < m_rounds; ++round) {
      if (registerRound) {
        benchmark::ClearRegisteredBenchmarks();
        registerRound(round);
      }
      benchmark::RunSpecifiedBenchmarks(&collector);
    }
    benchmark::Shutdown();
    m_results = std::move(collector.results);
    std::printf("%s: %d rounds, time per iteration (median, range)\n", m_program.c_str(), m_rounds);
    for (const auto& name : collector.order) {
      const Result& r = m_results[name];
      if (!r.error.empty()) {
        std::printf("  %-44s error: %s\n", name.c_str(), r.error.c_str());
        continue;
      }
      std::printf("  %-44s %12s  (%s to %s)  allocs/iter %.3f\n", name.c_str(),
                  duration(median(r.times)).c_str(),
                  duration(*std::min_element(r.times.begin(), r.times.end())).c_str(),
                  duration(*std::max_element(r.times.begin(), r.times.end())).c_str(),
                  mostAllocations(r));
    }
  }

  // measured / baseline <= goal, round by round.
  void ratio(std::string_view what, const std::string& measured, const std::string& baseline,
             double goal) {
    ratio(what, measured, std::vector<std::string>{baseline}, goal);
  }

  // measured / the fastest of `baselines` in the round <= goal, round by round.
  void ratio(std::string_view what, const std::string& measured,
             const std::vector<std::string>& baselines, double goal) {
    perRound(what, measured, baselines, {}, [](double m, double b) { return m / b; }, "%.2fx",
             "<= " + format("%.2fx", goal), [goal](double r) { return r <= goal; });
  }

  // The median time of `name` <= goalNs.
  void under(std::string_view what, const std::string& name, double goalNs) {
    if (!present(what, {name})) return;
    const auto& times = m_results[name].times;
    const double figure = median(times);
    const std::string range = duration(*std::min_element(times.begin(), times.end())) + " to " +
                              duration(*std::max_element(times.begin(), times.end()));
    const bool met = figure <= goalNs;
    printGoalLine(m_program, what, duration(figure), range, "<= " + duration(goalNs),
                  met ? "pass" : "FAIL");
    m_failed = m_failed || !met;
  }

  // The same for a counter the benchmarks set (an average per iteration).
  void counterRatio(std::string_view what, const std::string& measured,
                    const std::string& baseline, const std::string& counter, double goal) {
    perRound(what, measured, {baseline}, counter, [](double m, double b) { return m / b; },
             "%.2fx", "<= " + format("%.2fx", goal), [goal](double r) { return r <= goal; });
  }

  // measured / baseline, round by round; reported, no goal.
  void reportRatio(std::string_view what, const std::string& measured, const std::string& baseline) {
    perRound(what, measured, {baseline}, {}, [](double m, double b) { return m / b; }, "%.2fx",
             "report", nullptr);
  }

  // measured - baseline in ns, round by round; reported, no goal.
  void difference(std::string_view what, const std::string& measured, const std::string& baseline) {
    perRound(what, measured, {baseline}, {}, [](double m, double b) { return m - b; }, "%.0f ns",
             "report", nullptr);
  }

  // measured - the fastest baseline <= goalNs, round by round: what a step
  // adds to work that is done anyway (shown in ms).
  void addsUnder(std::string_view what, const std::string& measured,
                 const std::vector<std::string>& baselines, double goalNs) {
    perRound(what, measured, baselines, {}, [](double m, double b) { return (m - b) / 1e6; },
             "%.1f ms", "<= " + duration(goalNs), [goalNs](double ms) { return ms * 1e6 <= goalNs; });
  }

  // No heap allocation per iteration of `name` (the most seen in any round),
  // or none beyond those of `baseline` when one is named.
  void noAllocations(std::string_view what, const std::string& name,
                     const std::string& baseline = {}) {
    if (!present(what, {name}) || (!baseline.empty() && !present(what, {baseline}))) return;
    const double allocations = mostAllocations(m_results[name]) -
                               (baseline.empty() ? 0.0 : mostAllocations(m_results[baseline]));
    const bool met = allocations <= 0;
    printGoalLine(m_program, what, format("%.3f", allocations), "-", "0", met ? "pass" : "FAIL");
    m_failed = m_failed || !met;
  }

  // 0 when every goal was met, 2 when one was missed.
  int exitStatus() const { return m_failed ? 2 : 0; }

 private:
  struct Result {
    std::vector<double> times;  // ns per iteration, one per round
    std::map<std::string, std::vector<double>> counters;
    std::string error;
  };

  // Keeps every round's figures; prints nothing. Benchmarks are known by
  // their name and arguments, without the run settings the library appends.
  struct Collector : benchmark::BenchmarkReporter {
    bool ReportContext(const Context&) override { return true; }
    void ReportRuns(const std::vector<Run>& runs) override {
      for (const auto& run : runs) {
        if (run.run_type != Run::RT_Iteration) continue;
        std::string name = run.run_name.function_name;
        if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
        if (std::find(order.begin(), order.end(), name) == order.end()) order.push_back(name);
        Result& result = results[name];
        if (run.error_occurred || run.iterations == 0) {
          result.error = run.error_occurred ? run.error_message : "no iterations";
          continue;
        }
        const double toNs = benchmark::GetTimeUnitMultiplier(benchmark::kNanosecond) /
                            benchmark::GetTimeUnitMultiplier(run.time_unit);
        const bool wallClock = !run.run_name.time_type.empty();
        result.times.push_back(
            (wallClock ? run.GetAdjustedRealTime() : run.GetAdjustedCPUTime()) * toNs);
        for (const auto& [counter, value] : run.counters) {
          result.counters[counter].push_back(static_cast<double>(value.value));
        }
      }
    }
    std::vector<std::string> order;
    std::map<std::string, Result> results;
  };

  static double mostAllocations(const Result& result) {
    const auto it = result.counters.find(kAllocationCounter);
    if (it == result.counters.end() || it->second.empty()) return 0;
    return *std::max_element(it->second.begin(), it->second.end());
  }

  // False, with a FAIL line when one of them failed, when a goal cannot be
  // judged; a benchmark left out by --benchmark_filter skips its goals.
  bool present(std::string_view what, const std::vector<std::string>& names) {
    for (const auto& name : names) {
      const auto it = m_results.find(name);
      if (it != m_results.end() && !it->second.error.empty()) {
        printGoalLine(m_program, what, "not measured", it->second.error, "-", "FAIL");
        m_failed = true;
        return false;
      }
      if (it == m_results.end() || it->second.times.empty()) return false;
    }
    return true;
  }

  // The figure of each round, from the times or from `counter`.
  void perRound(std::string_view what, const std::string& measured,
                const std::vector<std::string>& baselines, const std::string& counter,
                const std::function<double(double, double)>& figureOf, const char* pattern,
                const std::string& goal, const std::function<bool(double)>& met) {
    std::vector<std::string> names = baselines;
    names.push_back(measured);
    if (!present(what, names)) return;
    const auto series = [&](const std::string& name) -> const std::vector<double>& {
      static const std::vector<double> none;
      const Result& r = m_results[name];
      if (counter.empty()) return r.times;
      const auto it = r.counters.find(counter);
      return it != r.counters.end() ? it->second : none;
    };
    std::size_t rounds = series(measured).size();
    for (const auto& name : baselines) rounds = std::min(rounds, series(name).size());
    if (rounds == 0) {
      printGoalLine(m_program, what, "not measured", "no " + counter, "-", "FAIL");
      m_failed = true;
      return;
    }
    std::vector<double> figures;
    for (std::size_t i = 0; i < rounds; ++i) {
      double fastest = series(baselines.front())[i];
      for (const auto& name : baselines) fastest = std::min(fastest, series(name)[i]);
      figures.push_back(figureOf(series(measured)[i], fastest));
    }
    const double figure = median(figures);
    const auto [low, high] = std::minmax_element(figures.begin(), figures.end());
    const std::string range = format(pattern, *low) + " to " + format(pattern, *high);
    const char* result = "info";
    if (met) {
      const bool ok = met(figure);
      result = ok ? "pass" : "FAIL";
      m_failed = m_failed || !ok;
    }
    printGoalLine(m_program, what, format(pattern, figure), range, goal, result);
  }

  std::string m_program;
  int m_rounds = 15;
  std::vector<char*> m_args;
  bool m_badArguments = false;
  bool m_failed = false;
  std::map<std::string, Result> m_results;
};

}  // namespace bench_support
