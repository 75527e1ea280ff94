/*
 * Runs one update run through the real window and checks the result. runInWindow loads a fresh
 * scenario and lets drive click through discovery, firmware choice, select-all and apply while a
 * stall meter watches. It then finds the single new report and passes each fleet sensor, with its
 * report entry, to checkSensor. checkSensor compares outcome, row state and read-back firmware
 * with what the sensor's faults allow. Every failure is recorded as a fault in the summary, not
 * thrown.
 */
#include "window_run.h"

#include <zsdk/registry.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>

#include "app_paths.h"
#include "gui_stall_meter.h"

namespace soak {

namespace {

using namespace std::chrono_literals;
using tolvane::SensorOutcome;
using window_bench::GuiStallMeter;
using window_bench::QuietWindowLines;

// The row state the window gives an outcome.
tolvane::Status rowStatus(SensorOutcome outcome) {
  // TimedOut and Stalled share one row state; every outcome not listed maps to UPDATE_FAILED.
  switch (outcome) {
    case SensorOutcome::Completed:
      return tolvane::UPDATE_COMPLETED_AND_REBOOTED;
    case SensorOutcome::TimedOut:
    case SensorOutcome::Stalled:
      return tolvane::UPDATE_TIMEOUT_ERROR;
    default:
      return tolvane::UPDATE_FAILED;
  }
}

// The report JSON files in the reports folder that were not there before.
std::vector<std::string> newReports(const std::string& home, std::set<std::string>& seen) {
  std::vector<std::string> found;
  std::error_code ec;
  const std::string dir = tolvane::reportsDir(tolvane::userDataDir(home));
  // The error_code form yields no entries instead of throwing when the folder is missing.
  for (const auto& file : std::filesystem::directory_iterator(dir, ec)) {
    const std::string path = file.path().string();
    // insert succeeds only for a path not seen before, so each report is returned at most once
    // across runs.
    if (file.path().extension() == ".json" && seen.insert(path).second) found.push_back(path);
  }
  return found;
}

// Drives the run; empty when it ended with its record written, else why not.
std::string drive(const window_bench::WindowBenchSession& session, SoakFrame& frame,
                  const WindowRun& run, double& longestGapMs) {
  GuiStallMeter meter(frame);
  QuietWindowLines quiet(session);
  frame.command(frame.discoverMenuItem);
  // Each step returns on its first failure, so later steps never act on a half-discovered table.
  if (!meter.runUntil([&] { return !frame.discoveryUnderWay(); }, 60s)) return "discovery did not finish";
  if (frame.table()->GetNumberRows() != static_cast<int>(run.fleet.size())) {
    return "discovery showed " + std::to_string(frame.table()->GetNumberRows()) + " rows";
  }
  // The file is picked by the run's family, matching the sensor types the fleet was built from.
  const std::string file = session.firmwareFile(run.family == tolvane::G3 ? "fw.frm" : "fw.bin");
  if (!frame.setFirmwareFile(wxString::FromUTF8(file))) return "the firmware file was not taken";
  frame.command(frame.selectAllMenuItem);
  meter.start();
  frame.command(frame.applyUpdatesMenuItem);
  // The record is written once every completed sensor's version is read back.
  const bool ended = meter.runUntil(
      [&] {
        return !frame.windowRun().isUpdating() && frame.statusText() == "Update finished" && frame.windowRun().runs().empty();
      },
      run.deadline);
  longestGapMs = meter.longestGap().count();
  if (!ended) return "the run did not end with its record; status bar: " + frame.statusText().utf8_string();
  return {};
}

// One sensor's row and report entry against its faults.
void checkSensor(SoakFrame& frame, const SensorFaults& faults, const nlohmann::json* entry,
                 SoakSummary& summary) {
  const std::string id = zsdk::decodeIdText(faults.idBytes);
  const std::string name = "sensor " + id;
  // A missing entry or an unknown outcome returns before countUpdate, so only sensors with a known
  // outcome are counted.
  if (entry == nullptr) {
    summary.fault(name + " is missing from the run's report");
    return;
  }
  const auto outcome = tolvane::outcomeNamed(entry->value("outcome", ""));
  if (!outcome) {
    summary.fault(name + " has the outcome \"" + entry->value("outcome", "") + "\" in the report");
    return;
  }
  summary.countUpdate(*outcome);
  const auto allowed = allowedOutcomes(faults);
  if (std::find(allowed.begin(), allowed.end(), *outcome) == allowed.end()) {
    summary.fault(name + " ended as " + tolvane::outcomeName(*outcome) + " (" + describeUpdate(faults) + ")");
  }
  const auto record = frame.table()->GetSensorById(wxString::FromUTF8(id));
  // A missing row is a fault as well, and the firmware check on the row below is then skipped.
  if (!record || record->status() != rowStatus(*outcome)) {
    summary.fault(name + "'s row shows " + (record ? record->statusStr().utf8_string() : "nothing") +
                  " for an update that ended as " + tolvane::outcomeName(*outcome));
  }
  if (*outcome != SensorOutcome::Completed) return;
  const auto after = entry->find("firmwareAfter");
  // A completed update also needs a string equal to the new version and no warning in the entry.
  if (after == entry->end() || !after->is_string() || *after != faults.newVersion ||
      !entry->value("warning", "").empty()) {
    summary.fault(name + " completed, but the report reads back " + (after == entry->end() ? "nothing" : after->dump()) +
                  ", not " + faults.newVersion);
  }
  if (record && record->currentFw().utf8_string() != faults.newVersion) {
    summary.fault(name + " completed, but its row shows firmware " + record->currentFw().utf8_string());
  }
}

}  // namespace

void runInWindow(const window_bench::WindowBenchSession& session, SoakFrame& frame, const WindowRun& run,
                 std::set<std::string>& seenReports, SoakSummary& summary) {
  // A new file each run: the simulator keeps the state of a scenario it has seen.
  session.useScenario("run-" + std::to_string(run.number), scenarioJson(run.fleet));
  double longestGapMs = 0;
  // A failure here gives one fault for the whole run and no per-sensor checks or counts.
  const std::string failure = drive(session, frame, run, longestGapMs);
  if (!failure.empty()) {
    summary.fault("run " + std::to_string(run.number) + ": " + failure);
    return;
  }

  const auto reports = newReports(session.home(), seenReports);
  // Zero new reports and several new reports both fail the run, because the run's own report
  // cannot be told apart.
  if (reports.size() != 1) {
    summary.fault("run " + std::to_string(run.number) + " left " + std::to_string(reports.size()) +
                  " new reports, not 1");
    return;
  }
  // Parsing without exceptions gives a discarded value on bad JSON; that is not an object, so
  // sensors is null and each fleet sensor is then reported as missing.
  nlohmann::json report = nlohmann::json::parse(std::ifstream(reports.front()), nullptr, false);
  const auto& sensors = report.is_object() ? report["sensors"] : nlohmann::json();
  // A wrong count is a fault, but the sensors are still checked one by one.
  if (!sensors.is_array() || sensors.size() != run.fleet.size()) {
    summary.fault("run " + std::to_string(run.number) + "'s report " + reports.front() + " lists " +
                  (sensors.is_array() ? std::to_string(sensors.size()) : "no") + " sensors");
  }
  for (const auto& faults : run.fleet) {
    const std::string id = zsdk::decodeIdText(faults.idBytes);
    const nlohmann::json* entry = nullptr;
    if (sensors.is_array()) {
      for (const auto& candidate : sensors) {
        // All entries are scanned, so when IDs repeat the last match is used.
        if (candidate.value("id", "") == id) entry = &candidate;
      }
    }
    checkSensor(frame, faults, entry, summary);
  }
  std::printf("soak-window: run %d: %zu %s sensors, longest GUI stall %.0f ms\n", run.number,
              run.fleet.size(), run.family == tolvane::G3 ? "G3" : "G2", longestGapMs);
}

}  // namespace soak
