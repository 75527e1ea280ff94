// tolvane-cli: discovery and firmware updates from a terminal, a script or a
// build server, without a desktop.
#include <CLI/CLI.hpp>
#include <zsdk/log.h>
#include <zsdk/registry.h>

#include <string>
#include <string_view>

#include "app_info.h"
#include "cli/discover_command.h"
#include "cli/document_output.h"
#include "cli/exit_status.h"
#include "cli/interrupt.h"
#include "cli/option_checks.h"
#include "cli/policy_command.h"
#include "cli/store_commands.h"
#include "cli/store_session.h"
#include "cli/system_policy_path.h"
#include "cli/update_command.h"
#include "locale_setup.h"

// Parses the command line, then runs at most one command and returns its exit status. The order
// matters: the policy commands come first and use neither the store nor the sensor library. The
// store commands come next, once the store is open. An update then goes through its checks. Only
// discover and update get as far as loading the sensor library.
int main(int argc, char** argv) {
  tolvane::useUserLocale();
  namespace cli = tolvane::cli;

  CLI::App app{"Finds the sensors on the network and updates their firmware.", "tolvane-cli"};
  app.set_version_flag("--version", std::string("tolvane-cli ") + tolvane::APP_VERSION);
  // At most one command; a missing or unknown one is named after parsing.
  app.require_subcommand(0, 1);
  // Leftover arguments do not fail the parse. They stay on the app for commandFault to name right
  // after parsing, as a fault of its own.
  app.allow_extras();
  // Options of the program may also follow the command (tolvane-cli discover -v).
  app.fallthrough();
  // With an int target the flag counts its repeats: -v gives 1 and -vv gives 2. The library's own
  // lines reach standard error only at 2 or more.
  int verbosity = 0;
  app.add_flag("-v,--verbose", verbosity,
               "More lines: every sensor's starts and percentages in an update run; twice (-vv), also "
               "the sensor library binding's own lines on standard error");
  bool quiet = false;
  app.add_flag("-q,--quiet", quiet, "In an update run, only errors and the summary at the end");
  std::string storePath;
  app.add_option("--store", storePath,
                 "The store of record to use (default: $TOLVANE_STORE, else "
                 "$XDG_DATA_HOME/tolvane/tolvane.db); a file several users may share");

  bool discoverJson = false;
  CLI::App* discover = app.add_subcommand("discover", "List every sensor that answers on the network");
  discover->add_flag("--json", discoverJson, "Write one JSON document instead of a table");

  cli::UpdateOptions update;
  tolvane::RunSettings& settings = update.settings;
  // The options take whole seconds, so the duration defaults held in settings are turned into
  // second counts here and turned back into durations after parsing. duration_cast truncates, so a
  // default of 90.5 s would be offered as 90.
  int stallLimitSec = static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(settings.stallLimit).count());
  int versionTimeoutSec =
      static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(settings.versionCheckTimeout).count());
  // One cap for both --stall-limit and --version-check-timeout. The lower bounds differ: 1 for the
  // stall limit, while 0 is allowed for the read-back wait.
  const int maxWaitSec = static_cast<int>(tolvane::MAX_RUN_WAIT.count());
  CLI::App* updateCommand =
      app.add_subcommand("update", "Update the firmware of the chosen sensors, one after another or several at once");
  updateCommand->add_option("FIRMWARE_FILE", update.firmwareFile,
                            "Firmware file (.bin for G2, .frm for G3); with --retry, the report's file by default");
  auto* all = updateCommand->add_flag("--all", update.all, "Every connected sensor that the file fits");
  auto* sensors = updateCommand->add_option("--sensor", update.sensors, "A sensor by ID or serial number (repeatable)");
  auto* retry = updateCommand->add_option("--retry", update.retryReport,
                                          "Every sensor of this run (a run number, or a run report "
                                          "file) whose update did not complete");
  // These exclusions stop two of --all, --sensor and --retry from being given together. That at
  // least one is given is checked by hand after parsing.
  all->excludes(sensors);
  retry->excludes(all)->excludes(sensors);
  // The Range check makes CLI11 reject a value outside 1..MAX_PARALLEL as a parse error.
  // capture_default_str shows the starting value in --help.
  CLI::Option* parallelOption = updateCommand->add_option("--parallel", settings.parallel, "Sensors updated at once")
      ->check(CLI::Range(1, tolvane::MAX_PARALLEL))
      ->capture_default_str();
  CLI::Option* canaryOption = updateCommand->add_option("--canary", settings.canary,
                            "Update the first N sensors first; the others start only when all N completed "
                            "and their new version was read back")
      ->check(CLI::Range(0, tolvane::MAX_RUN_COUNT));
  CLI::Option* budgetOption = updateCommand->add_option("--max-failures", settings.maxFailures,
                            "Start no further sensor once this many did not complete (0: no limit)")
      ->check(CLI::Range(0, tolvane::MAX_RUN_COUNT));
  CLI::Option* targetOption = updateCommand->add_option("--target-version", settings.targetVersion,
                            "Leave out sensors already at this version; a sensor that reads back "
                            "another version after its update has not completed")
      ->transform(cli::versionText());
  updateCommand->add_option("--poll-interval", settings.pollIntervalSec,
                            "Seconds between two progress queries of an update")
      ->check(cli::finiteRange(tolvane::MIN_POLL_INTERVAL_SEC, tolvane::MAX_POLL_INTERVAL_SEC))
      ->capture_default_str();
  updateCommand->add_flag("--dry-run", update.dryRun, "Show what would be updated and why others are left out; start nothing");
  updateCommand->add_flag("-y,--yes", update.yes, "Flash without asking first (the question is only asked on a terminal)");
  updateCommand->add_flag("--json", update.json, "Write the run report as one JSON document to standard output at the end");
  updateCommand->add_option("--report", update.reportFile, "Also write the JSON run report to this file");
  updateCommand->add_option("--stall-limit", stallLimitSec, "Give up on an update whose progress has not changed for this many seconds")
      ->check(CLI::Range(1, maxWaitSec))
      ->capture_default_str();
  updateCommand->add_option("--version-check-timeout", versionTimeoutSec, "Seconds to wait for the new firmware version after an update")
      ->check(CLI::Range(0, maxWaitSec))
      ->capture_default_str();
  std::string policyFile;
  // Gives update and policy check the same --policy option, bound to the one policyFile string.
  // When the option is absent, envname lets TOLVANE_POLICY fill it.
  const auto addPolicyOption = [&policyFile](CLI::App* command) {
    command->add_option("--policy", policyFile,
                        "A further firmware policy (JSON) that restricts the site's " +
                            std::string(tolvane::SYSTEM_POLICY_PATH) + " (default: $TOLVANE_POLICY)")
        ->envname("TOLVANE_POLICY");
  };
  addPolicyOption(updateCommand);
  std::string fileVersion;
  CLI::Option* fileVersionOption = updateCommand->add_option("--file-version", fileVersion,
                            "The firmware file's version, for the downgrade check when the policy "
                            "does not name it (default: --target-version)")
      ->transform(cli::versionText());
  CLI::Option* allowOlderOption = updateCommand->add_flag("--allow-older", settings.allowOlder,
                          "Let the update take sensors to an older version, unless the policy forbids it");
  CLI::Option* allowReinstallOption = updateCommand->add_flag("--allow-reinstall", settings.allowReinstall,
                          "Flash sensors that already run the file's version again");

  bool runsJson = false;
  // 20 is the default shown in --help. --all turns the limit into 0 when the command runs, which
  // the flag's help describes as every run.
  std::size_t runsLimit = 20;
  bool runsAll = false;
  CLI::App* runs = app.add_subcommand("runs", "List the recent update runs, their state and outcomes");
  runs->add_flag("--json", runsJson, "Write one JSON document instead of a list");
  runs->add_option("--limit", runsLimit, "Show this many of the newest runs")->check(CLI::Range(1, 1000000))->capture_default_str();
  runs->add_flag("--all", runsAll, "Show every run");

  // --json and --csv exclude each other. With neither flag, history and inventory use the text
  // format, while report falls back to JSON.
  const auto addFormat = [](CLI::App* command, bool& json, bool& csv) {
    command->add_flag("--json", json, "Write one JSON document")->excludes(command->add_flag("--csv", csv, "Write CSV"));
  };
  std::string reportRun;
  bool reportJson = false;
  bool reportCsv = false;
  CLI::App* report = app.add_subcommand("report", "Export the report of a run from the store, as JSON (default) or CSV");
  report->add_option("RUN", reportRun, "The run's number (see tolvane-cli runs)")->required();
  addFormat(report, reportJson, reportCsv);

  std::string historySensor;
  bool historyJson = false;
  bool historyCsv = false;
  CLI::App* history = app.add_subcommand("history", "Every update attempt on a sensor (or on every sensor) across runs");
  history->add_option("SENSOR", historySensor, "A sensor by ID or serial number; none: every sensor");
  addFormat(history, historyJson, historyCsv);
  std::size_t historyLimit = 20;
  bool historyAll = false;
  history->add_option("--limit", historyLimit, "Show this many of the newest attempts")
      ->check(CLI::Range(1, 1000000))
      ->capture_default_str();
  history->add_flag("--all", historyAll, "Show every attempt");

  std::string notAt;
  bool inventoryJson = false;
  bool inventoryCsv = false;
  CLI::App* inventory = app.add_subcommand("inventory", "Every sensor ever seen: last seen, last known version, last update");
  inventory->add_option("--not-at", notAt, "Only the sensors not known to run this version");
  addFormat(inventory, inventoryJson, inventoryCsv);

  std::string releaseRun;
  CLI::App* release = app.add_subcommand(
      "release", "Let go of the sensors a cut-off run still holds (after checking them: they may have been flashing)");
  release->add_option("RUN", releaseRun, "The run's number")->required();

  CLI::App* policy = app.add_subcommand("policy", "Check a firmware file against the firmware policy, or "
                                                  "print its entry for a policy");
  // A positive count makes exactly one of check or approve required, so a bare "tolvane-cli
  // policy" is a parse error.
  policy->require_subcommand(1);
  std::string policyFirmware;
  bool policyCheckJson = false;
  CLI::App* policyCheck = policy->add_subcommand(
      "check", "Say which policies are in force and whether they let a firmware file be flashed: exit 0 when "
               "it may, 1 when refused, 2 when a policy or the file cannot be read");
  policyCheck->add_option("FIRMWARE_FILE", policyFirmware, "The firmware file")->required();
  policyCheck->add_flag("--json", policyCheckJson, "Write one JSON document");
  addPolicyOption(policyCheck);
  std::string approveName;
  std::string approveVersion;
  CLI::App* policyApprove =
      policy->add_subcommand("approve", "Print the \"approved\" entry of a firmware file, to paste into a policy");
  // This shares policyFirmware with check. That is harmless, because only one policy subcommand
  // can be parsed.
  policyApprove->add_option("FIRMWARE_FILE", policyFirmware, "The firmware file")->required();
  policyApprove->add_option("--name", approveName, "The name the entry gives the file");
  policyApprove->add_option("--file-version", approveVersion, "The file's firmware version")
      ->transform(cli::versionText());

  app.footer(
      "Exit status of update, highest first: 2 usage, file, store or sensor library error; 130 "
      "interrupted or a question before flashing answered no; 1 an update was attempted and did not complete; 3 some chosen sensors could "
      "not be tried (not connected, not found, held, refused by policy, the file does not fit); 0 every chosen sensor "
      "completed.\nEvery update run is recorded, "
      "as it goes, in the store of record; at its end its report is exported to "
      "$XDG_DATA_HOME/tolvane/reports/ (or ~/.local/share/tolvane/reports/) as JSON and CSV.");

  // Under --json, a failure before the document is a document too: known
  // before parsing, since an option that fails to parse is one.
  for (int i = 1; i < argc && std::string_view(argv[i]) != "--"; ++i) {
    // The scan stops at "--", after which --json would be a positional value. A --json under any
    // command counts, so "tolvane-cli runs --json --limit x" still gets its parse error as a
    // document.
    if (std::string_view(argv[i]) == "--json") cli::expectDocument();
  }
  try {
    app.parse(argc, argv);
    // A non-empty text means the command line named no command or an unknown one. It ends the run
    // with cli::fail's status.
    if (const std::string fault = cli::commandFault(app); !fault.empty()) return cli::fail(fault);
    // None of the three options is required on its own, so the rule that one of them is needed is
    // thrown here. It then takes the same catch path and exit status as a CLI11 parse error.
    if (updateCommand->parsed() && !update.all && update.sensors.empty() && update.retryReport.empty()) {
      throw CLI::RequiredError("--all, --sensor or --retry");
    }
    // The firmware file may be left out only with --retry, where the help text says the report's
    // file is used.
    if (updateCommand->parsed() && update.firmwareFile.empty() && update.retryReport.empty()) {
      throw CLI::RequiredError("FIRMWARE_FILE");
    }
    // The canary's verdict and the target version's both rest on the read-back.
    if (updateCommand->parsed() && versionTimeoutSec == 0 && (settings.canary > 0 || !settings.targetVersion.empty())) {
      throw CLI::ValidationError("--version-check-timeout",
                                 "0 cannot go with --canary or --target-version, which need the new version read back");
    }
  } catch (const CLI::ParseError& error) {
    // app.exit prints the message, help or version and returns CLI11's code. A 0 comes from --help
    // or --version. Any other code is replaced by EXIT_USAGE_OR_SETUP, after the error document is
    // written.
    const int status = app.exit(error);
    if (status == 0) return 0;
    cli::writeErrorDocument(error.what(), cli::EXIT_USAGE_OR_SETUP);
    return cli::EXIT_USAGE_OR_SETUP;
  }
  // The parsed text is copied only when given, so an absent --file-version leaves
  // update.fileVersion as it was.
  if (!fileVersion.empty()) update.fileVersion = fileVersion;
  // This records which options appeared on the command line at all, apart from holding values
  // equal to their defaults. The seven counts are placed by position, so their order must follow
  // the fields of update.given's type.
  update.given = {parallelOption->count() > 0, canaryOption->count() > 0, budgetOption->count() > 0,
                  targetOption->count() > 0,   allowOlderOption->count() > 0, fileVersionOption->count() > 0,
                  allowReinstallOption->count() > 0};
  update.policyFile = policyFile;
  // Turns an absent option, held as an empty string, into nullopt, so approve can tell "not given"
  // from a value.
  const auto given = [](const std::string& text) {
    return text.empty() ? std::nullopt : std::optional<std::string>(text);
  };
  // The policy needs neither the store nor the sensor library.
  if (policyCheck->parsed()) {
    return cli::runPolicyCheck(policyFirmware, policyFile, cli::systemPolicyPath(), policyCheckJson);
  }
  if (policyApprove->parsed()) return cli::runPolicyApprove(policyFirmware, given(approveName), given(approveVersion));
  // The seconds go back into durations only here, after the policy commands have returned. They
  // are checked by runSettingsFault just below.
  settings.stallLimit = std::chrono::seconds(stallLimitSec);
  settings.versionCheckTimeout = std::chrono::seconds(versionTimeoutSec);
  // The window's rule on the same value: one set of limits for both.
  if (updateCommand->parsed()) {
    if (auto fault = tolvane::runSettingsFault(settings)) return cli::fail(*fault);
  }

  // The document alone on standard output, whatever the sensor library
  // prints: set up before the library is loaded.
  if ((discover->parsed() && discoverJson) || (updateCommand->parsed() && update.json)) {
    cli::keepStandardOutputForTheDocument();
  }

  // From here an update or a discovery may wait (for a busy store, the
  // network, the question): an interrupt ends it with one line, exit 130.
  if (updateCommand->parsed()) cli::installInterruptHandler(cli::kInterruptedBeforeRun);
  if (discover->parsed()) cli::installInterruptHandler(cli::kInterruptedDiscovery);
  int status = 0;
  // A failure to open is reported in two ways: a null store, and the exit status written into
  // status. Discover goes on with the null pointer.
  const auto store = cli::openStore(storePath, status);
  // Discovery only adds to the inventory: it goes on without a store.
  if (!store && !discover->parsed()) return status;
  const auto format = [](bool json, bool csv) {
    return json ? cli::Format::Json : csv ? cli::Format::Csv : cli::Format::Text;
  };
  // 0 stands for no limit, so "runs --all" ignores --limit even when both are given.
  if (runs->parsed()) return cli::runRuns(*store, runsAll ? 0 : runsLimit, format(runsJson, false));
  // The format for report is JSON unless --csv is given. Text is never chosen here, because json
  // and csv are never both false.
  if (report->parsed()) return cli::runReport(*store, reportRun, format(!reportCsv, reportCsv), cli::storeForRetry(storePath));
  if (history->parsed()) return cli::runHistory(*store, historySensor, historyAll ? 0 : historyLimit, format(historyJson, historyCsv));
  if (inventory->parsed()) {
    return cli::runInventory(*store, notAt.empty() ? std::nullopt : std::optional<std::string>(notAt),
                             format(inventoryJson, inventoryCsv));
  }
  if (release->parsed()) return cli::runRelease(*store, releaseRun);
  if (updateCommand->parsed()) {
    update.store = store;
    update.storePath = cli::storeForRetry(storePath);
    update.verbosity = verbosity;
    update.quiet = quiet;
    // takeRetryReport may end the run in two ways: with a non-zero status, or with status 0 when
    // it finds nothing left to retry. In the second case the run succeeds without loading the
    // library.
    if (const int taken = cli::takeRetryReport(update); taken != 0 || update.nothingToRetry) return taken;
    // What the retried run brought must hold to the same limits.
    if (auto fault = tolvane::runSettingsFault(update.settings)) return cli::fail(*fault);
    // The firmware file, the report file and the policy are checked in this order. The first
    // non-zero status ends the run before the sensor library is loaded, so a refused update never
    // touches the network.
    if (const int checked = cli::checkFirmwareFile(update); checked != 0) return checked;
    if (const int checked = cli::checkReportFile(update); checked != 0) return checked;
    if (const int checked = cli::applyPolicy(update, cli::systemPolicyPath()); checked != 0) return checked;
  }
  // Standard output carries the results; the binding's lines go to standard
  // error with -vv, and nowhere otherwise, so a good run is silent there.
  zsdk::setLineOutput(verbosity >= 2 ? zsdk::LineOutput::StandardError : zsdk::LineOutput::Discard);
  zsdk::initialize();
  // A null library pointer after initialize means the library could not be loaded. Both discover
  // and update need it, so the run stops with cli::libraryMissing's status.
  if (zsdk::zsdk_lib() == nullptr) return cli::libraryMissing();

  // Discover gets the store as a raw pointer, which may be null when the store failed to open.
  // Update already holds the shared store in update.store.
  status = discover->parsed() ? cli::runDiscover(discoverJson, store.get()) : cli::runUpdate(update);
  // close runs whichever command ran, before main returns that command's status.
  zsdk::close();
  return status;
}
