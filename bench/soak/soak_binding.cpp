// The soak's binding half: thousands of sensor updates through zsdk against
// the simulator, a fleet at a time, every sensor of a fleet updating at once
// with its listener at the binding's shortest interval, random faults from
// the scenario knobs, a new discovery each round. See README "Soak run".
//
// Usage: soak_binding [--updates=N] [--fleet=N] [--seed=N]
#include <CLI/CLI.hpp>
#include <zsdk/log.h>
#include <zsdk/registry.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <system_error>

#include "binding_round.h"
#include "process_figures.h"
#include "random_faults.h"
#include "soak_summary.h"

namespace {

// A firmware file of the simulator's format.
void writeFirmware(const std::string& path) {
  std::ofstream(path) << "QUARN-SIM-FIRMWARE version=0.0.0\n";
}

}  // namespace

int main(int argc, char** argv) {
  int updates = 10000;
  int fleetSize = 100;
  unsigned long long seed = std::random_device{}();
  CLI::App app{"Soak through the binding: many parallel sensor updates with random faults"};
  app.add_option("--updates", updates, "sensor updates in all, at least")->capture_default_str();
  app.add_option("--fleet", fleetSize, "sensors per discovery, all updating at once")
      ->capture_default_str()->check(CLI::Range(1, 1000));
  app.add_option("--seed", seed, "seed of the random faults (default: a random one)");
  CLI11_PARSE(app, argc, argv);

  char folder[] = "/tmp/tolvane-soak-binding-XXXXXX";
  if (mkdtemp(folder) == nullptr) {
    std::fprintf(stderr, "soak-binding: no temporary folder\n");
    return 3;
  }
  soak::RoundOptions options;
  options.scenarioFile = std::string(folder) + "/scenario.json";
  options.g2Firmware = std::string(folder) + "/fw.bin";
  options.g3Firmware = std::string(folder) + "/fw.frm";
  writeFirmware(options.g2Firmware);
  writeFirmware(options.g3Firmware);

  // Thousands of binding lines per round would drown the figures.
  zsdk::setLineOutput(zsdk::LineOutput::Discard);
  zsdk::initialize();
  if (zsdk::zsdk_lib() == nullptr) {
    std::fprintf(stderr, "soak-binding: the simulator (%s) could not be loaded\n",
                 zsdk::library_name().c_str());
    return 3;
  }

  std::printf("soak-binding: %d updates, %d sensors at once, listener every %.1f s, seed %llu\n",
              updates, fleetSize, options.pollIntervalSec, seed);
  std::fflush(stdout);
  std::mt19937_64 rng(seed);
  soak::FaultOptions faults;
  soak::SoakSummary summary("binding");
  for (int round = 1; summary.updatesDone() < updates; ++round) {
    std::vector<soak::SensorFaults> fleet;
    for (int i = 0; i < fleetSize; ++i) {
      fleet.push_back(soak::randomSensor(rng, faults, "soak-" + std::to_string(round) + "-" + std::to_string(i)));
    }
    const int doneBefore = summary.updatesDone();
    soak::runBindingRound(fleet, options, summary);
    if (summary.updatesDone() == doneBefore) break;  // the round's fault says why
    std::printf("soak-binding: round %d: %d updates done, %d faults, peak memory %ld KiB\n", round,
                summary.updatesDone(), summary.faults(), soak::peakMemoryKib().value_or(-1));
    std::fflush(stdout);
    summary.markFirstTenthOf(updates);
  }

  // Everything closed: the registry's handles, then the library.
  zsdk::sensorList().clear();
  zsdk::close();
  const auto threads = soak::threadsLeft();
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  return summary.finishUpdates(threads, updates);
}
