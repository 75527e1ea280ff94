// How the window benchmarks run and report. Their figures are wall times of
// whole runs (a discovery, an update run) and counters such as the longest
// GUI stall, so each benchmark does one iteration per round: --rounds=N runs
// every selected benchmark once per round, in registration order, and a goal
// is judged on the median over the rounds. Goal lines are bench_support.h's,
// so include this from the program's one source file.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "bench_support.h"

namespace window_bench {

class Rounds {
 public:
  // Takes --rounds=N (default `defaultRounds`) and the benchmark library's
  // flags; leaves the rest in argc/argv.
  Rounds(int& argc, char** argv, int defaultRounds) : m_rounds(defaultRounds) {
    const std::string_view path = argv[0];
    m_program = std::string(path.substr(path.find_last_of('/') + 1));
    int kept = 0;
    for (int i = 0; i < argc; ++i) {
      const std::string_view arg = argv[i];
      if (arg.rfind("--rounds=", 0) == 0) {
        m_rounds = std::max(1, std::atoi(argv[i] + 9));
      } else {
        argv[kept++] = argv[i];
      }
    }
    argc = kept;
    benchmark::Initialize(&argc, argv);
    m_badArguments = benchmark::ReportUnrecognizedArguments(argc, argv);
  }

  bool badArguments() const { return m_badArguments; }
  const std::string& program() const { return m_program; }

  // Runs the rounds (a progress line each), then prints every benchmark's
  // median and range, time and counters.
  void run() {
    for (int round = 1; round <= m_rounds; ++round) {
      std::printf("%s: round %d of %d\n", m_program.c_str(), round, m_rounds);
      std::fflush(stdout);
      benchmark::RunSpecifiedBenchmarks(&m_collector);
    }
    benchmark::Shutdown();
    std::printf("%s: %d rounds, median (range)\n", m_program.c_str(), m_rounds);
    for (const auto& name : m_collector.order) {
      const auto error = m_collector.errors.find(name);
      if (error != m_collector.errors.end()) {
        std::printf("  %-40s error: %s\n", name.c_str(), error->second.c_str());
        continue;
      }
      for (const auto& [counter, values] : m_collector.values[name]) {
        std::printf("  %-40s %-24s %10.2f (%.2f to %.2f)\n", name.c_str(), counter.c_str(),
                    bench_support::median(values), *std::min_element(values.begin(), values.end()),
                    *std::max_element(values.begin(), values.end()));
      }
    }
    std::fflush(stdout);
  }

  // The median over the rounds of `counter` ("seconds": the run's wall time)
  // of benchmark `name` must be at most `goal`. A benchmark left out by
  // --benchmark_filter skips its goals.
  void atMost(std::string_view what, const std::string& name, const std::string& counter, double goal,
              const char* pattern) {
    const std::vector<double>* values = find(what, name, counter);
    if (values == nullptr) return;
    const double figure = bench_support::median(*values);
    const bool met = figure <= goal;
    m_missed = m_missed || !met;
    bench_support::printGoalLine(m_program, what, bench_support::format(pattern, figure),
                                 range(*values, pattern), "<= " + bench_support::format(pattern, goal),
                                 met ? "pass" : "FAIL");
  }

  // The same line, reported without a goal.
  void info(std::string_view what, const std::string& name, const std::string& counter,
            const char* pattern) {
    const std::vector<double>* values = find(what, name, counter);
    if (values == nullptr) return;
    bench_support::printGoalLine(m_program, what,
                                 bench_support::format(pattern, bench_support::median(*values)),
                                 range(*values, pattern), "report", "info");
  }

  bool anyError() const { return !m_collector.errors.empty(); }
  // 0 when every goal was met, 1 when a benchmark could not run, 2 when a
  // goal was missed.
  int exitStatus() const { return anyError() ? 1 : m_missed ? 2 : 0; }

 private:
  // Keeps every round's wall time and counters; prints nothing.
  struct Collector : benchmark::BenchmarkReporter {
    bool ReportContext(const Context&) override { return true; }
    void ReportRuns(const std::vector<Run>& runs) override {
      for (const auto& run : runs) {
        if (run.run_type != Run::RT_Iteration) continue;
        const std::string name = run.run_name.function_name;
        if (std::find(order.begin(), order.end(), name) == order.end()) order.push_back(name);
        if (run.error_occurred || run.iterations == 0) {
          errors[name] = run.error_occurred ? run.error_message : "no iterations";
          continue;
        }
        auto& counters = values[name];
        counters["seconds"].push_back(run.real_accumulated_time / static_cast<double>(run.iterations));
        for (const auto& [counter, value] : run.counters) counters[counter].push_back(value.value);
      }
    }
    std::vector<std::string> order;
    std::map<std::string, std::map<std::string, std::vector<double>>> values;
    std::map<std::string, std::string> errors;
  };

  const std::vector<double>* find(std::string_view what, const std::string& name,
                                  const std::string& counter) {
    const auto error = m_collector.errors.find(name);
    if (error != m_collector.errors.end()) {
      bench_support::printGoalLine(m_program, what, "not measured", error->second, "-", "FAIL");
      return nullptr;
    }
    const auto benchmark = m_collector.values.find(name);
    if (benchmark == m_collector.values.end()) return nullptr;
    const auto values = benchmark->second.find(counter);
    return values == benchmark->second.end() || values->second.empty() ? nullptr : &values->second;
  }

  static std::string range(const std::vector<double>& values, const char* pattern) {
    const auto [low, high] = std::minmax_element(values.begin(), values.end());
    return bench_support::format(pattern, *low) + " to " + bench_support::format(pattern, *high);
  }

  std::string m_program;
  int m_rounds;
  bool m_badArguments = false;
  bool m_missed = false;
  Collector m_collector;
};

}  // namespace window_bench
