// Update runs in the real main window under a (virtual) display, against
// simulated G2 sensors; goals on the median of the rounds:
//   30 sensors that each complete at their first progress report (2 s after
//   their start): the process's CPU time per sensor (every thread, the
//   simulator's included) beyond what the same window uses idle over as
//   long (its baseline, measured in the same round) under 20 ms; the wall
//   time beyond those 30 poll intervals is shown too, but a loaded machine
//   inflates it;
//   5 sensors that refuse every start (3 attempts each, 1 s apart): the
//   longest gap between two turns of the GUI event loop, under 50 ms.
//
// Usage: bench_update_run [--rounds=N] [benchmark flags]   (3 rounds unless told)
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "whole_window_run.h"
#include "window_bench.h"
#include "window_bench_report.h"
#include "update_rules.h"

namespace {

using namespace std::chrono_literals;
using window_bench::BenchFrame;
using window_bench::WholeRunTimes;
using window_bench::WindowBenchSession;
using window_bench::timeWholeRun;

constexpr int kCompletingSensors = 30;
constexpr int kRefusingSensors = 5;
constexpr double kGoalOverheadMs = 20.0;
constexpr double kGoalGapMs = 50.0;
const char* const kCompleting = "BM_UpdateRun30_CompleteAtFirstReport";
const char* const kRefusing = "BM_UpdateRun5_EveryStartRefused";

std::string fleet(int count, const std::string& update) {
  std::string json = R"({ "sensors": [)";
  for (int i = 0; i < count; ++i) {
    json += (i == 0 ? "" : ",") + std::string(R"({ "sensorType": 305, "update": )") + update + " }";
  }
  return json + "] }";
}

// Discovers `scenario`'s sensors, opens a .bin file, ticks every row, then
// times Apply updates to the end of the run. Empty `failure` on success.
WholeRunTimes timeUpdateRun(const WindowBenchSession& session, const std::string& scenario,
                            SensorData::Status expectedEnd, std::string& failure) {
  // A new file each time: the simulator keeps the refused-start count of a
  // scenario it has seen before.
  static int runNumber = 0;
  session.useScenario("run-" + std::to_string(++runNumber), scenario);
  return timeWholeRun(session, session.openFrame(), expectedEnd, 30s, failure);
}

void completingRun(benchmark::State& state, const WindowBenchSession& session) {
  static std::string failure;  // outlives the run that reports it
  const std::string scenario = fleet(kCompletingSensors, R"({ "progressSequence": [100], "rebootMs": 0 })");
  for (auto _ : state) {
    const WholeRunTimes run = timeUpdateRun(session, scenario, SensorData::UPDATE_COMPLETED_AND_REBOOTED, failure);
    if (!failure.empty()) {
      state.SkipWithError(failure.c_str());
      break;
    }
    BenchFrame* idle = session.openFrame();
    const double idlePerSecond = window_bench::idleCpuPerSecond(idle, 10s);
    WindowBenchSession::closeFrame(idle);
    const double pollSeconds = kCompletingSensors * tolvane::UPDATE_POLL_INTERVAL_SEC;
    state.SetIterationTime(run.seconds);
    state.counters["overhead_ms_per_sensor"] = (run.seconds - pollSeconds) * 1000.0 / kCompletingSensors;
    state.counters["cpu_ms_per_sensor"] = (run.cpuSeconds - idlePerSecond * run.seconds) * 1000.0 / kCompletingSensors;
    state.counters["idle_cpu_ms_per_s"] = idlePerSecond * 1000.0;
    state.counters["longest_gap_ms"] = run.longestGapMs;
  }
}

void refusingRun(benchmark::State& state, const WindowBenchSession& session) {
  static std::string failure;
  const std::string scenario = fleet(kRefusingSensors, R"({ "refuseStarts": 3 })");
  for (auto _ : state) {
    const WholeRunTimes run = timeUpdateRun(session, scenario, SensorData::UPDATE_FAILED, failure);
    if (!failure.empty()) {
      state.SkipWithError(failure.c_str());
      break;
    }
    state.SetIterationTime(run.seconds);
    state.counters["longest_gap_ms"] = run.longestGapMs;
    state.counters["longest_gap_cpu_ms"] = run.longestGapCpuMs;
  }
}

}  // namespace

int main(int argc, char** argv) {
  window_bench::Rounds rounds(argc, argv, 3);
  if (rounds.badArguments()) return 1;
  WindowBenchSession session(argc, argv);
  if (!session.error().empty()) {
    bench_support::printGoalLine(rounds.program(), "update runs", "not measured", session.error(),
                                 "-", "FAIL");
    return 1;
  }
  benchmark::RegisterBenchmark(kCompleting, completingRun, std::cref(session))
      ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
  benchmark::RegisterBenchmark(kRefusing, refusingRun, std::cref(session))
      ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
  rounds.run();

  rounds.atMost("update run of 30 sensors, CPU time per sensor", kCompleting, "cpu_ms_per_sensor",
                kGoalOverheadMs, "%.2f ms");
  rounds.info("the same window idle, CPU time a second (the baseline taken off)", kCompleting, "idle_cpu_ms_per_s",
              "%.1f ms");
  rounds.info("update run of 30 sensors, wall time beyond 30 poll intervals, per sensor", kCompleting,
              "overhead_ms_per_sensor", "%.2f ms");
  rounds.info("update run of 30 sensors, longest GUI stall", kCompleting, "longest_gap_ms",
              "%.1f ms");
  rounds.atMost("update run with every start refused, longest GUI stall", kRefusing,
                "longest_gap_ms", kGoalGapMs, "%.1f ms");
  rounds.info("update run with every start refused, GUI thread CPU within that stall", kRefusing,
              "longest_gap_cpu_ms", "%.1f ms");
  if (rounds.anyError()) {
    session.keepHome();
    std::printf("%s: the window's lines are in %s\n", rounds.program().c_str(),
                session.linesFile().c_str());
  }
  return rounds.exitStatus();
}
