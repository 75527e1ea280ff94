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

inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Runs the selected benchmarks in rounds: each round runs every benchmark
// once, in registration order, so a baseline registered next to its
// measurement shares its moment of machine load. A goal's figure is the
// median over the rounds of the per-round figure, shown with its range.
// Times are CPU time per iteration: on a machine shared with other work they
// do not count the moments the benchmark thread waited for a core.
class Session {
 public:
  // Takes --rounds=N (default 15) and the benchmark library's own flags; a
  // short --benchmark_min_time is the default, rounds give the repetitions.
  Session(int& argc, char** argv) {
    const std::string_view path = argv[0];
    m_program = std::string(path.substr(path.find_last_of('/') + 1));
    bool minTimeGiven = false;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
      const std::string_view arg = argv[i];
      if (arg.rfind("--rounds=", 0) == 0) {
        m_rounds = std::max(1, std::atoi(argv[i] + 9));
        continue;
      }
      if (arg.rfind("--benchmark_min_time", 0) == 0) minTimeGiven = true;
      args.push_back(argv[i]);
    }
    static char minTime[] = "--benchmark_min_time=0.05";
    if (!minTimeGiven) args.push_back(minTime);
    m_args = args;
    m_argc = static_cast<int>(m_args.size());
    benchmark::Initialize(&m_argc, m_args.data());
    m_badArguments = benchmark::ReportUnrecognizedArguments(m_argc, m_args.data());
  }

  bool badArguments() const { return m_badArguments; }

  // Runs the rounds and prints each benchmark's median, range and allocations.
  void run() {
    Collector collector;
    for (int round = 0; round < m_rounds; ++round) benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();
    m_times = std::move(collector.times);
    m_allocations = std::move(collector.allocations);
    m_errors = std::move(collector.errors);
    std::printf("%s: %d rounds, CPU time per iteration (median, range)\n", m_program.c_str(),
                m_rounds);
    for (const auto& name : collector.order) {
      const auto error = m_errors.find(name);
      if (error != m_errors.end()) {
        std::printf("  %-44s error: %s\n", name.c_str(), error->second.c_str());
        continue;
      }
      const auto& t = m_times[name];
      std::printf("  %-44s %12.1f ns  %12.1f-%.1f  allocs/iter %.3f\n", name.c_str(), median(t),
                  *std::min_element(t.begin(), t.end()), *std::max_element(t.begin(), t.end()),
                  m_allocations[name]);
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
    perRound(what, measured, baselines, [](double m, double b) { return m / b; }, "%.2fx",
             "<= " + format("%.2fx", goal), [goal](double r) { return r <= goal; });
  }

  // measured / baseline, round by round; reported, no goal.
  void reportRatio(std::string_view what, const std::string& measured, const std::string& baseline) {
    perRound(what, measured, {baseline}, [](double m, double b) { return m / b; }, "%.2fx",
             "report", nullptr);
  }

  // measured - baseline in ns, round by round; reported, no goal.
  void difference(std::string_view what, const std::string& measured, const std::string& baseline) {
    perRound(what, measured, {baseline}, [](double m, double b) { return m - b; }, "%.0f ns",
             "report", nullptr);
  }

  // No heap allocation per iteration of `name` (the most seen in any round),
  // or none beyond those of `baseline` when one is named.
  void noAllocations(std::string_view what, const std::string& name,
                     const std::string& baseline = {}) {
    if (!present(what, {name}) || (!baseline.empty() && !present(what, {baseline}))) return;
    const double allocations =
        m_allocations[name] - (baseline.empty() ? 0.0 : m_allocations[baseline]);
    const bool met = allocations <= 0;
    printGoalLine(m_program, what, format("%.3f", allocations), "-", "0", met ? "pass" : "FAIL");
    m_failed = m_failed || !met;
  }

  // 0 when every goal was met, 2 when one was missed.
  int exitStatus() const { return m_failed ? 2 : 0; }

 private:
  // Keeps every round's CPU time per iteration; prints nothing.
  struct Collector : benchmark::BenchmarkReporter {
    bool ReportContext(const Context&) override { return true; }
    void ReportRuns(const std::vector<Run>& runs) override {
      for (const auto& run : runs) {
        if (run.run_type != Run::RT_Iteration) continue;
        const std::string name = run.benchmark_name();
        if (std::find(order.begin(), order.end(), name) == order.end()) order.push_back(name);
        if (run.error_occurred || run.iterations == 0) {
          errors[name] = run.error_occurred ? run.error_message : "no iterations";
          continue;
        }
        const double toNs = benchmark::GetTimeUnitMultiplier(benchmark::kNanosecond) /
                            benchmark::GetTimeUnitMultiplier(run.time_unit);
        times[name].push_back(run.GetAdjustedCPUTime() * toNs);
        const auto it = run.counters.find(kAllocationCounter);
        if (it != run.counters.end()) {
          allocations[name] = std::max(allocations[name], static_cast<double>(it->second.value));
        }
      }
    }
    std::vector<std::string> order;
    std::map<std::string, std::vector<double>> times;
    std::map<std::string, double> allocations;
    std::map<std::string, std::string> errors;
  };

  // False, with a FAIL line when one of them failed, when a goal cannot be
  // judged; a benchmark left out by --benchmark_filter skips its goals.
  bool present(std::string_view what, const std::vector<std::string>& names) {
    for (const auto& name : names) {
      const auto error = m_errors.find(name);
      if (error != m_errors.end()) {
        printGoalLine(m_program, what, "not measured", error->second, "-", "FAIL");
        m_failed = true;
        return false;
      }
      if (m_times[name].empty()) return false;
    }
    return true;
  }

  void perRound(std::string_view what, const std::string& measured,
                const std::vector<std::string>& baselines,
                const std::function<double(double, double)>& figureOf, const char* pattern,
                const std::string& goal, const std::function<bool(double)>& met) {
    std::vector<std::string> names = baselines;
    names.push_back(measured);
    if (!present(what, names)) return;
    std::size_t rounds = m_times[measured].size();
    for (const auto& name : baselines) rounds = std::min(rounds, m_times[name].size());
    std::vector<double> figures;
    for (std::size_t i = 0; i < rounds; ++i) {
      double fastest = m_times[baselines.front()][i];
      for (const auto& name : baselines) fastest = std::min(fastest, m_times[name][i]);
      figures.push_back(figureOf(m_times[measured][i], fastest));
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
  int m_argc = 0;
  bool m_badArguments = false;
  bool m_failed = false;
  std::map<std::string, std::vector<double>> m_times;
  std::map<std::string, double> m_allocations;
  std::map<std::string, std::string> m_errors;
};

}  // namespace bench_support
