#include "cli/update_command.h"

#include <unistd.h>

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
#include "cli/progress_display.h"
#include "cli/store_commands.h"
#include "cli/store_session.h"
#include "cli/terminal_run_view.h"
#include "workflow/run_loop.h"
#include "workflow/app_paths.h"
#include "workflow/file_digest.h"
#include "workflow/firmware_file.h"
#include "workflow/firmware_path.h"
#include "workflow/run_plan.h"
#include "workflow/run_report.h"

namespace tolvane::cli {

namespace {

std::string absolutePath(const std::string& path) {
  std::error_code ec;
  const auto absolute = std::filesystem::absolute(path, ec);
  return ec ? path : absolute.string();
}

void printJson(const RunReport& report) {
  std::fputs(reportJson(report).c_str(), documentOutput());
  std::fflush(documentOutput());
}

// A report that starts nothing: a dry run's plan, or a run no sensor fits.
RunReport reportWithoutRun(const UpdateOptions& options, const RunPlan& plan, bool dryRun) {
  RunReport report;
  report.source = "command line";
  report.state = RunState::Ended;
  report.pid = ::getpid();
  report.dryRun = dryRun;
  report.started = report.ended.emplace(std::chrono::system_clock::now());
  report.firmwareFile = absolutePath(options.firmwareFile);
  report.firmwareSha256 = fileSha256(options.firmwareFile).value_or("");
  report.parallel = options.parallel;
  report.canary = options.canary;
  report.maxFailures = options.maxFailures;
  report.targetVersion = options.targetVersion;
  for (const auto& planned : plan.sensors) {
    SensorRunEntry entry = planned.entry;
    if (!planned.leftOut) entry.reason = WOULD_BE_UPDATED;
    report.sensors.push_back(std::move(entry));
  }
  if (dryRun) {
    for (const auto& entry : plan.passedBy) report.sensors.push_back(entry);
  }
  return report;
}

int dryRun(const UpdateOptions& options, const RunPlan& plan, ProgressDisplay& display) {
  for (const auto& planned : plan.sensors) {
    const SensorRunEntry& e = planned.entry;
    if (planned.leftOut) {
      display.line(e.id + ": left out (" + e.reason + ")");
    } else {
      display.line(e.id + ": would be updated (" + familyName(e.family) + ", firmware " +
                   e.firmwareBefore.value_or("N/A") + ")");
    }
  }
  for (const auto& e : plan.passedBy) display.line(e.id + ": left out (" + e.reason + ")");
  if (options.json) printJson(reportWithoutRun(options, plan, true));
  return EXIT_ALL_COMPLETED;
}

}  // namespace

int checkFirmwareFile(const std::string& path) {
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
  if (!fileSha256(path)) return fail("cannot read the firmware file " + path);
  return EXIT_ALL_COMPLETED;
}

int takeRetryReport(UpdateOptions& options) {
  if (options.retryReport.empty()) return EXIT_ALL_COMPLETED;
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
      options.store->call([&](RunStore& store) -> StoreThread::Result {
        live = store.runIsLive(report.number);
        return std::nullopt;
      });
      if (live) return fail("run " + std::to_string(report.number) + " is still going; retry it once it has ended");
      options.retryOf = report.number;
    }
    name = options.retryReport;
  }
  if (options.firmwareFile.empty()) {
    // The run's own file, only as it was then: a file rewritten since is not
    // flashed by a retry unless it is named again.
    const auto now = fileSha256(report.firmwareFile);
    if (now && !report.firmwareSha256.empty() && *now != report.firmwareSha256) {
      return fail("the firmware file " + report.firmwareFile + " changed since " + name + " (SHA-256 " +
                  report.firmwareSha256 + ", now " + *now + "); name the file to flash it anyway");
    }
    options.firmwareFile = report.firmwareFile;
  }
  options.retry = unfinishedEntries(report);
  if (options.retry->empty()) {
    std::printf("Nothing to retry: every sensor of %s completed\n", name.c_str());
    std::fflush(stdout);
    options.nothingToRetry = true;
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
  if (const int status = checkFirmwareFile(options.firmwareFile); status != EXIT_ALL_COMPLETED) {
    return status;
  }
  PlanChoice choice;
  choice.all = options.all;
  choice.names = options.sensors;
  choice.firmware = *firmwareFamily(options.firmwareFile);
  choice.targetVersion = options.targetVersion;
  choice.retry = options.retry;

  std::FILE* out = options.json ? stderr : stdout;
  // One live line fits one sensor at a time; several at once get plain lines.
  ProgressDisplay display(out, options.parallel == 1 && isatty(fileno(out)) != 0);
  display.line(firmwareOpenedLine(choice.firmware));

  int status = EXIT_ALL_COMPLETED;
  const auto fleet = discoverFleet(status);
  if (!fleet) return status;
  recordSightings(*options.store, *fleet);
  RunPlan plan = makeRunPlan(*fleet, choice);
  if (!plan.unknownNames.empty()) {
    return fail("no sensor with ID or serial number " + plan.unknownNames.front());
  }
  if (options.dryRun) return dryRun(options, plan, display);
  if (plan.sensors.empty()) {
    display.line("No sensors selected for update");
    if (options.json) printJson(reportWithoutRun(options, plan, false));
    return EXIT_SOME_FAILED;
  }

  std::optional<std::string> confirmed;
  if (const auto chosen = static_cast<std::size_t>(std::count_if(
          plan.sensors.begin(), plan.sensors.end(), [](const PlannedSensor& p) { return !p.leftOut; }));
      chosen > 0 && !options.yes && someoneToAsk()) {
    confirmed = fileSha256(options.firmwareFile);
    if (!confirmed) return fail("cannot read the firmware file " + options.firmwareFile);
    if (!confirmUpdate(chosen, options.firmwareFile, *confirmed)) {
      // The person chose: no sensor failed, nothing was started.
      std::fputs("Not confirmed: no sensor was updated\n", stderr);
      return EXIT_INTERRUPTED;
    }
  }

  RunOptions run;
  run.source = "command line";
  run.confirmedSha256 = confirmed;
  run.firmwareFile = options.firmwareFile;
  // The report outlives the working folder it was made in.
  run.reportedFirmwareFile = absolutePath(options.firmwareFile);
  run.parallel = options.parallel;
  run.canary = options.canary;
  run.maxFailures = options.maxFailures;
  run.targetVersion = options.targetVersion;
  run.pollIntervalSec = options.pollIntervalSec;
  run.stallLimit = options.stallLimit;
  run.versionCheckTimeout = options.versionCheckTimeout;
  run.reportsDir = reportsDir(userDataDir(userHomeDir()));
  run.extraReport = options.reportFile;
  run.store = options.store;
  run.retryOf = options.retryOf;

  for (const auto& planned : plan.sensors) {
    if (planned.leftOut) display.line(planned.entry.id + ": left out (" + planned.entry.reason + ")");
  }
  const auto loop = std::make_shared<RunLoop>();
  const auto view = std::make_shared<TerminalRunView>(display);
  const auto update = UpdateRun::create(loop, view, std::move(run), std::move(plan.sensors));
  std::string error;
  if (!update->begin(&error)) return fail(error);
  installInterruptHandler();
  update->startStep();
  int interrupts = 0;
  loop->run([&] { return update->ended(); },
            [&] {
              const int requested = interruptsRequested();
              if (requested >= 1 && interrupts < 1) update->interrupt();
              if (requested >= 2 && interrupts < 2) update->finishNow();
              interrupts = requested;
            });
  const RunReport& report = update->currentReport();
  if (report.interrupted) display.line("Interrupted: sensors not yet started were left as they were");
  display.line("Update finished");
  if (view->reportPath()) {
    // A store that failed has not the whole run: the export, written from
    // the run itself, is then the only whole record, and is named as such.
    display.line((update->recordError() ? "Only whole record of this run (the store could not be written): "
                                        : "Report: ") +
                 *view->reportPath());
  }
  if (options.json) printJson(report);
  // A store that could not be written was named when it happened.
  const int exitStatus = update->recordError()   ? EXIT_USAGE_OR_SETUP
                         : report.interrupted      ? EXIT_INTERRUPTED
                         : update->allSucceeded() ? EXIT_ALL_COMPLETED
                                                  : EXIT_SOME_FAILED;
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
