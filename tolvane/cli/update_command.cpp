#include "cli/update_command.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "cli/exit_status.h"
#include "cli/fleet.h"
#include "cli/interrupt.h"
#include "cli/progress_display.h"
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
  std::fputs(reportJson(report).c_str(), stdout);
  std::fflush(stdout);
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
    if (!planned.leftOut) entry.reason = "would be updated";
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
  return EXIT_ALL_COMPLETED;
}

int takeRetryReport(UpdateOptions& options) {
  if (options.retryReport.empty()) return EXIT_ALL_COMPLETED;
  const auto read = readRunReport(options.retryReport);
  if (!read.report) return fail("cannot retry from " + read.error);
  if (options.firmwareFile.empty()) options.firmwareFile = read.report->firmwareFile;
  options.retry = unfinishedEntries(*read.report);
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

  RunOptions run;
  run.source = "command line";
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
  if (view->reportPath()) display.line("Report: " + *view->reportPath());
  if (options.json) printJson(report);
  const int exitStatus = report.interrupted      ? EXIT_INTERRUPTED
                         : update->allSucceeded() ? EXIT_ALL_COMPLETED
                                                  : EXIT_SOME_FAILED;
  if (update->unansweredCalls() > 0) {
    // A thread is stuck in a library call that may never return: the record
    // is complete, so leave without waiting for it.
    std::fflush(nullptr);
    std::_Exit(exitStatus);
  }
  return exitStatus;
}

}  // namespace tolvane::cli
