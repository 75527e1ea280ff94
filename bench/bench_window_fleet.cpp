// A window run of a fleet, several sensors at once, in the real main window
// under a (virtual) display against simulated G2 sensors; goals on the median
// of the rounds:
//   200 sensors at 10 at once: the run's wall time over the ideal (20 waves
//   of one sensor's time alone, measured in the same round), at most 1.10;
//   the longest gap between two turns of the GUI event loop during that
//   run, under 50 ms.
//
// Usage: bench_window_fleet [--rounds=N] [benchmark flags]   (3 rounds unless told)
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "whole_window_run.h"
#include "window_bench.h"
#include "window_bench_report.h"

namespace {

using namespace std::chrono_literals;
using window_bench::BenchFrame;
using window_bench::WholeRunTimes;
using window_bench::WindowBenchSession;
using window_bench::timeWholeRun;

constexpr int kFleet = 200;
constexpr int kAtOnce = 10;
constexpr double kGoalRatio = 1.10;
constexpr double kGoalGapMs = 50.0;
const char* const kAlone = "BM_WindowRun1_Alone";
const char* const kFleetRun = "BM_WindowRun200_TenAtOnce";

// The run settings opened up for the benchmark.
class FleetFrame : public BenchFrame {
 public:
  using BenchFrame::BenchFrame;
};

std::string fleet(int count) {
  std::string json = R"({ "sensors": [)";
  for (int i = 0; i < count; ++i) {
    json += (i == 0 ? "" : ",") +
            std::string(R"({ "sensorType": 305, "update": { "progressSequence": [50, 100], "rebootMs": 0 } })");
  }
  return json + "] }";
}

WholeRunTimes timeRun(const WindowBenchSession& session, int sensors, int atOnce, std::string& failure) {
  static int runNumber = 0;
  session.useScenario("fleet-" + std::to_string(++runNumber), fleet(sensors));
  auto* frame = session.openFrame<FleetFrame>();
  frame->windowRun().settings() = tolvane::RunSettings{atOnce, 0, 0, ""};
  return timeWholeRun(session, frame, SensorData::UPDATE_COMPLETED_AND_REBOOTED, 60s, failure);
}

// One sensor's time alone, in this round; the fleet run of the same round
// is judged against it.
double g_aloneSeconds = 0;

void aloneRun(benchmark::State& state, const WindowBenchSession& session) {
  static std::string failure;
  for (auto _ : state) {
    const WholeRunTimes run = timeRun(session, 1, 1, failure);
    if (!failure.empty()) {
      state.SkipWithError(failure.c_str());
      break;
    }
    g_aloneSeconds = run.seconds;
    state.SetIterationTime(run.seconds);
  }
}

void fleetRun(benchmark::State& state, const WindowBenchSession& session) {
  static std::string failure;
  for (auto _ : state) {
    if (g_aloneSeconds <= 0) {
      state.SkipWithError("no time of one sensor alone in this round");
      break;
    }
    const WholeRunTimes run = timeRun(session, kFleet, kAtOnce, failure);
    if (!failure.empty()) {
      state.SkipWithError(failure.c_str());
      break;
    }
    const double ideal = (kFleet / kAtOnce) * g_aloneSeconds;
    state.SetIterationTime(run.seconds);
    state.counters["ratio_to_ideal"] = run.seconds / ideal;
    state.counters["longest_gap_ms"] = run.longestGapMs;
  }
}

}  // namespace

int main(int argc, char** argv) {
  window_bench::Rounds rounds(argc, argv, 3);
  if (rounds.badArguments()) return 1;
  WindowBenchSession session(argc, argv);
  if (!session.error().empty()) {
    bench_support::printGoalLine(rounds.program(), "window fleet run", "not measured", session.error(), "-",
                                 "FAIL");
    return 1;
  }
  benchmark::RegisterBenchmark(kAlone, aloneRun, std::cref(session))
      ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
  benchmark::RegisterBenchmark(kFleetRun, fleetRun, std::cref(session))
      ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
  rounds.run();

  rounds.info("window run of one sensor alone", kAlone, "seconds", "%.2f s");
  rounds.atMost("window run of 200 sensors at 10 at once, wall time over 20 x one sensor alone", kFleetRun,
                "ratio_to_ideal", kGoalRatio, "%.3f");
  rounds.atMost("window run of 200 sensors at 10 at once, longest GUI stall", kFleetRun, "longest_gap_ms",
                kGoalGapMs, "%.1f ms");
  if (rounds.anyError()) {
    session.keepHome();
    std::printf("%s: the window's lines are in %s\n", rounds.program().c_str(), session.linesFile().c_str());
  }
  return rounds.exitStatus();
}
