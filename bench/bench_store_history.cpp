// bench_store_history: `tolvane-cli history` on a year of runs, 10 a day of
// 500 sensors each (3,650 runs, 1,825,000 attempts), as whole processes.
// Goals: the first page (the default 20 attempts) under 1 s and under 64 MB
// of peak memory, and the whole export (`history --all --json`) streamed in
// bounded memory: its peak no more than 16 MB above the first page's, the
// same program on the same store. Each figure is the median of several
// processes, beside the same command on an empty store (the program's own
// start and open), measured in the same run.
//
// The year is recorded through the store's own interface (beginRun and
// endRun, as runs record themselves) once, in memory (/dev/shm, where a
// durable commit costs no disk flush) when there is room, and kept under
// the build tree (BENCH_STORE_CACHE_DIR, or --cache=DIR) for the next run.
//
// Usage: bench_store_history [--repetitions=N] [--cache=DIR]
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.h"
#include "run_store.h"

extern char** environ;

namespace {

using namespace tolvane;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kRuns = 3650;  // 10 a day for a year
constexpr int kSensors = 500;
constexpr std::int64_t kAttempts = std::int64_t{kRuns} * kSensors;

SensorRunEntry sensor(int i, int run) {
  SensorRunEntry e;
  e.id = "s" + std::to_string(i);
  e.serial = "SN" + std::to_string(100000 + i);
  e.model = "QVR305";
  e.family = G2;
  e.firmwareBefore = "2." + std::to_string(run % 50) + ".0";
  return e;
}

// The store's attempts, or -1 when it cannot be read.
std::int64_t attemptsIn(const std::string& path) {
  auto opened = RunStore::open(path);
  if (!opened.store) return -1;
  const auto runs = opened.store->runs(0);
  std::int64_t attempts = 0;
  for (const auto& run : runs) attempts += run.sensors;
  return attempts;
}

void removeStore(const std::string& path) {
  std::error_code ec;
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(path + suffix, ec);
}

// A year of runs, through the store's interface as the runs record
// themselves: each begins (its row and sensors, queued) and ends (its report).
bool recordYear(const std::string& path) {
  removeStore(path);
  auto opened = RunStore::open(path);
  if (!opened.store) {
    std::fprintf(stderr, "bench_store_history: %s\n", opened.error.c_str());
    return false;
  }
  RunStore& store = *opened.store;
  auto at = std::chrono::system_clock::time_point(std::chrono::sys_seconds(std::chrono::seconds(1767225600)));
  for (int r = 1; r <= kRuns; ++r) {
    RunReport report;
    report.source = r % 3 == 0 ? "window" : "command line";
    report.firmwareFile = "/srv/firmware/g2-" + std::to_string(r % 50) + ".bin";
    report.firmwareSha256 = std::string(64, 'a');
    report.started = at;
    report.pid = 4242;
    report.settings.parallel = 64;
    for (int i = 0; i < kSensors; ++i) report.sensors.push_back(sensor(i, r));
    std::int64_t number = 0;
    if (auto failed = store.beginRun(report, number)) {
      std::fprintf(stderr, "bench_store_history: %s\n", failed->c_str());
      return false;
    }
    report.number = number;
    for (int i = 0; i < kSensors; ++i) {
      SensorRunEntry& e = report.sensors[static_cast<std::size_t>(i)];
      if (i % 97 == 0) {
        e.outcome = SensorOutcome::Failed;
        e.reason = "progress status 2 (NOT_CONNECTED) after 40 %";
      } else {
        e.outcome = SensorOutcome::Completed;
        e.firmwareAfter = "2." + std::to_string(r % 50 + 1) + ".0";
      }
      e.startAttempts = 1;
    }
    report.state = RunState::Ended;
    report.ended = at + std::chrono::minutes(12);
    if (auto failed = store.endRun(number, report)) {
      std::fprintf(stderr, "bench_store_history: %s\n", failed->c_str());
      return false;
    }
    at += std::chrono::minutes(144);
    if (r % 365 == 0) {
      std::printf("  %d of %d runs recorded\n", r, kRuns);
      std::fflush(stdout);
    }
  }
  return true;
}

// The year recorded at `path`: in /dev/shm first when it has room, then
// copied, its log checkpointed into it when the store closed.
bool buildYear(const std::string& path) {
  std::error_code ec;
  const auto space = fs::space("/dev/shm", ec);
  if (ec || space.available < (std::uintmax_t{1} << 30)) return recordYear(path);
  std::string dir = "/dev/shm/bench-store-history-XXXXXX";
  if (!::mkdtemp(dir.data())) return recordYear(path);
  const std::string inMemory = dir + "/year.db";
  const bool recorded = recordYear(inMemory);
  removeStore(path);
  if (recorded) fs::copy_file(inMemory, path, ec);
  fs::remove_all(dir);
  return recorded && !ec;
}

struct ProcessFigures {
  double seconds = 0;
  double peakMb = 0;  // ru_maxrss
  bool ok = false;
};

// One tolvane-cli process, its standard output discarded.
ProcessFigures runCli(const std::vector<std::string>& args, const std::string& home) {
  std::vector<std::string> argText{BENCH_TOLVANE_CLI_EXE};
  argText.insert(argText.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argText) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envText{"HOME=" + home, "LANG=C.UTF-8"};
  if (const char* path = std::getenv("PATH")) envText.push_back(std::string("PATH=") + path);
  std::vector<char*> envp;
  for (auto& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  ProcessFigures figures;
  const auto began = Clock::now();
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return figures;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return figures;
  figures.seconds = std::chrono::duration<double>(Clock::now() - began).count();
  figures.peakMb = static_cast<double>(usage.ru_maxrss) / 1024.0;
  figures.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return figures;
}

struct Medians {
  double seconds = 0;
  double peakMb = 0;
  double spreadSeconds = 0;  // highest minus lowest
};

// The median of `repetitions` processes of each command, taken in turns, so
// that a busy moment of the machine falls on all of them alike.
std::vector<Medians> measure(const std::vector<std::vector<std::string>>& commands, const std::string& home,
                             int repetitions, bool& ok) {
  std::vector<std::vector<double>> seconds(commands.size());
  std::vector<std::vector<double>> peaks(commands.size());
  for (int r = 0; r < repetitions; ++r) {
    for (std::size_t c = 0; c < commands.size(); ++c) {
      const ProcessFigures f = runCli(commands[c], home);
      if (!f.ok) {
        std::fprintf(stderr, "bench_store_history: tolvane-cli %s failed\n", commands[c][0].c_str());
        ok = false;
      }
      seconds[c].push_back(f.seconds);
      peaks[c].push_back(f.peakMb);
    }
  }
  std::vector<Medians> medians;
  for (std::size_t c = 0; c < commands.size(); ++c) {
    const auto [low, high] = std::minmax_element(seconds[c].begin(), seconds[c].end());
    medians.push_back({bench_support::median(seconds[c]), bench_support::median(peaks[c]), *high - *low});
  }
  return medians;
}

}  // namespace

int main(int argc, char** argv) {
  int repetitions = 5;
  std::string cacheDir = BENCH_STORE_CACHE_DIR;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--repetitions=", 14) == 0) repetitions = std::max(1, std::atoi(argv[i] + 14));
    if (std::strncmp(argv[i], "--cache=", 8) == 0) cacheDir = argv[i] + 8;
  }
  const std::string cache = cacheDir + "/history-year.db";
  fs::create_directories(cacheDir);
  if (attemptsIn(cache) != kAttempts) {
    std::printf("recording a year of runs (%d runs of %d sensors) into %s\n", kRuns, kSensors, cache.c_str());
    std::fflush(stdout);
    const auto began = Clock::now();
    if (!buildYear(cache) || attemptsIn(cache) != kAttempts) return 1;
    std::printf("recorded in %.0f s\n", std::chrono::duration<double>(Clock::now() - began).count());
  }
  std::error_code ec;
  std::printf("store: %ju bytes, %lld attempts\n", static_cast<std::uintmax_t>(fs::file_size(cache, ec)),
              static_cast<long long>(kAttempts));

  std::string home = (fs::temp_directory_path() / "bench-store-history-XXXXXX").string();
  if (!::mkdtemp(home.data())) return 1;
  const std::string empty = home + "/empty.db";
  bool ok = attemptsIn(empty) == 0;
  const auto medians = measure({{"history", "--store", empty},
                                {"history", "--store", cache},
                                {"history", "s250", "--store", cache},
                                {"history", "--all", "--json", "--store", cache}},
                               home, repetitions, ok);
  fs::remove_all(home);
  if (!ok) return 1;
  const Medians& base = medians[0];
  const Medians& first = medians[1];
  const Medians& one = medians[2];
  const Medians& all = medians[3];
  using bench_support::format;
  std::printf("tolvane-cli history, median of %d processes each:\n", repetitions);
  const char* names[] = {"first page, empty store", "first page, a year", "one sensor's first page, a year",
                         "whole export as JSON, a year"};
  for (std::size_t c = 0; c < medians.size(); ++c) {
    std::printf("  %-34s %8.3f s (spread %.3f s)  peak %6.1f MB\n", names[c], medians[c].seconds,
                medians[c].spreadSeconds, medians[c].peakMb);
  }
  const bool fastFirst = first.seconds < 1.0;
  const bool smallFirst = first.peakMb < 64.0;
  const bool bounded = all.peakMb <= first.peakMb + 16.0;
  const bool fastOne = one.seconds < 1.0;
  bench_support::printGoalLine("bench_store_history", "history: first page of 1,825,000 attempts (s)",
                               format("%.3f", first.seconds), format("empty store %.3f", base.seconds), "< 1",
                               fastFirst ? "pass" : "FAIL");
  bench_support::printGoalLine("bench_store_history", "history SENSOR: first page among 1,825,000 attempts (s)",
                               format("%.3f", one.seconds), format("empty store %.3f", base.seconds), "< 1",
                               fastOne ? "pass" : "FAIL");
  bench_support::printGoalLine("bench_store_history", "history: first page, peak memory (MB)",
                               format("%.1f", first.peakMb), format("empty store %.1f", base.peakMb), "< 64",
                               smallFirst ? "pass" : "FAIL");
  bench_support::printGoalLine("bench_store_history", "history --all --json: peak memory of the whole export (MB)",
                               format("%.1f", all.peakMb), format("first page %.1f", first.peakMb),
                               "<= first page + 16", bounded ? "pass" : "FAIL");
  bench_support::printGoalLine("bench_store_history", "history --all --json: the whole export (s)",
                               format("%.1f", all.seconds), "-", "report", "info");
  return fastFirst && smallFirst && bounded && fastOne ? 0 : 1;
}
