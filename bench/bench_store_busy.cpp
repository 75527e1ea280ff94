// bench_store_busy: one store under the load of a busy plant. Four
// processes each run updates of 500 sensors, 64 at once (a start, a
// progress and an end per sensor, as the run records them), two discover
// 500 sensors every second and two read runs, history and the inventory,
// all at once for --seconds (default 60). Goal: no run ended by a busy
// store. Baseline in the same run: the same load with writes that give up
// after 5 s, the wait a busy timeout alone gave.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>
#include <string>
#include <vector>

#include "bench_support.h"
#include "run_store.h"

namespace {

using namespace tolvane;
using Clock = std::chrono::steady_clock;

// Each role runs as its own process with its own store handle; with 64 sensors per wave, the 500
// sensors of a run make seven full waves (448) and a last wave of 52.
constexpr int kWriters = 4;
constexpr int kDiscoverers = 2;
constexpr int kReaders = 2;
constexpr int kSensors = 500;
constexpr int kAtOnce = 64;

// Children copy this struct raw through a pipe, byte for byte, so it must stay a plain struct of
// ints.
struct Tally {
  int runs = 0;
  int runsEndedByTheStore = 0;
  int failedReads = 0;
  int failedDiscoveries = 0;
};

// Ids are "w<writer>-<i>", so each writer's 500 sensors differ from the other writers' and from
// the discoverers' "d<i>" fleet; writer 2's sensor 7 is "w2-7" with serial "SNw2-7".
RunReport runOf(int writer) {
  RunReport r;
  r.source = "command line";
  r.pid = ::getpid();
  r.started = std::chrono::system_clock::now();
  r.firmwareFile = "/fw/g2.bin";
  r.firmwareSha256 = std::string(64, 'c');
  r.settings.parallel = kAtOnce;
  for (int i = 0; i < kSensors; ++i) {
    SensorRunEntry e;
    e.id = "w" + std::to_string(writer) + "-" + std::to_string(i);
    e.serial = "SN" + e.id;
    e.model = "L-200";
    e.family = G2;
    e.firmwareBefore = "2.4.1";
    r.sensors.push_back(std::move(e));
  }
  return r;
}

// One update run as the engine records it: 64 sensors under way at a time.
bool oneRun(RunStore& store, int writer) {
  RunReport r = runOf(writer);
  std::int64_t number = 0;
  std::vector<SensorKey> keys;
  for (const auto& s : r.sensors) keys.push_back({s.id, s.serial});
  std::vector<std::optional<Hold>> held;
  // The store calls return a value only on failure, so any error ends the run as one ended by the
  // store; beginRun fills `number`, and claim holds all 500 keys before any sensor is recorded.
  if (store.beginRun(r, number) || store.claim(number, keys, held)) return false;
  // Each wave records every sensor as Starting (Full durability), then Updating at 50 (Light),
  // then Ended at 100 (Full) with its release; min clips the last wave to 448..499.
  for (std::size_t wave = 0; wave < r.sensors.size(); wave += kAtOnce) {
    const std::size_t end = std::min(r.sensors.size(), wave + kAtOnce);
    for (std::size_t i = wave; i < end; ++i) {
      r.sensors[i].startAttempts = 1;
      if (store.recordSensor(number, i, SensorPhase::Starting, 0, r.sensors[i], Durability::Full)) return false;
    }
    for (std::size_t i = wave; i < end; ++i) {
      if (store.recordSensor(number, i, SensorPhase::Updating, 50, r.sensors[i], Durability::Light)) return false;
    }
    for (std::size_t i = wave; i < end; ++i) {
      r.sensors[i].outcome = SensorOutcome::Completed;
      r.sensors[i].firmwareAfter = "2.5.0";
      if (store.recordSensor(number, i, SensorPhase::Ended, 100, r.sensors[i], Durability::Full)) return false;
      if (store.release(number, i)) return false;
    }
  }
  r.ended = std::chrono::system_clock::now();
  r.state = RunState::Ended;
  // A run counts as completed only when endRun returns no error.
  return !store.endRun(number, r);
}

// Runs in a child process until the shared deadline: role 0 writes runs, 1 records sightings, and
// any other role reads; a store that cannot open exits the child with 1.
Tally work(const std::string& path, int role, int index, std::chrono::milliseconds busyLimit, Clock::time_point until) {
  Tally tally;
  auto opened = RunStore::open(path);
  if (!opened.store) {
    std::fprintf(stderr, "bench_store_busy: %s\n", opened.error.c_str());
    std::exit(1);
  }
  RunStore& store = *opened.store;
  store.setBusyLimit(busyLimit);
  std::vector<Sighting> fleet;
  for (int i = 0; i < kSensors; ++i) {
    fleet.push_back({{"d" + std::to_string(i), "SN-d" + std::to_string(i)}, "L-200", G2, true, "2.4.1"});
  }
  while (Clock::now() < until) {
    if (role == 0) {
      ++tally.runs;
      if (!oneRun(store, index)) ++tally.runsEndedByTheStore;
    } else if (role == 1) {
      // Flips one sensor per pass, cycling through all 500 by the pass count, so each sightings
      // call carries a change.
      fleet[static_cast<std::size_t>(tally.runs++ % kSensors)].connected ^= true;  // something changes
      if (store.recordSightings(fleet)) ++tally.failedDiscoveries;
      std::this_thread::sleep_for(std::chrono::seconds(1));
    } else {
      store.runs(20);
      // Each of the three reads counts as failed when it leaves lastError non-empty.
      tally.failedReads += !store.lastError().empty();
      store.history("", 20);
      tally.failedReads += !store.lastError().empty();
      store.inventory();
      tally.failedReads += !store.lastError().empty();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  return tally;
}

Tally round(const std::string& dir, std::chrono::milliseconds busyLimit, int seconds) {
  // The file name carries the busy limit in ms (busy-5000.db, busy-120000.db), so each round gets
  // a fresh store.
  const std::string path = dir + "/busy-" + std::to_string(busyLimit.count()) + ".db";
  { auto made = RunStore::open(path); }
  // Computed before fork, so every child inherits the same deadline.
  const auto until = Clock::now() + std::chrono::seconds(seconds);
  std::vector<std::pair<pid_t, int>> children;  // pid, read end
  const auto start = [&](int role, int index) {
    int fds[2];
    if (::pipe(fds) != 0) std::exit(1);
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(fds[0]);
      const Tally t = work(path, role, index, busyLimit, until);
      // _exit skips the parent's inherited exit handlers and flushes in the child.
      [[maybe_unused]] auto n = ::write(fds[1], &t, sizeof t);
      _exit(0);
    }
    ::close(fds[1]);
    children.push_back({pid, fds[0]});
  };
  for (int i = 0; i < kWriters; ++i) start(0, i);
  for (int i = 0; i < kDiscoverers; ++i) start(1, i);
  for (int i = 0; i < kReaders; ++i) start(2, i);
  Tally total;
  for (const auto& [pid, fd] : children) {
    Tally t;
    // Children are read in start order; a short read, as from a child that exited without writing,
    // aborts the whole benchmark.
    if (::read(fd, &t, sizeof t) != static_cast<ssize_t>(sizeof t)) std::exit(1);
    ::close(fd);
    ::waitpid(pid, nullptr, 0);
    total.runs += t.runs;
    total.runsEndedByTheStore += t.runsEndedByTheStore;
    total.failedReads += t.failedReads;
    total.failedDiscoveries += t.failedDiscoveries;
  }
  return total;
}

}  // namespace

int main(int argc, char** argv) {
  int seconds = 60;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--seconds=", 10) == 0) seconds = std::atoi(argv[i] + 10);
  }
  std::string dir = (std::filesystem::temp_directory_path() / "bench-store-busy-XXXXXX").string();
  // mkdtemp replaces the trailing XXXXXX in place, which is why the name must end with it.
  if (!::mkdtemp(dir.data())) return 1;
  // The 5 s round runs first, then the same load against a store whose writes wait up to 2
  // minutes.
  const Tally baseline = round(dir, std::chrono::seconds(5), seconds);
  const Tally waiting = round(dir, std::chrono::minutes(2), seconds);
  std::filesystem::remove_all(dir);
  const auto line = [](const Tally& t) {
    return std::to_string(t.runsEndedByTheStore) + " of " + std::to_string(t.runs) + " runs; " +
           std::to_string(t.failedDiscoveries) + " discoveries, " + std::to_string(t.failedReads) + " reads failed";
  };
  std::printf("baseline (writes give up after 5 s): %s\n", line(baseline).c_str());
  std::printf("waiting store: %s\n", line(waiting).c_str());
  bench_support::printGoalLine("bench_store_busy", "runs ended by a busy store (4 x 500 at 64, 2 discoveries, 2 readers)",
                std::to_string(waiting.runsEndedByTheStore), "baseline " + std::to_string(baseline.runsEndedByTheStore),
                "0", waiting.runsEndedByTheStore == 0 && waiting.failedDiscoveries == 0 ? "pass" : "FAIL");
  return waiting.runsEndedByTheStore == 0 ? 0 : 1;
}
