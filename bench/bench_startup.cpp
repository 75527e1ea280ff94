// Start-up cost of the tolvane window against a bare wxWidgets program with
// one frame and one grid, in the same rounds. One iteration starts the
// program, which quits by itself at its first idle turn after showing its
// window; the iteration's time is the wall time from start to exit, and the
// peak RSS of each start is kept as a counter. Tolvane should cost at most
// 1.2x the bare program in both (median of the per-round ratios).
//
// Usage: bench_startup [--rounds=N] [benchmark flags]   (starts its own Xvfb without DISPLAY)
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zsdk/log.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bench_support.h"
#include "virtual_display.h"

namespace {

struct Program {
  const char* path;
  const char* idleLine;
};

const Program kTolvane{BENCH_TOLVANE_EXE, "Tolvane idle after start-up\n"};
const Program kBareGrid{BENCH_BARE_WX_GRID_EXE, "bare grid idle after start-up\n"};

struct Sample {
  double seconds = 0;
  long maxRssKb = 0;
};

// Runs the program once. No sample when it did not reach its idle line and
// exit 0 within 60 s; `output` then holds what it wrote.
std::optional<Sample> runOnce(const Program& program, std::string& output) {
  output.clear();
  int out[2];
  if (pipe(out) != 0) return std::nullopt;
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    const int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, STDERR_FILENO);
    execl(program.path, program.path, static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  char buffer[4096];
  const auto deadline = start + std::chrono::seconds(60);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd pfd{out[0], POLLIN, 0};
    if (left.count() <= 0 || poll(&pfd, 1, static_cast<int>(left.count())) <= 0) {
      kill(pid, SIGKILL);
      break;
    }
    const ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    output.append(buffer, static_cast<std::size_t>(n));
  }
  close(out[0]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  const auto end = std::chrono::steady_clock::now();
  const bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
                  output.find(program.idleLine) != std::string::npos;
  if (!ok) return std::nullopt;
  return Sample{std::chrono::duration<double>(end - start).count(), usage.ru_maxrss};
}

void runStartups(benchmark::State& state, const Program& program, bool& warm) {
  static std::string failure;  // outlives the run that reports it
  std::string output;
  // One warm-up start per program: file caches, fonts.
  if (!warm && !runOnce(program, output)) {
    failure = std::string(program.path) + " did not start and quit cleanly; its output:\n" + output;
    state.SkipWithError(failure.c_str());
    return;
  }
  warm = true;
  double rssKb = 0;
  for (auto _ : state) {
    const auto sample = runOnce(program, output);
    if (!sample) {
      failure =
          std::string(program.path) + " did not start and quit cleanly; its output:\n" + output;
      state.SkipWithError(failure.c_str());
      break;
    }
    state.SetIterationTime(sample->seconds);
    rssKb += static_cast<double>(sample->maxRssKb);
  }
  state.counters["peak_rss_MB"] =
      benchmark::Counter(rssKb / 1024.0, benchmark::Counter::kAvgIterations);
}

// The baseline first, then tolvane; two starts of each per round.
void BM_Start_BareWxGrid(benchmark::State& state) {
  static bool warm = false;
  runStartups(state, kBareGrid, warm);
}
BENCHMARK(BM_Start_BareWxGrid)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_Start_Tolvane(benchmark::State& state) {
  static bool warm = false;
  runStartups(state, kTolvane, warm);
}
BENCHMARK(BM_Start_Tolvane)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
  bench_support::Session session(argc, argv);
  if (session.badArguments()) return 1;

  // The programs' environment: the simulator as sensor library, a private
  // home folder, and the quit-when-idle switch.
  std::string path = BENCH_QUARN_SIM_DIR;
  if (const char* oldPath = std::getenv("LD_LIBRARY_PATH"); oldPath != nullptr && *oldPath) {
    path.append(":").append(oldPath);  // appended: GCC 12 -O3 warns falsely on ":" + string
  }
  setenv("LD_LIBRARY_PATH", path.c_str(), 1);
  char home[] = "/tmp/tolvane-bench-home-XXXXXX";
  if (mkdtemp(home) == nullptr) return 1;
  setenv("HOME", home, 1);
  setenv("TOLVANE_EXIT_WHEN_IDLE", "1", 1);

  {
    const window_bench::VirtualDisplay display;
    if (!display.ok()) {
      zsdk::writeLine("bench_startup: no DISPLAY and Xvfb could not be started");
      return 1;
    }
    session.run();
  }
  std::error_code ec;
  std::filesystem::remove_all(home, ec);

  session.ratio("start-up tolvane / bare grid: time to exit at the first idle turn",
                "BM_Start_Tolvane", "BM_Start_BareWxGrid", 1.20);
  session.counterRatio("start-up tolvane / bare grid: peak RSS", "BM_Start_Tolvane",
                       "BM_Start_BareWxGrid", "peak_rss_MB", 1.20);
  return session.exitStatus();
}
