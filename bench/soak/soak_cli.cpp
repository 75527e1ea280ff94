// The soak's command-line half: thousands of sensor updates through the run
// that tolvane-cli uses, a fleet of one family at a time, several sensors at
// once, random faults from the scenario knobs, and a random canary and
// failure budget per round, every run on a store of record. Between them,
// rounds run in a child process that is killed with SIGKILL at a random
// moment of its run; the store must then agree with the simulator's trace.
// See README "Soak run".
//
// Usage: soak_cli [--updates=N] [--fleet=N] [--parallel=N] [--kills=N]
//                 [--kill-within=MS] [--seed=N]
#include <CLI/CLI.hpp>
#include <malloc.h>
#include <zsdk/log.h>
#include <zsdk/registry.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <chrono>
#include <random>
#include <system_error>

#include "fleet_round.h"
#include "killed_round.h"
#include "process_figures.h"
#include "random_faults.h"
#include "soak_summary.h"

int main(int argc, char** argv) {
  // One allocator arena for every thread: each round's threads would
  // otherwise land in arenas of their own, whose free pages the rounds that
  // follow keep in varying measure. The heap in use (mallinfo2) stays flat
  // either way; this keeps the round's peak a measure of it.
  mallopt(M_ARENA_MAX, 1);
  int updates = 5000;
  int fleetSize = 64;
  int parallel = 16;
  int kills = 200;
  int killWithinMs = 6000;
  unsigned long long seed = std::random_device{}();
  CLI::App app{"Soak through the command line's run: fleets with random faults, canaries and budgets"};
  app.add_option("--updates", updates, "sensor updates in all, at least")->capture_default_str();
  app.add_option("--fleet", fleetSize, "sensors per round")->capture_default_str()->check(CLI::Range(1, 1000));
  app.add_option("--parallel", parallel, "sensors updated at once")->capture_default_str()->check(CLI::Range(1, 64));
  app.add_option("--kills", kills, "rounds killed with SIGKILL, spread over the updates")
      ->capture_default_str()->check(CLI::Range(0, 100000));
  app.add_option("--kill-within", killWithinMs, "longest wait after a killed round's run began, in ms")
      ->capture_default_str()->check(CLI::Range(0, 600000));
  app.add_option("--seed", seed, "seed of the random faults (default: a random one)");
  CLI11_PARSE(app, argc, argv);

  char folder[] = "/tmp/tolvane-soak-cli-XXXXXX";
  if (mkdtemp(folder) == nullptr) {
    std::fprintf(stderr, "soak-cli: no temporary folder\n");
    return 3;
  }
  const std::string dir = folder;
  std::ofstream(dir + "/fw.bin") << "QUARN-SIM-FIRMWARE version=0.0.0\n";
  std::ofstream(dir + "/fw.frm") << "QUARN-SIM-FIRMWARE version=0.0.0\n";

  zsdk::setLineOutput(zsdk::LineOutput::Discard);
  zsdk::initialize();
  if (zsdk::zsdk_lib() == nullptr) {
    std::fprintf(stderr, "soak-cli: the simulator (%s) could not be loaded\n", zsdk::library_name().c_str());
    return 3;
  }

  std::printf("soak-cli: %d updates, %d sensors per round, %d at once, %d kills, seed %llu\n", updates,
              fleetSize, parallel, kills, seed);
  std::fflush(stdout);
  std::mt19937_64 rng(seed);
  soak::SoakSummary summary("command line");
  // A random fleet of one family (as one firmware file per run; unknown
  // types fit both) and a random canary and budget.
  const auto makeRound = [&](const std::string& stem, std::vector<soak::SensorFaults>& fleet) {
    const bool g3 = std::uniform_int_distribution<int>(0, 1)(rng) == 1;
    soak::FaultOptions faults;
    faults.sensorTypes = g3 ? std::vector<int>{2720, 7} : std::vector<int>{305, 2700, 7};
    fleet.clear();
    for (int i = 0; i < fleetSize; ++i) {
      fleet.push_back(soak::randomSensor(rng, faults, stem + "-" + std::to_string(i)));
    }
    soak::FleetRoundOptions options;
    options.scenarioFile = dir + "/scenario.json";
    options.firmwareFile = dir + (g3 ? "/fw.frm" : "/fw.bin");
    options.reportsDir = dir + "/reports";
    options.storeFile = dir + "/store/tolvane.db";
    options.traceFile = dir + "/calls.trace";
    options.settings.parallel = parallel;
    std::uniform_int_distribution<int> coin(0, 1);
    if (coin(rng) == 1) options.settings.canary = std::uniform_int_distribution<int>(1, 3)(rng);
    if (coin(rng) == 1) options.settings.maxFailures = std::uniform_int_distribution<int>(3, 12)(rng);
    return options;
  };

  int killRounds = 0;
  int killed = 0;
  int killedUnrecorded = 0;
  int flashedInKilled = 0;
  // Killed rounds until `due` kills have landed; a round that ends before
  // its kill is tried again, within bounds.
  const auto killUntil = [&](int due) {
    while (killed < due && killRounds < 2 * kills + 10) {
      ++killRounds;
      std::vector<soak::SensorFaults> fleet;
      const auto options = makeRound("kill-" + std::to_string(killRounds), fleet);
      const std::chrono::milliseconds after(std::uniform_int_distribution<int>(0, killWithinMs)(rng));
      const auto result = soak::runKilledRound(fleet, options, after, summary);
      // A kill after the run recorded its end cut nothing off: tried again.
      if (result.killed && !result.endedBeforeKill) ++killed;
      if (result.killed && result.run == 0) ++killedUnrecorded;
      flashedInKilled += result.flashed;
    }
  };

  std::vector<soak::SensorFaults> fleet;
  for (int round = 1; summary.updatesDone() < updates; ++round) {
    auto options = makeRound("cli-" + std::to_string(round), fleet);
    const int doneBefore = summary.updatesDone();
    // Each round starts its threads, store and fleet anew: its own peak is
    // what a leak would raise, round after round. The first is not counted:
    // from the second on, the simulator also keeps the fleet it closed last
    // (its flashed firmware carries into the next discovery).
    summary.beginRound();
    soak::runFleetRound(fleet, options, summary);
    summary.endRound(round > 1);
    if (summary.updatesDone() == doneBefore && summary.faults() > 0) break;
    std::printf("soak-cli: round %d (%s, canary %d, budget %d): %d updates done, %d faults, round's peak memory "
                "%ld KiB, heap in use %ld KiB\n",
                round, options.firmwareFile.ends_with(".frm") ? "G3" : "G2", options.settings.canary,
                options.settings.maxFailures, summary.updatesDone(), summary.faults(),
                soak::peakMemoryKib().value_or(-1), soak::heapInUseKib());
    std::fflush(stdout);
    // Kills spread over the updates; only once nothing of the round runs.
    zsdk::sensorList().clear();
    zsdk::close();
    const int due = static_cast<int>(static_cast<long long>(kills) * std::min(summary.updatesDone(), updates) / updates);
    if (due > killed) {
      killUntil(due);
      std::printf("soak-cli: %d runs killed in %d tries, %d sensors asked to flash in them\n", killed,
                  killRounds, flashedInKilled);
      std::fflush(stdout);
    }
  }
  killUntil(kills);

  summary.addFigure("runs killed with SIGKILL", std::to_string(killed) + " (in " + std::to_string(killRounds) +
                    " tries; " + std::to_string(killedUnrecorded) + " before the run was recorded)",
                    ">= " + std::to_string(kills), killed >= kills);
  summary.addFigure("sensors asked to flash in killed runs, each checked in the store",
                    std::to_string(flashedInKilled), "report");

  zsdk::sensorList().clear();
  zsdk::close();
  const auto threads = soak::threadsLeft();
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return summary.finishUpdates(threads, updates);
}
