// For the store's tests: begins a run of three sensors in the store named on
// the command line, claims them, leaves s0 updating, s1 stalled (still held)
// and s2 queued, prints "run N" and waits to be killed. With --with-child it
// first starts a program that outlives it (sleep), as a run's hook might.
#include <spawn.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "store_test_support.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) return 2;
  auto opened = tolvane::RunStore::open(argv[1]);
  if (!opened.store) {
    std::printf("error %s\n", opened.error.c_str());
    return 1;
  }
  auto& store = *opened.store;
  const auto report = store_test::report(3);
  std::int64_t run = 0;
  std::vector<std::optional<tolvane::Hold>> held;
  auto error = store.beginRun(report, run);
  if (!error) error = store.claim(run, store_test::keys(report), held);
  auto s0 = report.sensors[0];
  s0.startAttempts = 1;
  if (!error) error = store.recordSensor(run, 0, tolvane::SensorPhase::Updating, 40, s0,
                                         tolvane::Durability::Full);
  auto s1 = report.sensors[1];
  s1.startAttempts = 1;
  s1.outcome = tolvane::SensorOutcome::Stalled;
  s1.reason = "no progress for 3 s";
  if (!error) error = store.recordSensor(run, 1, tolvane::SensorPhase::Ended, 10, s1,
                                         tolvane::Durability::Full);
  if (error) {
    std::printf("error %s\n", error->c_str());
    return 1;
  }
  if (argc == 3 && std::strcmp(argv[2], "--with-child") == 0) {
    pid_t child = 0;
    char sleep[] = "sleep";
    char seconds[] = "600";
    char* childArgv[] = {sleep, seconds, nullptr};
    if (posix_spawnp(&child, "sleep", nullptr, nullptr, childArgv, environ) != 0) return 1;
  }
  std::printf("run %lld\n", static_cast<long long>(run));
  std::fflush(stdout);
  for (;;) ::pause();
}
