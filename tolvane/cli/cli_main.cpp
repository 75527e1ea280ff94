// tolvane-cli: discovery and firmware updates from a terminal, a script or a
// build server, without a desktop.
#include <CLI/CLI.hpp>
#include <zsdk/log.h>
#include <zsdk/registry.h>

#include <string>

#include "app_info.h"
#include "cli/discover_command.h"
#include "cli/exit_status.h"
#include "cli/update_command.h"
#include "locale_setup.h"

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
      app.add_subcommand("update", "Update the firmware of the chosen sensors, one after another");
  updateCommand->add_option("FIRMWARE_FILE", update.firmwareFile, "Firmware file (.bin for G2, .frm for G3)")
      ->required();
  auto* all = updateCommand->add_flag("--all", update.all, "Every connected sensor that the file fits");
  auto* sensors = updateCommand->add_option("--sensor", update.sensors, "A sensor by ID or serial number (repeatable)");
  all->excludes(sensors);
  updateCommand->add_flag("--dry-run", update.dryRun, "Show what would be updated and why others are left out; start nothing");
  updateCommand->add_flag("--json", update.json, "Write the run report as one JSON document to standard output at the end");
  updateCommand->add_option("--report", update.reportFile, "Also write the JSON run report to this file");
  updateCommand->add_option("--stall-limit", stallLimitSec, "Give up on an update whose progress has not changed for this many seconds")
      ->check(CLI::PositiveNumber)
      ->capture_default_str();
  updateCommand->add_option("--version-check-timeout", versionTimeoutSec, "Seconds to wait for the new firmware version after an update")
      ->check(CLI::NonNegativeNumber)
      ->capture_default_str();
  app.footer(
      "Exit status: 0 when every chosen sensor was updated, 1 when any was not, 2 for a usage, "
      "file or sensor library error.\nEvery update run is also recorded in "
      "~/.local/share/tolvane/reports/ as JSON and CSV.");

  try {
    app.parse(argc, argv);
    if (updateCommand->parsed() && !update.all && update.sensors.empty()) {
      throw CLI::RequiredError("--all or --sensor");
    }
  } catch (const CLI::ParseError& error) {
    const int status = app.exit(error);
    return status == 0 ? 0 : cli::EXIT_USAGE_OR_SETUP;
  }
  update.stallLimit = std::chrono::seconds(stallLimitSec);
  update.versionCheckTimeout = std::chrono::seconds(versionTimeoutSec);

  if (updateCommand->parsed()) {
    if (const int status = cli::checkFirmwareFile(update.firmwareFile); status != 0) return status;
  }
  // Standard output carries the results; the binding's lines go to standard
  // error with -v, and nowhere otherwise, so a good run is silent there.
  zsdk::setLineOutput(verbose ? zsdk::LineOutput::StandardError : zsdk::LineOutput::Discard);
  zsdk::initialize();
  if (zsdk::zsdk_lib() == nullptr) return cli::libraryMissing();

  const int status = discover->parsed() ? cli::runDiscover(discoverJson) : cli::runUpdate(update);
  zsdk::close();
  return status;
}
