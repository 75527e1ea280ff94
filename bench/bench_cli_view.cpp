// The cost of the terminal view of a fleet run: tolvane-cli updating 2,000
// quick simulated sensors at --parallel 64 with its output on a
// pseudo-terminal (outcome lines and the live line), against the same run
// with -q (the summary only), one of each per round:
//   - CPU time of the process (user + system), terminal / -q (goal: at most 1.05);
//   - redraws of the live line in the busiest second (goal: at most 10).
//
// Usage: bench_cli_view [--rounds=N]   (default 7: the CPU time of a whole
// fleet run varies with the machine's load by more than the goal's margin)
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "bench_support.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr int kSensors = 2000;
// What every draw of the live line holds, and no other line.
const std::string kLiveMark = " of " + std::to_string(kSensors) + " done, ";

struct RunResult {
  double cpuSeconds = 0;
  double wallSeconds = 0;
  std::size_t draws = 0;
  std::size_t busiestSecond = 0;  // draws in the busiest second
};

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

class Workspace {
 public:
  Workspace() {
    char pattern[] = "/tmp/bench-cli-view-XXXXXX";
    m_dir = mkdtemp(pattern);
    m_firmware = m_dir + "/fw.bin";
    std::ofstream(m_firmware) << "QUARN-SIM-FIRMWARE family=G2 version=2.5.0\n";
    json sensors = json::array();
    for (int i = 0; i < kSensors; ++i) {
      sensors.push_back({{"id", "s" + std::to_string(i)}, {"sensorType", 305},
                         {"update", {{"progressSequence", {50, 100}}, {"rebootMs", 0}, {"newVersion", "2.5.0"}}}});
    }
    m_scenario = m_dir + "/scenario.json";
    std::ofstream(m_scenario) << json{{"sensors", sensors}}.dump();
  }
  ~Workspace() {
    std::error_code ec;
    fs::remove_all(m_dir, ec);
  }

  // One run with standard output and error on a pseudo-terminal of 120
  // columns; no value when it did not exit 0.
  std::optional<RunResult> run(bool quiet) {
    fs::remove_all(m_dir + "/home");
    fs::create_directories(m_dir + "/home");
    winsize size{};
    size.ws_row = 40;
    size.ws_col = 120;
    int master = -1;
    const auto start = Clock::now();
    const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
    if (pid == 0) {
      setenv("HOME", (m_dir + "/home").c_str(), 1);
      unsetenv("XDG_DATA_HOME");
      unsetenv("TOLVANE_STORE");
      setenv("QUARN_SIM_SCENARIO", m_scenario.c_str(), 1);
      setenv("LD_LIBRARY_PATH", BENCH_QUARN_SIM_DIR, 1);
      std::vector<const char*> args{BENCH_TOLVANE_CLI_EXE};
      if (quiet) args.push_back("-q");
      for (const char* arg : {"update", m_firmware.c_str(), "--all", "--yes", "--parallel", "64", "--poll-interval", "0.3"}) {
        args.push_back(arg);
      }
      args.push_back(nullptr);
      execv(args[0], const_cast<char* const*>(args.data()));
      _exit(127);
    }
    if (pid < 0) return std::nullopt;
    // Drained as it comes, as a terminal would; each draw stamped on arrival.
    std::deque<Clock::time_point> lastSecond;
    RunResult result;
    std::string tail;
    char buffer[16384];
    for (;;) {
      const ssize_t n = read(master, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      const auto now = Clock::now();
      std::string text = tail + std::string(buffer, static_cast<std::size_t>(n));
      for (std::size_t at = text.find(kLiveMark); at != std::string::npos; at = text.find(kLiveMark, at + 1)) {
        ++result.draws;
        lastSecond.push_back(now);
        while (now - lastSecond.front() >= std::chrono::seconds(1)) lastSecond.pop_front();
        result.busiestSecond = std::max(result.busiestSecond, lastSecond.size());
      }
      // A mark split between two reads is found in the next one.
      const std::size_t keep = std::min(text.size(), kLiveMark.size() - 1);
      tail = text.substr(text.size() - keep);
    }
    close(master);
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) return std::nullopt;
    result.wallSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "tolvane-cli exited with %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
      return std::nullopt;
    }
    result.cpuSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    return result;
  }

 private:
  std::string m_dir;
  std::string m_firmware;
  std::string m_scenario;
};

void judge(const std::string& what, const std::vector<double>& figures, const char* pattern, double goal,
           const char* goalPattern, bool& failed) {
  if (figures.empty()) {
    bench_support::printGoalLine("bench_cli_view", what, "-", "-", bench_support::format(goalPattern, goal), "FAIL");
    failed = true;
    return;
  }
  const double figure = bench_support::median(figures);
  const auto [low, high] = std::minmax_element(figures.begin(), figures.end());
  const bool met = figure <= goal;
  bench_support::printGoalLine("bench_cli_view", what, bench_support::format(pattern, figure),
                               bench_support::format(pattern, *low) + " to " + bench_support::format(pattern, *high),
                               bench_support::format(goalPattern, goal), met ? "pass" : "FAIL");
  failed = failed || !met;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 7;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--rounds=", 0) == 0) rounds = std::max(1, std::atoi(argv[i] + 9));
  }
  Workspace work;
  std::vector<double> cpuRatios;
  std::vector<double> busiest;
  for (int round = 0; round < rounds; ++round) {
    // Each goes first every other round, so a drift of the machine's load cancels out.
    std::optional<RunResult> quiet;
    std::optional<RunResult> shown;
    if (round % 2 == 0) {
      quiet = work.run(true);
      shown = work.run(false);
    } else {
      shown = work.run(false);
      quiet = work.run(true);
    }
    if (quiet && shown) {
      cpuRatios.push_back(shown->cpuSeconds / quiet->cpuSeconds);
      busiest.push_back(static_cast<double>(shown->busiestSecond));
      std::printf("round %d: -q %.2f s CPU (%.1f s wall, %zu draws); terminal %.2f s CPU (%.1f s wall), "
                  "%zu draws, %.1f a second, %zu in the busiest second\n",
                  round + 1, quiet->cpuSeconds, quiet->wallSeconds, quiet->draws, shown->cpuSeconds,
                  shown->wallSeconds, shown->draws, static_cast<double>(shown->draws) / shown->wallSeconds,
                  shown->busiestSecond);
    }
    std::fflush(stdout);
  }
  bool failed = false;
  judge("2000 sensors at --parallel 64 on a terminal, CPU time / the same with -q", cpuRatios, "%.3f", 1.05,
        "<= %.2f", failed);
  judge("2000 sensors at --parallel 64 on a terminal, live-line draws in the busiest second", busiest, "%.0f", 10,
        "<= %.0f", failed);
  return failed ? 2 : 0;
}
