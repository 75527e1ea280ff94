// tolvane-cli: discovery and firmware updates from a terminal, a script or a
// build server, without a desktop.
#include <CLI/CLI.hpp>
#include <zsdk/log.h>
#include <zsdk/registry.h>

#include <string>

#include "app_info.h"
#include "cli/discover_command.h"
#include "cli/exit_status.h"
#include "cli/runs_command.h"
#include "cli/update_command.h"
#include "workflow/locale_setup.h"

int main(int argc, char** argv) {
  tolvane::useUserLocale();
  namespace cli = tolvane::cli;

  CLI::App app{"Finds the sensors on the network and updates their firmware.", "tolvane-cli"};
  app.set_version_flag("--version", std::string("tolvane-cli ") + tolvane::APP_VERSION);
  app.require_subcommand(1);
  bool verbose = false;
  app.add_flag("-v,--verbose", verbose, "Show the sensor library binding's own lines on standard error");

  bool discoverJson = false;
  CLI::App* discover = app.add_subcommand("discover", "List every sensor that answers on the network");
  discover->add_flag("--json", discoverJson, "Write one JSON document instead of a table");

  cli::UpdateOptions update;
  int stallLimitSec = static_cast<int>(update.stallLimit.count());
  int versionTimeoutSec =
      static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(update.versionCheckTimeout).count());
  CLI::App* updateCommand =
      app.add_subcommand("update", "Update the firmware of the chosen sensors, one after another or several at once");
  updateCommand->add_option("FIRMWARE_FILE", update.firmwareFile,
                            "Firmware file (.bin for G2, .frm for G3); with --retry, the report's file by default");
  auto* all = updateCommand->add_flag("--all", update.all, "Every connected sensor that the file fits");
  auto* sensors = updateCommand->add_option("--sensor", update.sensors, "A sensor by ID or serial number (repeatable)");
  auto* retry = updateCommand->add_option("--retry", update.retryReport,
                                          "Every sensor of this run report whose update did not complete");
  all->excludes(sensors);
  retry->excludes(all)->excludes(sensors);
  updateCommand->add_option("--parallel", update.parallel, "Sensors updated at once")
      ->check(CLI::Range(1, 64))
      ->capture_default_str();
  updateCommand->add_option("--canary", update.canary,
                            "Update the first N sensors first; the others start only when all N completed "
                            "and their new version was read back")
      ->check(CLI::NonNegativeNumber);
  updateCommand->add_option("--max-failures", update.maxFailures,
                            "Start no further sensor once this many did not complete")
      ->check(CLI::PositiveNumber);
  std::string targetVersion;
  updateCommand->add_option("--target-version", targetVersion,
                            "Leave out sensors already at this version; a sensor that reads back "
                            "another version after its update has not completed");
  updateCommand->add_option("--poll-interval", update.pollIntervalSec,
                            "Seconds between two progress queries of an update")
      ->check(CLI::Range(0.3, 60.0))
      ->capture_default_str();
  updateCommand->add_flag("--dry-run", update.dryRun, "Show what would be updated and why others are left out; start nothing");
  updateCommand->add_flag("--json", update.json, "Write the run report as one JSON document to standard output at the end");
  updateCommand->add_option("--report", update.reportFile, "Also write the JSON run report to this file");
  updateCommand->add_option("--stall-limit", stallLimitSec, "Give up on an update whose progress has not changed for this many seconds")
      ->check(CLI::PositiveNumber)
      ->capture_default_str();
  updateCommand->add_option("--version-check-timeout", versionTimeoutSec, "Seconds to wait for the new firmware version after an update")
      ->check(CLI::NonNegativeNumber)
      ->capture_default_str();
  bool runsJson = false;
  CLI::App* runs = app.add_subcommand("runs", "List the recent update runs, their state and outcomes");
  runs->add_flag("--json", runsJson, "Write one JSON document instead of a list");

  app.footer(
      "Exit status: 0 when every chosen sensor was updated, 1 when any was not, 2 for a usage, "
      "file or sensor library error.\nEvery update run is also recorded, as it goes, in "
      "$XDG_DATA_HOME/tolvane/reports/ (or ~/.local/share/tolvane/reports/) as JSON and CSV.");

  try {
    app.parse(argc, argv);
    if (updateCommand->parsed() && !update.all && update.sensors.empty() && update.retryReport.empty()) {
      throw CLI::RequiredError("--all, --sensor or --retry");
    }
    if (updateCommand->parsed() && update.firmwareFile.empty() && update.retryReport.empty()) {
      throw CLI::RequiredError("FIRMWARE_FILE");
    }
  } catch (const CLI::ParseError& error) {
    const int status = app.exit(error);
    return status == 0 ? 0 : cli::EXIT_USAGE_OR_SETUP;
  }
  if (!targetVersion.empty()) update.targetVersion = targetVersion;
  update.stallLimit = std::chrono::seconds(stallLimitSec);
  update.versionCheckTimeout = std::chrono::seconds(versionTimeoutSec);

  if (updateCommand->parsed()) {
    if (const int status = cli::takeRetryReport(update); status != 0) return status;
    if (const int status = cli::checkFirmwareFile(update.firmwareFile); status != 0) return status;
  }
  cli::noteCutOffRuns();
  if (runs->parsed()) return cli::runRuns(runsJson);
  // Standard output carries the results; the binding's lines go to standard
  // error with -v, and nowhere otherwise, so a good run is silent there.
  zsdk::setLineOutput(verbose ? zsdk::LineOutput::StandardError : zsdk::LineOutput::Discard);
  zsdk::initialize();
  if (zsdk::zsdk_lib() == nullptr) return cli::libraryMissing();

  const int status = discover->parsed() ? cli::runDiscover(discoverJson) : cli::runUpdate(update);
  zsdk::close();
  return status;
}
