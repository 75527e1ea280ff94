// Discovery of 1,000 simulated sensors that answer at once, in the real main
// window under a (virtual) display. Goals, on the median of the rounds:
// the Discover command to the finished event within 2 s, and no gap above
// 50 ms between two turns of the GUI event loop meanwhile (through the
// finished event's handler). For reference, the same discovery through the
// binding alone (open, connect and read each sensor; no window) runs first.
//
// Usage: bench_discovery [--rounds=N] [benchmark flags]   (5 rounds unless told)
#include <benchmark/benchmark.h>
#include <zsdk/registry.h>
#include <zsdk/sensor.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

#include "discovery_events.h"
#include "gui_stall_meter.h"
#include "window_bench.h"
#include "window_bench_report.h"
#include "sensor_query.h"

namespace {

using namespace std::chrono_literals;
using window_bench::BenchFrame;
using window_bench::GuiStallMeter;
using window_bench::QuietWindowLines;
using window_bench::WindowBenchSession;
using Clock = std::chrono::steady_clock;

constexpr int kSensors = 1000;
constexpr double kGoalSeconds = 2.0;
constexpr double kGoalGapMs = 50.0;
const char* const kBaseline = "BM_Discovery1000_BindingOnly";
const char* const kWindow = "BM_Discovery1000_Window";

// Empty when the window shows every sensor, in discovery order, connected.
std::string checkRows(BenchFrame& frame) {
  const int rows = frame.table()->GetNumberRows();
  // A grid with any other number of rows fails before any row is looked at.
  if (rows != kSensors) return "the grid has " + std::to_string(rows) + " rows";
  for (int row = 0; row < rows; ++row) {
    const auto record = frame.table()->GetSensor(row);
    char serial[16];
    // Row r must show "2105" followed by r + 1 in four digits, so row 0 shows 21050001 and row 999
    // shows 21051000, with status CONNECTED; the first mismatch is described and returned.
    std::snprintf(serial, sizeof serial, "2105%04d", row + 1);
    if (record->serial() != serial || record->status() != SensorData::CONNECTED) {
      return "row " + std::to_string(row) + " shows " + record->serial().utf8_string() + ", " +
             record->statusStr().utf8_string();
    }
  }
  return {};
}

void discoverInWindow(benchmark::State& state, const WindowBenchSession& session) {
  static std::string failure;  // outlives the run that reports it
  for (auto _ : state) {
    BenchFrame* frame = session.openFrame();
    std::optional<Clock::time_point> finishedAt;
    // Skip lets the frame's own handlers still receive the event; only the first finished event's
    // time is kept.
    frame->Bind(EVT_SENSOR_DISCOVERY_FINISHED_ID, [&](SensorDiscoveryFinishedEvent& event) {
      event.Skip();
      if (!finishedAt) finishedAt = Clock::now();
    });
    Clock::time_point start;
    bool finished = false;
    double longestGapMs = 0;
    double longestGapCpuMs = 0;
    {
      GuiStallMeter meter(*frame);
      QuietWindowLines quiet(session);
      meter.start();
      start = Clock::now();
      frame->command(frame->discoverMenuItem);
      // Runs the event loop until the finished event has been seen or 60 s pass; false becomes the
      // failure below.
      finished = meter.runUntil([&] { return finishedAt.has_value(); }, 60s);
      longestGapMs = meter.longestGap().count();
      longestGapCpuMs = meter.longestGapCpu().count();
    }
    failure = finished ? checkRows(*frame) : "discovery did not finish within 60 s";
    WindowBenchSession::closeFrame(frame);
    if (!failure.empty()) {
      state.SkipWithError(failure.c_str());
      break;
    }
    // Reached only when discovery finished, so finishedAt holds a value; the manual iteration time
    // spans Discover to the finished event.
    state.SetIterationTime(std::chrono::duration<double>(*finishedAt - start).count());
    state.counters["longest_gap_ms"] = longestGapMs;
    state.counters["longest_gap_cpu_ms"] = longestGapCpuMs;
  }
}

void discoverBindingOnly(benchmark::State& state, const WindowBenchSession& session) {
  for (auto _ : state) {
    QuietWindowLines quiet(session);
    const auto start = Clock::now();
    // The binding is closed inside the timed span, and discovery must then return exactly kSensors
    // handles.
    zsdk::close();
    const auto handles = zsdk::discover(0, 3000);
    if (!handles || handles->size() != kSensors) {
      state.SkipWithError("the binding did not discover the sensors");
      break;
    }
    // Each handle is connected and its details read; DoNotOptimize keeps the read from being
    // dropped.
    for (const auto& handle : *handles) {
      handle->connect();
      benchmark::DoNotOptimize(tolvane::readSensorDetails(*handle));
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
}

}  // namespace

int main(int argc, char** argv) {
  window_bench::Rounds rounds(argc, argv, 5);
  if (rounds.badArguments()) return 1;
  WindowBenchSession session(argc, argv);
  if (!session.error().empty()) {
    bench_support::printGoalLine(rounds.program(), "discovery of 1000 sensors", "not measured",
                                 session.error(), "-", "FAIL");
    return 1;
  }
  // The simulator's fleet scenario with a count of 1000, set before either benchmark is registered
  // or run.
  session.useScenario("fleet", R"({ "count": )" + std::to_string(kSensors) + " }");

  // Manual time and one iteration per run, so each round yields one measured discovery; the
  // baseline is registered first so it runs first.
  benchmark::RegisterBenchmark(kBaseline, discoverBindingOnly, std::cref(session))
      ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
  benchmark::RegisterBenchmark(kWindow, discoverInWindow, std::cref(session))
      ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
  rounds.run();

  rounds.info("discovery of 1000 sensors through the binding alone (no window)", kBaseline,
              "seconds", "%.2f s");
  rounds.atMost("discovery of 1000 sensors in the window, Discover to the finished event", kWindow,
                "seconds", kGoalSeconds, "%.2f s");
  rounds.atMost("discovery of 1000 sensors in the window, longest GUI stall", kWindow,
                "longest_gap_ms", kGoalGapMs, "%.1f ms");
  rounds.info("discovery of 1000 sensors, GUI thread CPU within that stall", kWindow,
              "longest_gap_cpu_ms", "%.1f ms");
  // On any error the session's home is kept and the path of the window's lines printed for
  // inspection.
  if (rounds.anyError()) {
    session.keepHome();
    std::printf("%s: the window's lines are in %s\n", rounds.program().c_str(),
                session.linesFile().c_str());
  }
  return rounds.exitStatus();
}
