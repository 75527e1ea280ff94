#include "cli/update_command.h"

#include <unistd.h>
#include <zsdk/sensor.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <system_error>
#include <thread>

#include "workflow/app_paths.h"
#include "cli/exit_status.h"
#include "cli/fleet.h"
#include "cli/interrupt.h"
#include "cli/progress_display.h"
#include "workflow/atomic_file.h"
#include "workflow/firmware_file.h"
#include "workflow/run_report.h"

namespace tolvane::cli {

namespace {

using Clock = std::chrono::steady_clock;

struct Plan {
  std::vector<const FleetSensor*> toUpdate;
  std::vector<SensorRunEntry> leftOut;     // chosen, but cannot be updated
  std::vector<std::string> reasons;        // dry run: why each other sensor is left out
};

SensorRunEntry entryFor(const FleetSensor& sensor) {
  SensorRunEntry entry;
  entry.id = sensor.id;
  entry.serial = sensor.serialText();
  entry.model = sensor.details.model.text;
  entry.firmwareBefore = sensor.firmwareText();
  return entry;
}

bool matches(const FleetSensor& sensor, const std::string& name) {
  return sensor.id == name || (!sensor.details.serial.empty() && sensor.details.serial == name);
}

Plan makePlan(const std::vector<FleetSensor>& fleet, const UpdateOptions& options,
              Family firmware) {
  Plan plan;
  for (const auto& sensor : fleet) {
    const bool named = std::any_of(options.sensors.begin(), options.sensors.end(),
                                   [&](const std::string& n) { return matches(sensor, n); });
    const bool chosen = options.all || named;
    const Family family = sensor.details.model.family;
    const bool fits = familiesFit(firmware, family);
    const Status status = sensor.connected ? CONNECTED : DISCONNECTED;
    if (isEligibleForUpdate(status, chosen, fits)) {
      plan.toUpdate.push_back(&sensor);
      continue;
    }
    std::string reason;
    if (!chosen) {
      reason = "not chosen";
    } else if (!fits) {
      reason = std::string("the firmware is for ") + familyName(firmware) + " sensors, this is a " +
               familyName(family) + " sensor";
      // Named explicitly, it counts against the run; --all just passes it by.
      if (named) {
        auto entry = entryFor(sensor);
        entry.outcome = SensorOutcome::WrongFamily;
        entry.warning = reason;
        plan.leftOut.push_back(std::move(entry));
      }
    } else {
      reason = "not connected";
      auto entry = entryFor(sensor);
      entry.outcome = SensorOutcome::NotConnected;
      entry.warning = reason;
      plan.leftOut.push_back(std::move(entry));
    }
    plan.reasons.push_back(sensor.id + ": left out (" + reason + ")");
  }
  return plan;
}

// Starts the update with the run's attempts and waits; gives the attempts made.
bool startUpdate(zsdk::Sensor& sensor, const std::string& file, ProgressDisplay& display,
                 int& attempts) {
  StartAttempts tries;
  for (;;) {
    const auto next = tries.record(sensor.startFirmwareUpdate(file));
    attempts = tries.attempt();
    if (next == StartAttempts::Next::Started) return true;
    display.line(startFailedLine(sensor.id(), tries.attempt()));
    if (next == StartAttempts::Next::GiveUp) return false;
    std::this_thread::sleep_for(START_RETRY_WAIT);
  }
}

// Polls the started update until it ends or stalls.
SensorOutcome followUpdate(zsdk::Sensor& sensor, Family family, const UpdateOptions& options,
                           ProgressDisplay& display) {
  StallWatch watch(options.stallLimit);
  int previous = 0;
  const auto interval = std::chrono::duration<double>(UPDATE_POLL_INTERVAL_SEC);
  display.progress(sensor.id(), 0);
  for (;;) {
    std::this_thread::sleep_for(interval);
    const int progress = sensor.getFirmwareUpdateProgress();
    const ReportOutcome outcome = classifyProgressReport(progress, previous, family);
    if (updateEnded(outcome)) {
      if (outcome == ReportOutcome::Completed) display.progress(sensor.id(), 100);
      display.line(reportOutcomeLine(outcome, sensor.id()));
      return outcomeOf(outcome);
    }
    display.progress(sensor.id(), progress);
    if (watch.stalled(progress)) {
      display.line(stalledLine(sensor.id(), watch.limit()));
      return SensorOutcome::Stalled;
    }
    previous = progress;
  }
}

SensorRunEntry updateOne(const FleetSensor& sensor, const UpdateOptions& options,
                         ProgressDisplay& display) {
  SensorRunEntry entry = entryFor(sensor);
  const auto began = Clock::now();
  display.line(startingUpdateLine(sensor.id));
  if (!startUpdate(*sensor.handle, options.firmwareFile, display, entry.startAttempts)) {
    entry.outcome = SensorOutcome::StartRefused;
  } else {
    entry.outcome = followUpdate(*sensor.handle, sensor.details.model.family, options, display);
  }
  if (entry.outcome == SensorOutcome::Completed) {
    const VersionCheck check = checkVersionAfterUpdate(
        [&] { return sensor.handle->getDeviceVersion(); }, sensor.details.firmware,
        options.versionCheckTimeout);
    entry.firmwareAfter = check.version;
    entry.warning = versionWarning(check, sensor.id, options.versionCheckTimeout);
    display.line(entry.warning.empty()
                     ? sensor.id + ": firmware " + entry.firmwareBefore + " -> " + *check.version
                     : entry.warning);
  }
  entry.duration = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began);
  return entry;
}

void writeReports(const RunReport& report, const UpdateOptions& options, ProgressDisplay& display) {
  const auto written = writeRunReport(report, reportsDir(userDataDir(userHomeDir())));
  if (written.written) {
    display.line("Report: " + written.written->jsonPath);
  } else {
    display.line("WARNING: couldn't write the run report: " + written.error);
  }
  if (!options.reportFile.empty()) {
    if (const auto error = writeFileAtomically(options.reportFile, reportJson(report))) {
      display.line("WARNING: couldn't write the run report: " + *error);
    }
  }
}

}  // namespace

int checkFirmwareFile(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) {
    return fail("Firmware file " + path + " doesn't exist");
  }
  if (!firmwareFamily(path)) return fail("Unknown firmware file: " + path);
  return EXIT_ALL_COMPLETED;
}

int runUpdate(const UpdateOptions& options) {
  if (const int status = checkFirmwareFile(options.firmwareFile); status != EXIT_ALL_COMPLETED) {
    return status;
  }
  const auto firmware = firmwareFamily(options.firmwareFile);

  std::FILE* out = options.json ? stderr : stdout;
  ProgressDisplay display(out, isatty(fileno(out)) != 0);
  display.line(firmwareOpenedLine(*firmware));

  const auto fleet = discoverFleet();
  if (!fleet) return libraryMissing();
  for (const auto& name : options.sensors) {
    if (std::none_of(fleet->begin(), fleet->end(),
                     [&](const FleetSensor& s) { return matches(s, name); })) {
      return fail("no sensor with ID or serial number " + name);
    }
  }
  const Plan plan = makePlan(*fleet, options, *firmware);

  if (options.dryRun) {
    for (const auto* sensor : plan.toUpdate) {
      display.line(sensor->id + ": would be updated (" + familyName(sensor->details.model.family) +
                   ", firmware " + sensor->firmwareText() + ")");
    }
    for (const auto& reason : plan.reasons) display.line(reason);
    return EXIT_ALL_COMPLETED;
  }
  if (plan.toUpdate.empty() && plan.leftOut.empty()) {
    display.line("No sensors selected for update");
    return EXIT_SOME_FAILED;
  }

  installInterruptHandler();
  RunReport report;
  report.source = "command line";
  // The report outlives the working folder it was made in.
  std::error_code ec;
  report.firmwareFile = std::filesystem::absolute(options.firmwareFile, ec).string();
  report.started = std::chrono::system_clock::now();
  for (const auto& entry : plan.leftOut) display.line(entry.id + ": left out (" + entry.warning + ")");
  for (const auto* sensor : plan.toUpdate) {
    if (interruptRequested()) {
      auto entry = entryFor(*sensor);
      entry.outcome = SensorOutcome::NotStarted;
      report.sensors.push_back(std::move(entry));
      report.interrupted = true;
      continue;
    }
    report.sensors.push_back(updateOne(*sensor, options, display));
  }
  report.sensors.insert(report.sensors.end(), plan.leftOut.begin(), plan.leftOut.end());
  report.ended = std::chrono::system_clock::now();
  if (report.interrupted) display.line("Interrupted: sensors not yet started were left as they were");
  display.line("Update finished");

  writeReports(report, options, display);
  if (options.json) {
    std::fputs(reportJson(report).c_str(), stdout);
    std::fflush(stdout);
  }
  const bool allCompleted =
      std::all_of(report.sensors.begin(), report.sensors.end(),
                  [](const SensorRunEntry& e) { return outcomeSucceeded(e.outcome); });
  return allCompleted ? EXIT_ALL_COMPLETED : EXIT_SOME_FAILED;
}

}  // namespace tolvane::cli
