// Fleet runs of tolvane-cli against simulated sensors, whole processes timed
// by the wall clock, each recording every start durably in the store of
// record, one run of each kind per round:
//   - 200 sensors at --parallel 10, and 2,000 at --parallel 64, each taking
//     the same time T, against waves x T, with T the duration of one sensor
//     updated alone in the same round (goal: at most 1.05 each);
//   - 30 sensors at --parallel 1 that complete at their first report: the
//     time beyond 30 poll intervals, per sensor (goal: under 5 ms);
//   - the peak memory of the 2,000 sensors at --parallel 64 (goal: at most 64 MB).
//
// Usage: bench_cli_run [--rounds=N]   (default 3)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "bench_support.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Passed to tolvane-cli as --poll-interval, where std::to_string(0.3) gives "0.300000"; the
// instant runs subtract 30 of these intervals.
constexpr double kPollSec = 0.3;
// The durationMs of every timed sensor in the scenarios, so T, one sensor measured alone, comes
// out near 1 s.
constexpr int kTimedUpdateMs = 1000;

// One child run: wall seconds from before fork to after wait4, the child's peak resident size in
// kilobytes from its rusage, and its --json standard output.
struct RunResult {
  double seconds = 0;
  long maxRssKb = 0;
  json report;
};

class Workspace {
 public:
  Workspace() {
    // mkdtemp overwrites the six X's in place, so the pattern must be a writable array, not a
    // string literal.
    char pattern[] = "/tmp/bench-cli-run-XXXXXX";
    m_dir = mkdtemp(pattern);
    m_firmware = m_dir + "/fw.bin";
    std::ofstream(m_firmware) << "QUARN-SIM-FIRMWARE family=G2 version=2.5.0\n";
  }
  ~Workspace() {
    // The error-code overload, so a failed removal cannot throw out of the destructor.
    std::error_code ec;
    fs::remove_all(m_dir, ec);
  }

  // `count` G2 sensors with the same "update" member.
  std::string scenario(int count, const std::string& update) {
    // Every sensor gets its own ID ("s0", "s1", ...) and the same parsed update object; the file
    // name carries the count, so scenarios of different sizes do not overwrite one another.
    json sensors = json::array();
    for (int i = 0; i < count; ++i) {
      sensors.push_back({{"id", "s" + std::to_string(i)}, {"sensorType", 305},
                         {"update", json::parse(update)}});
    }
    const std::string path = m_dir + "/scenario-" + std::to_string(count) + ".json";
    std::ofstream(path) << json{{"sensors", sensors}}.dump();
    return path;
  }

  // One tolvane-cli update run; no value when it did not exit 0.
  std::optional<RunResult> run(const std::string& scenarioPath, int parallel) {
    // HOME is emptied and recreated before every run, so no run finds the records an earlier one
    // left there.
    fs::remove_all(m_dir + "/home");
    fs::create_directories(m_dir + "/home");
    const std::string out = m_dir + "/out.json";
    // Taken before fork, so the figure includes fork, exec and the child's start-up, as someone
    // running the command would see it.
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
      // In the child only: standard output goes to out.json, truncated on each run, standard error
      // is discarded, and HOME points at the fresh directory.
      const int outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int devnull = open("/dev/null", O_WRONLY);
      dup2(outFd, STDOUT_FILENO);
      dup2(devnull, STDERR_FILENO);
      setenv("HOME", (m_dir + "/home").c_str(), 1);
      setenv("QUARN_SIM_SCENARIO", scenarioPath.c_str(), 1);
      setenv("LD_LIBRARY_PATH", BENCH_QUARN_SIM_DIR, 1);
      const std::string parallelText = std::to_string(parallel);
      const std::string poll = std::to_string(kPollSec);
      execl(BENCH_TOLVANE_CLI_EXE, BENCH_TOLVANE_CLI_EXE, "update", m_firmware.c_str(), "--all",
            "--json", "--parallel", parallelText.c_str(), "--poll-interval", poll.c_str(),
            static_cast<char*>(nullptr));
      // Reached only when execl fails; _exit skips the parent's stdio buffers and atexit handlers,
      // and 127 marks a program that could not be run.
      _exit(127);
    }
    int status = 0;
    rusage usage{};
    // Blocks until the child ends and fills `usage` with that child's resource use, the source of
    // ru_maxrss.
    if (wait4(pid, &status, 0, &usage) != pid) return std::nullopt;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      // A child ended by a signal is printed as -1; either way the run adds no figure.
      std::fprintf(stderr, "tolvane-cli exited with %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
      return std::nullopt;
    }
    std::ifstream in(out);
    // Parsed with exceptions off, so unreadable output yields a discarded value instead of
    // throwing.
    return RunResult{seconds, usage.ru_maxrss, json::parse(in, nullptr, false)};
  }

 private:
  std::string m_dir;
  std::string m_firmware;
};

// Judges the median of the rounds against the goal and prints the lowest-to-highest range beside
// it; `failed` only ever turns true. With no figures, as when every run failed, the goal counts as
// failed.
void judge(const std::string& program, const std::string& what, const std::vector<double>& figures,
           const char* pattern, double goal, const char* goalPattern, bool& failed) {
  if (figures.empty()) {
    bench_support::printGoalLine(program, what, "-", "-", bench_support::format(goalPattern, goal), "FAIL");
    failed = true;
    return;
  }
  const double figure = bench_support::median(figures);
  const auto [low, high] = std::minmax_element(figures.begin(), figures.end());
  const bool met = figure <= goal;
  bench_support::printGoalLine(program, what, bench_support::format(pattern, figure),
                       bench_support::format(pattern, *low) + " to " + bench_support::format(pattern, *high),
                       bench_support::format(goalPattern, goal), met ? "pass" : "FAIL");
  failed = failed || !met;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 3;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Only --rounds=N is read: the 9 skips "--rounds=", and text atoi cannot read gives 0, raised
    // to 1 round.
    if (arg.rfind("--rounds=", 0) == 0) rounds = std::max(1, std::atoi(argv[i] + 9));
  }
  const std::string program = "bench_cli_run";
  Workspace work;
  const std::string timed =
      R"({ "durationMs": )" + std::to_string(kTimedUpdateMs) + R"(, "rebootMs": 0 })";
  // The four scenario files are written once and reused by every round.
  const std::string alone = work.scenario(1, timed);
  const std::string fleet = work.scenario(200, timed);
  const std::string instant = work.scenario(30, R"({ "progressSequence": [100], "rebootMs": 0 })");
  const std::string large = work.scenario(2000, timed);

  std::vector<double> parallelRatios;
  std::vector<double> largeRatios;
  std::vector<double> overheadMs;
  std::vector<double> peakMb;
  for (int round = 0; round < rounds; ++round) {
    const auto one = work.run(alone, 1);
    const auto many = work.run(fleet, 10);
    if (one && many) {
      const double t = one->report["sensors"][0]["durationSeconds"].get<double>();
      // 200 sensors, 10 at a time, take 20 waves of T: T = 1.02 s and 20.9 s of wall time give
      // 20.9 / 20.4 = 1.02.
      parallelRatios.push_back(many->seconds / (20.0 * t));
      std::printf("round %d: one sensor %.2f s, 200 at --parallel 10 %.2f s (20 x T = %.2f s)\n",
                  round + 1, t, many->seconds, 20.0 * t);
    }
    if (const auto serial = work.run(instant, 1)) {
      // The time beyond 30 x 0.3 s, spread over the 30 sensors: 9.06 s gives (9.06 - 9.0) / 30 x
      // 1000 = 2 ms each.
      overheadMs.push_back((serial->seconds - 30 * kPollSec) / 30.0 * 1000.0);
      std::printf("round %d: 30 at --parallel 1 %.2f s\n", round + 1, serial->seconds);
    }
    // Also needs this round's single-sensor run, since T comes from it.
    if (const auto big = work.run(large, 64); big && one) {
      const double t = one->report["sensors"][0]["durationSeconds"].get<double>();
      // 2000 / 64 = 31.25, rounded up to the 32 waves named in the goal's label.
      const double waves = std::ceil(2000.0 / 64.0);
      largeRatios.push_back(big->seconds / (waves * t));
      peakMb.push_back(static_cast<double>(big->maxRssKb) / 1024.0);
      std::printf("round %d: 2000 at --parallel 64 %.2f s (%.0f x T = %.2f s), peak %.1f MB\n", round + 1,
                  big->seconds, waves, waves * t, peakMb.back());
    }
    // Flushed each round so progress shows at once even when output is piped.
    std::fflush(stdout);
  }
  bool failed = false;
  judge(program, "200 sensors at --parallel 10, wall / (20 x T)", parallelRatios, "%.2f", 1.05,
        "<= %.2f", failed);
  judge(program, "2000 sensors at --parallel 64, wall / (32 x T)", largeRatios, "%.2f", 1.05,
        "<= %.2f", failed);
  judge(program, "30 sensors at --parallel 1, beyond 30 polls, per sensor", overheadMs, "%.1f ms",
        5.0, "< %.0f ms", failed);
  judge(program, "2000 sensors at --parallel 64, peak memory", peakMb, "%.1f MB", 64.0, "<= %.0f MB",
        failed);
  // Exit status 2 when any goal failed, 0 when all passed.
  return failed ? 2 : 0;
}
