/*
 * Runs a fleet round in a forked child and kills it with SIGKILL a set time after its run began,
 * then checks the store against what the child left. Before the fork, the parent notes the newest
 * run. It waits on a pipe for the byte the child's beforeBegin writes, sleeps killAfter, then
 * kills; if no byte comes, it kills at once. After reaping the child, it reopens the store and
 * claims cut-off runs twice. It decides whether a new run exists, whether it had already ended,
 * and which run the store must name cut off. A run found cut off has its holds released.
 */
#include "killed_round.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "process_figures.h"
#include "store_check.h"
#include "run_store.h"

namespace soak {

namespace {

// The newest run in the store, 0 when none.
std::int64_t newestRun(tolvane::RunStore& store) {
  const auto runs = store.runs(1);
  return runs.empty() ? 0 : runs.front().number;
}

// For example, a normal exit with 1 gives "exit status 1" and a kill with SIGKILL gives "signal
// 9".
std::string describeStatus(int status) {
  if (WIFEXITED(status)) return "exit status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

// The child: the round, then out at once, without the parent's exit handlers.
[[noreturn]] void runChild(const std::vector<SensorFaults>& fleet, FleetRoundOptions options, int ready) {
  // The byte 'b' tells the parent the run is about to begin; the write's result is discarded.
  options.beforeBegin = [ready] {
    const char byte = 'b';
    (void)!::write(ready, &byte, 1);
  };
  SoakSummary childSummary("killed round");
  // The child keeps its own summary; the parent sees only the exit status, 0 when it has no
  // faults.
  runFleetRound(fleet, options, childSummary);
  // Flushed by hand because _exit skips the exit handlers and stdio's own flushing.
  std::fflush(nullptr);
  ::_exit(childSummary.faults() == 0 ? 0 : 1);
}

}  // namespace

KilledRound runKilledRound(const std::vector<SensorFaults>& fleet, FleetRoundOptions options,
                           std::chrono::milliseconds killAfter, SoakSummary& summary) {
  KilledRound result;
  // Any thread besides the main one is a fault here, and the round is not run.
  if (const auto threads = threadsLeft(); !threads.counted.empty()) {
    summary.fault(std::to_string(threads.counted.size()) + " threads still run before a killed round");
    return result;
  }
  std::int64_t before = 0;
  {
    auto opened = tolvane::RunStore::open(options.storeFile);
    if (!opened.store) {
      summary.fault("the store could not be opened: " + opened.error);
      return result;
    }
    // Only a run numbered above `before` can belong to the child.
    before = newestRun(*opened.store);
  }  // closed before the fork: a connection must not cross it

  int fds[2];
  if (::pipe(fds) != 0) {
    summary.fault("no pipe for a killed round");
    return result;
  }
  // Flushing before fork keeps pending stdio output from being written twice, once by each
  // process.
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) {
    summary.fault("fork failed");
    ::close(fds[0]);
    ::close(fds[1]);
    return result;
  }
  if (child == 0) {
    ::close(fds[0]);
    runChild(fleet, options, fds[1]);
  }
  ::close(fds[1]);
  // The kill's clock starts when the run begins: discovery is no part of it.
  pollfd ready{fds[0], POLLIN, 0};
  char byte = 0;
  // The wait of killAfter starts only once the byte is read, so discovery is not part of it; poll
  // allows 60000 ms.
  if (::poll(&ready, 1, 60000) == 1 && ::read(fds[0], &byte, 1) == 1) {
    std::this_thread::sleep_for(killAfter);
    ::kill(child, SIGKILL);
  } else {
    ::kill(child, SIGKILL);  // never began within a minute
  }
  ::close(fds[0]);
  int status = 0;
  // Retried while a signal interrupts the wait, so `status` holds the child's real end.
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // A child that exited 0 before the kill is no fault; any other end but SIGKILL is.
  result.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  if (!result.killed && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
    summary.fault("a killed round's process ended with " + describeStatus(status));
  }
  // `byte` stays 0 unless the read got the child's 'b'.
  if (byte != 'b') summary.fault("a killed round's run never began");

  auto opened = tolvane::RunStore::open(options.storeFile);
  if (!opened.store) {
    summary.fault("the store could not be opened after a kill: " + opened.error);
    return result;
  }
  tolvane::RunStore& store = *opened.store;
  // The first claim must name the cut-off run; the second, made right after, must name none, so a
  // run is named cut off only once.
  const auto cutOff = store.claimCutOffRuns(tolvane::Program::CommandLine);
  const auto namedAgain = store.claimCutOffRuns(tolvane::Program::CommandLine);
  const std::int64_t newest = newestRun(store);
  // No run above `before` means the kill came before the run was recorded, and `run` stays 0.
  result.run = newest > before ? newest : 0;
  const std::set<std::string> flashed = flashedIds(options.traceFile);
  result.flashed = static_cast<int>(flashed.size());
  const std::string what = "killed run " + std::to_string(result.run);

  // A kill may land after the run has recorded its end (while the process
  // exports its reports or closes): the run has then ended, not been cut off.
  std::optional<tolvane::StoredRun> stored;
  if (result.run != 0) {
    stored = store.run(result.run);
    if (!stored) {
      summary.fault(what + " cannot be read: " + store.lastError());
      return result;
    }
    // A kill after the run recorded Ended has cut nothing off.
    result.endedBeforeKill = result.killed && stored->report.state == tolvane::RunState::Ended;
  }
  std::vector<std::int64_t> named;
  for (const auto& run : cutOff) named.push_back(run.number);
  // A cut-off is expected only if the child was killed, recorded a run, and that run had not
  // ended; then the store must name exactly that run, and otherwise none.
  const bool cutOffExpected = result.killed && result.run != 0 && !result.endedBeforeKill;
  const std::vector<std::int64_t> expected =
      cutOffExpected ? std::vector<std::int64_t>{result.run} : std::vector<std::int64_t>{};
  if (named != expected) {
    std::string list;
    for (const auto n : named) list += " " + std::to_string(n);
    summary.fault(what + ": the store names the runs [" + list + " ] cut off, not [" +
                  (cutOffExpected ? " " + std::to_string(result.run) : std::string()) + " ]");
  }
  if (!namedAgain.empty()) summary.fault(what + ": named cut off a second time");

  if (result.run == 0) {
    // With no run recorded, any flash in the trace would have no record in the store.
    if (!flashed.empty()) {
      summary.fault("a run killed before it was recorded had asked the library to flash " +
                    std::to_string(flashed.size()) + " sensors");
    }
    return result;
  }
  // The stored state must be CutOff when a cut-off is expected, and Ended otherwise.
  const auto state = cutOffExpected ? tolvane::RunState::CutOff : tolvane::RunState::Ended;
  if (stored->report.state != state) {
    summary.fault(what + " is recorded as " + tolvane::runStateName(stored->report.state) + ", not " +
                  tolvane::runStateName(state));
  }
  checkRecordedStarts(*stored, flashed, what, summary);
  if (cutOffExpected) {
    int released = 0;
    // A message returned from releaseRun becomes a fault.
    if (auto failed = store.releaseRun(result.run, released)) summary.fault(what + ": " + *failed);
  }
  return result;
}

}  // namespace soak
