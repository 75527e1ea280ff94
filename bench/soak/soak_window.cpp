// The soak's window half: update runs in the real main window under a
// (virtual) display, each on a new fleet with random faults, at the product's
// own poll interval; one window for all runs. See README "Soak run".
//
// Usage: soak_window [--runs=N] [--sensors=N] [--stall-limit=S] [--seed=N]
#include <CLI/CLI.hpp>

#include <cstdio>
#include <random>
#include <set>
#include <string>

#include "process_figures.h"
#include "random_faults.h"
#include "soak_summary.h"
#include "window_bench.h"
#include "window_run.h"

namespace {

// GLib starts these on the toolkit's first use of GIO and D-Bus and keeps
// them for the life of the process; nothing of ours can join them.
bool isGlibThread(const std::string& name) {
  return name == "gmain" || name == "gdbus" || name == "dconf worker" || name.rfind("pool-", 0) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 20;
  int sensors = 20;
  int stallLimitSec = 6;
  unsigned long long seed = std::random_device{}();
  CLI::App app{"Soak through the window: update runs with random faults under Xvfb"};
  app.add_option("--runs", runs, "update runs")->capture_default_str()->check(CLI::Range(1, 10000));
  app.add_option("--sensors", sensors, "sensors per run")->capture_default_str()->check(CLI::Range(1, 500));
  app.add_option("--stall-limit", stallLimitSec,
                 "seconds without progress before the window gives an update up")
      ->capture_default_str()->check(CLI::Range(2, 600));
  app.add_option("--seed", seed, "seed of the random faults (default: a random one)");
  CLI11_PARSE(app, argc, argv);

  soak::SoakSummary summary("window");
  {
    int wxArgc = 1;
    window_bench::WindowBenchSession session(wxArgc, argv);
    if (!session.error().empty()) {
      std::fprintf(stderr, "soak-window: %s\n", session.error().c_str());
      return 3;
    }
    std::printf("soak-window: %d runs of %d sensors, poll interval %.0f s, stall bound %d s, seed %llu\n",
                runs, sensors, tolvane::UPDATE_POLL_INTERVAL_SEC, stallLimitSec, seed);
    std::fflush(stdout);

    std::mt19937_64 rng(seed);
    auto* frame = session.openFrame<soak::SoakFrame>();
    frame->windowRun().settings().stallLimit = std::chrono::seconds(stallLimitSec);
    std::set<std::string> seenReports;
    const int tenth = std::max(1, runs / 10);
    for (int number = 1; number <= runs; ++number) {
      soak::WindowRun run;
      run.number = number;
      // Every sensor of a run fits the run's firmware file.
      run.family = number % 2 == 0 ? tolvane::G3 : tolvane::G2;
      soak::FaultOptions faults;
      faults.sensorTypes = run.family == tolvane::G3 ? std::vector<int>{2720} : std::vector<int>{305, 2700};
      faults.maxDurationMs = 3000;
      faults.maxSequenceLength = 4;
      faults.maxRebootMs = 1500;
      for (int i = 0; i < sensors; ++i) {
        run.fleet.push_back(soak::randomSensor(rng, faults, "win-" + std::to_string(number) + "-" + std::to_string(i)));
      }
      run.deadline = std::chrono::seconds(60 + sensors * (30 + stallLimitSec));
      soak::runInWindow(session, *frame, run, seenReports, summary);
      std::printf("soak-window: after run %d: %d updates done, %d faults, peak memory %ld KiB\n", number,
                  summary.updatesDone(), summary.faults(), soak::peakMemoryKib().value_or(-1));
      std::fflush(stdout);
      if (number == tenth) summary.markFirstTenth();
    }
    window_bench::WindowBenchSession::closeFrame(frame);
    if (summary.faults() > 0) {
      session.keepHome();
      std::printf("soak-window: the window's lines are in %s\n", session.linesFile().c_str());
    }
  }
  return summary.finish(soak::threadsLeft(isGlibThread),
                        "GLib's own workers, started on the toolkit's first use and kept for the "
                        "life of the process");
}
