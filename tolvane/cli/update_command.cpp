#include "cli/update_command.h"

#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "cli/confirm_prompt.h"
#include "cli/document_output.h"
#include "cli/exit_status.h"
#include "cli/fleet.h"
#include "cli/interrupt.h"
#include "cli/outcome_lines.h"
#include "cli/plan_question.h"
#include "cli/progress_display.h"
#include "cli/run_exit_status.h"
#include "cli/run_summary.h"
#include "cli/status_line.h"
#include "cli/store_commands.h"
#include "cli/store_session.h"
#include "cli/terminal_run_view.h"
#include "run_loop.h"
#include "app_paths.h"
#include "file_digest.h"
#include "firmware_file.h"
#include "firmware_path.h"
#include "run_outcomes.h"
#include "run_plan.h"
#include "run_report.h"
#include "visible_text.h"

namespace tolvane::cli {

namespace {

std::string absolutePath(const std::string& path) {
  std::error_code ec;
  const auto absolute = std::filesystem::absolute(path, ec);
  return ec ? path : absolute.string();
}

void printJson(const RunReport& report) { writeDocument(reportJson(report)); }

// A report that starts nothing: a dry run's plan, or a run no sensor fits.
RunReport reportWithoutRun(const UpdateOptions& options, const RunPlan& plan, bool dryRun) {
  RunReport report;
  report.source = "command line";
  report.state = RunState::Ended;
  report.pid = ::getpid();
  report.dryRun = dryRun;
  report.started = report.ended.emplace(std::chrono::system_clock::now());
  report.firmwareFile = absolutePath(options.firmwareFile);
  report.firmwareSha256 = options.firmwareSha256;
  report.settings = options.settings;
  if (options.policy) {
    report.policy = RunPolicy{options.policy->sources,
                              fileVerdict(*options.policy, report.firmwareSha256).text(),
                              options.fileVersion, options.settings.allowOlder, options.policy->allowDowngrade,
                              options.settings.allowReinstall};
  }
  for (const auto& planned : plan.sensors) {
    SensorRunEntry entry = planned.entry;
    if (!planned.leftOut) entry.reason = WOULD_BE_UPDATED;
    report.sensors.push_back(std::move(entry));
  }
  if (dryRun) {
    for (const auto& entry : plan.notFitting) report.sensors.push_back(entry);
    for (const auto& entry : plan.passedBy) report.sensors.push_back(entry);
  }
  return report;
}

// Why nothing can be started, when the file fits no connected sensor.
std::optional<std::string> nothingFits(const std::vector<DiscoveredSensor>& fleet, const RunPlan& plan,
                                       Family firmware) {
  if (std::any_of(plan.sensors.begin(), plan.sensors.end(), [](const PlannedSensor& p) { return !p.leftOut; })) {
    return std::nullopt;
  }
  std::vector<Family> connected;
  for (const auto& sensor : fleet) {
    if (!sensor.connected) continue;
    if (familiesFit(firmware, sensor.details.model.family)) return std::nullopt;
    connected.push_back(sensor.details.model.family);
  }
  return fitsNoneReason(firmware, connected);
}

void showAll(ProgressDisplay& display, const std::vector<std::string>& lines) {
  for (const auto& line : lines) display.line(line);
}

// A dry run's document marks each sensor, so a script needs no reason text:
// "plan" is "planned", "leftOut" or "notChosen"; "class" what flashing would
// do to a planned one (upgrade, reinstall, downgrade, not checked), or the
// outcome that leaves one out.
std::string dryRunJson(const UpdateOptions& options, const RunPlan& plan) {
  auto document = nlohmann::ordered_json::parse(reportJson(reportWithoutRun(options, plan, true)));
  std::vector<std::pair<const char*, std::optional<std::string>>> marks;
  for (const auto& planned : plan.sensors) {
    if (planned.leftOut) {
      marks.emplace_back("leftOut", outcomeName(planned.entry.outcome));
    } else {
      marks.emplace_back("planned", planClassName(planClass(planned.entry.firmwareBefore, options.fileVersion)));
    }
  }
  for (const auto& entry : plan.notFitting) marks.emplace_back("leftOut", outcomeName(entry.outcome));
  for (std::size_t i = 0; i < plan.passedBy.size(); ++i) marks.emplace_back("notChosen", std::nullopt);
  auto& sensors = document["sensors"];
  for (std::size_t i = 0; i < marks.size() && i < sensors.size(); ++i) {
    sensors[i]["plan"] = marks[i].first;
    sensors[i]["class"] = marks[i].second ? nlohmann::ordered_json(*marks[i].second) : nlohmann::ordered_json();
  }
  return document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

int dryRun(const UpdateOptions& options, const RunPlan& plan, const std::optional<std::string>& fits,
           ProgressDisplay& display) {
  if (!options.quiet) {
    for (const auto& planned : plan.sensors) {
      const SensorRunEntry& e = planned.entry;
      if (planned.leftOut) {
        display.line(leftOutLine(e));
      } else {
        display.line(e.id + ": would be updated (" + familyName(e.family) + ", firmware " +
                     e.firmwareBefore.value_or("N/A") + ")");
      }
    }
    for (const auto& e : plan.notFitting) display.line(leftOutLine(e));
    for (const auto& e : plan.passedBy) display.line(leftOutLine(e));
  }
  showAll(display, dryRunSummary(plan, fits));
  if (options.json) writeDocument(dryRunJson(options, plan));
  return EXIT_ALL_COMPLETED;
}

}  // namespace

int checkFirmwareFile(UpdateOptions& options) {
  const std::string& path = options.firmwareFile;
  switch (firmwarePathFault(path)) {
    case FirmwarePathFault::ControlCharacter:
      return fail("Firmware path refused, it holds a control character: " + visiblePath(path));
    case FirmwarePathFault::Missing:
      return fail("Firmware file " + path + " doesn't exist");
    case FirmwarePathFault::NotRegularFile:
      return fail("Firmware file " + path + " is not a regular file");
    case FirmwarePathFault::UnknownType:
      return fail("Unknown firmware file: " + path);
    case FirmwarePathFault::None:
      break;
  }
  // As the run itself does when it pins the file, a dry run included.
  const auto digest = fileSha256(path);
  if (!digest) return fail("cannot read the firmware file " + path);
  options.firmwareSha256 = *digest;
  return EXIT_ALL_COMPLETED;
}

namespace {

// A retry keeps the limits of the run it retries unless told otherwise.
void takeSettingsOf(const RunReport& report, bool fileNamed, UpdateOptions& options) {
  RunSettings& settings = options.settings;
  const UpdateOptions::Given& given = options.given;
  if (!given.parallel) settings.parallel = report.settings.parallel;
  if (!given.canary) settings.canary = report.settings.canary;
  if (!given.maxFailures) settings.maxFailures = report.settings.maxFailures;
  if (!given.targetVersion) settings.targetVersion = report.settings.targetVersion;
  if (!report.policy) return;
  if (!given.allowOlder) settings.allowOlder = report.policy->allowOlder;
  if (!given.allowReinstall) settings.allowReinstall = report.policy->allowReinstall;
  // The version named for that very file: a file named anew may be another.
  if (!given.fileVersion && !fileNamed && report.policy->fileVersion) {
    options.fileVersion = report.policy->fileVersion;
  }
}

// Under --json, a retry that finds nothing to retry is a run of no sensors.
RunReport nothingRetried(const UpdateOptions& options, const RunReport& retried) {
  RunReport report;
  report.source = "command line";
  report.state = RunState::Ended;
  report.pid = ::getpid();
  report.started = report.ended.emplace(std::chrono::system_clock::now());
  report.firmwareFile = absolutePath(options.firmwareFile);
  report.firmwareSha256 = fileSha256(options.firmwareFile).value_or(retried.firmwareSha256);
  report.settings = options.settings;
  return report;
}

}  // namespace

int takeRetryReport(UpdateOptions& options) {
  if (options.retryReport.empty()) return EXIT_ALL_COMPLETED;
  const bool fileNamed = !options.firmwareFile.empty();
  RunReport report;
  std::string name;
  if (const auto number = runNumber(options.retryReport)) {
    std::optional<StoredRun> stored;
    bool live = false;
    options.store->call([&](RunStore& store) -> StoreThread::Result {
      stored = store.run(*number);
      live = stored && store.runIsLive(*number);
      return std::nullopt;
    });
    if (!stored) return fail("there is no run " + options.retryReport + " in the store");
    if (live) {
      return fail("run " + options.retryReport + " is still going; retry it once it has ended");
    }
    report = std::move(stored->report);
    options.retryOf = *number;
    name = "run " + options.retryReport;
  } else {
    auto read = readRunReport(options.retryReport);
    if (!read.report) return fail("cannot retry from " + read.error);
    report = std::move(*read.report);
    if (report.number != 0 && !report.dryRun) {
      bool live = false;
      // Another store's run number (or a store made again) names another run
      // here: its sensors are planned anew, subject to this store's holds.
      bool ours = false;
      options.store->call([&](RunStore& store) -> StoreThread::Result {
        ours = !report.store.empty() && report.store == store.id();
        live = ours && store.runIsLive(report.number);
        return std::nullopt;
      });
      if (live) return fail("run " + std::to_string(report.number) + " is still going; retry it once it has ended");
      if (ours) options.retryOf = report.number;
    }
    name = options.retryReport;
  }
  if (options.firmwareFile.empty()) {
    // The run's own file, only as it was then: a file rewritten since is not
    // flashed by a retry unless it is named again.
    if (const auto change = retryFileChange(report)) {
      return fail("the firmware file " + report.firmwareFile + " " + change->what + " since " + name +
                  change->digests + "; name the file to flash it anyway");
    }
    options.firmwareFile = report.firmwareFile;
  }
  takeSettingsOf(report, fileNamed, options);
  options.retry = unfinishedEntries(report);
  if (options.retry->empty()) {
    if (const auto settled = entriesNeedingDecision(report); !settled.empty()) {
      std::printf("Nothing to retry: the sensors of %s that did not complete need another file or a decision: %s\n",
                  visibleText(name).c_str(), idList(settled).c_str());
    } else {
      std::printf("Nothing to retry: every sensor of %s completed\n", visibleText(name).c_str());
    }
    std::fflush(stdout);
    options.nothingToRetry = true;
    if (options.json) writeDocument(reportJson(nothingRetried(options, report)));
  }
  return EXIT_ALL_COMPLETED;
}

int checkReportFile(const UpdateOptions& options) {
  if (options.reportFile.empty()) return EXIT_ALL_COMPLETED;
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path report = fs::absolute(options.reportFile, ec);
  const fs::path folder = report.parent_path();
  if (!fs::is_directory(folder, ec)) {
    return fail("cannot write the report " + options.reportFile + ": no folder " + folder.string());
  }
  if (fs::equivalent(report, options.firmwareFile, ec)) {
    return fail("the report " + options.reportFile + " would overwrite the firmware file");
  }
  const fs::path exports = reportsDir(userDataDir(userHomeDir()));
  if (fs::equivalent(folder, exports, ec)) {
    return fail("the report " + options.reportFile + " would be among the reports the program exports itself, in " +
                exports.string() + "; name a file elsewhere");
  }
  if (fs::exists(report, ec) && !fs::is_regular_file(report, ec)) {
    return fail("the report " + options.reportFile + " is not a regular file");
  }
  return EXIT_ALL_COMPLETED;
}

int runUpdate(const UpdateOptions& options) {
  PlanChoice choice;
  choice.all = options.all;
  choice.names = options.sensors;
  choice.firmware = *firmwareFamily(options.firmwareFile);
  choice.settings = options.settings;
  choice.retry = options.retry;
  choice.fileVersion = options.fileVersion;
  choice.downgradesAllowed = !options.policy || options.policy->allowDowngrade;

  std::FILE* out = options.json ? stderr : stdout;
  // The live line goes to standard error, so it shows also when standard
  // output is a file; nowhere when that is no terminal.
  std::optional<StatusLine> status;
  if (!options.quiet && isatty(fileno(stderr)) != 0) status.emplace(stderr);
  ProgressDisplay display(out, status ? &*status : nullptr);
  if (!options.quiet) display.line(firmwareOpenedLine(choice.firmware));

  int exitStatus = EXIT_ALL_COMPLETED;
  const auto fleet = discoverFleet(exitStatus);
  if (!fleet) return exitStatus;
  recordSightings(*options.store, *fleet);
  // The plan, a dry run's too, leaves out what other runs hold; the claim as
  // the run begins has the last word.
  std::string holdsError;
  auto holds = holdsOnFleet(*options.store, *fleet, options.retryOf, holdsError);
  if (!holds) return fail(holdsError);
  choice.holds = std::move(*holds);
  RunPlan plan = makeRunPlan(*fleet, choice);
  if (!plan.unknownNames.empty()) {
    return fail("no sensor with ID or serial number " + plan.unknownNames.front());
  }
  const auto fits = nothingFits(*fleet, plan, choice.firmware);
  // Said with the summary, after the run's own lines.
  const auto downgradeNotChecked = [&] {
    if (!options.fileVersion && !options.quiet) {
      display.line("Downgrade check not made: the firmware file's version is not known "
                   "(--file-version or --target-version names it)");
    }
  };
  if (options.dryRun) {
    downgradeNotChecked();
    return dryRun(options, plan, fits, display);
  }
  if (plan.sensors.empty()) {
    display.line("No sensors selected for update");
    SummaryFacts facts;
    facts.nothingFits = fits;
    const RunReport empty = reportWithoutRun(options, plan, false);
    showAll(display, runSummary(empty, facts));
    if (options.json) printJson(empty);
    return updateExitStatus(empty.sensors, false, false);
  }

  if (const auto chosen = static_cast<std::size_t>(std::count_if(
          plan.sensors.begin(), plan.sensors.end(), [](const PlannedSensor& p) { return !p.leftOut; }));
      chosen > 0 && !options.yes && someoneToAsk()) {
    // A person may be at the terminal: never flash past them unasked.
    const int terminal = openTerminal();
    if (terminal < 0) {
      return fail("standard input is a terminal, but the controlling terminal (/dev/tty) cannot be opened to "
                  "ask before flashing; nothing was flashed (give -y to flash without the question)");
    }
    if (!confirmUpdate(terminal, planLines(plan, options.fileVersion), chosen, options.firmwareFile,
                       options.firmwareSha256)) {
      // The person said no: nothing was started, so nothing completed either.
      std::fputs("Not confirmed: nothing was flashed\n", stderr);
      writeErrorDocument("Not confirmed: nothing was flashed", EXIT_SOME_FAILED);
      return EXIT_SOME_FAILED;
    }
  }

  RunOptions run;
  run.source = "command line";
  run.confirmedSha256 = options.firmwareSha256;
  run.firmwareFile = options.firmwareFile;
  // The report outlives the working folder it was made in.
  run.reportedFirmwareFile = absolutePath(options.firmwareFile);
  run.settings = options.settings;
  run.reportsDir = reportsDir(userDataDir(userHomeDir()));
  run.extraReport = options.reportFile;
  run.store = options.store;
  run.retryOf = options.retryOf;
  run.policy = options.policy;
  run.fileVersion = options.fileVersion;
  run.retryStore = options.storePath;

  if (!options.quiet) {
    for (const auto& planned : plan.sensors) {
      if (planned.leftOut) display.line(leftOutLine(planned.entry));
    }
    for (const auto& e : plan.notFitting) display.line(leftOutLine(e));
  }
  ViewOptions viewOptions;
  viewOptions.verbosity = options.verbosity;
  viewOptions.quiet = options.quiet;
  const auto loop = std::make_shared<RunLoop>();
  const auto view = std::make_shared<TerminalRunView>(display, status ? &*status : nullptr, viewOptions, plan.sensors);
  const auto update = UpdateRun::create(loop, view, std::move(run), std::move(plan.sensors));
  view->watch(update);
  // A store another program writes is waited for, as long as a sensor may
  // go without progress; Ctrl+C or SIGTERM meanwhile ends the wait, and the
  // run, before anything started. Begun, the run's row and lock go together.
  setInterruptPhase(InterruptPhase::Beginning);
  options.store->call([&](RunStore& store) -> StoreThread::Result {
    store.setBusyLimit(std::max<std::chrono::milliseconds>(
        std::chrono::minutes(2), std::chrono::duration_cast<std::chrono::milliseconds>(options.settings.stallLimit)));
    store.setStopWaiting([] { return interruptsRequested() > 0; });
    return std::nullopt;
  });
  std::string error;
  if (!update->begin(&error)) {
    if (interruptsRequested() > 0) {
      std::fprintf(stderr, "%s\n", kInterruptedWaitingForStore);
      writeErrorDocument("interrupted while waiting for the store: no sensor was started", EXIT_INTERRUPTED);
      return EXIT_INTERRUPTED;
    }
    return fail(error);
  }
  setInterruptPhase(InterruptPhase::Running);
  update->startStep();
  int interrupts = 0;
  // The loop's timer redraws the live line, a few times a second at most.
  loop->run([&] { return update->ended(); },
            [&] {
              const int requested = interruptsRequested();
              if (requested >= 1 && interrupts < 1) update->interrupt();
              if (requested >= 2 && interrupts < 2) update->finishNow();
              interrupts = requested;
              view->tick();
            });
  view->close();
  const RunReport& report = update->currentReport();
  if (report.interrupted) display.line("Interrupted: sensors not yet started were left as they were");
  if (!options.quiet) display.line("Update finished");
  downgradeNotChecked();
  SummaryFacts facts;
  facts.reportPath = view->reportPath();
  facts.reportIsOnlyRecord = update->recordError().has_value();
  facts.nothingFits = fits;
  // A store that failed has not the whole run: a retry reads the export.
  const std::string retryOf = facts.reportIsOnlyRecord ? view->reportPath().value_or("")
                              : report.number > 0     ? std::to_string(report.number)
                                                      : "";
  if (!retryOf.empty()) {
    facts.retryCommand = retryCommand(retryOf, options.storePath);
    facts.retrySettings = retrySettingsText(options.settings);
  }
  showAll(display, runSummary(report, facts));
  if (options.json) {
    RunReport shown = report;
    shown.retryCommand = unfinishedEntries(report).empty() || facts.retryCommand.empty()
                             ? std::nullopt
                             : std::optional<std::string>(facts.retryCommand);
    printJson(shown);
  }
  // A store that could not be written was named when it happened.
  exitStatus = updateExitStatus(report.sensors, report.interrupted, update->recordError().has_value());
  if (update->unansweredCalls() > 0 || interrupts >= 2) {
    // A thread is stuck in a library call that may never return, or the user
    // asked twice not to wait: the record is complete, so leave without
    // waiting for the polling threads.
    std::fflush(nullptr);
    std::_Exit(exitStatus);
  }
  return exitStatus;
}

}  // namespace tolvane::cli
