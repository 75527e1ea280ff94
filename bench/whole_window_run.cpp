/*
 * Times whole runs of the bench window, pairing wall time from GuiStallMeter's clock with the
 * process's user and system CPU time from getrusage. idleCpuPerSecond measures that CPU rate while
 * the window only waits. timeWholeRun chains discovery, the firmware file, select all and apply,
 * stops at the first failing step, then checks each row's end status and closes the frame on every
 * path.
 */
#include "whole_window_run.h"

#include <sys/resource.h>

#include "gui_stall_meter.h"

namespace window_bench {

using namespace std::chrono_literals;

namespace {

double processCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // A timeval in seconds: 2 s and 500000 µs give 2.5.
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace

double idleCpuPerSecond(BenchFrame* frame, std::chrono::seconds span) {
  GuiStallMeter meter(*frame);
  const double cpuStart = processCpuSeconds();
  const auto start = GuiStallMeter::Clock::now();
  // The condition never holds, so only the span ends the wait.
  meter.runUntil([] { return false; }, span);
  const double seconds = std::chrono::duration<double>(GuiStallMeter::Clock::now() - start).count();
  // CPU over wall time: 0.3 CPU seconds over 10 s give 0.03.
  return (processCpuSeconds() - cpuStart) / seconds;
}

WholeRunTimes timeWholeRun(const WindowBenchSession& session, BenchFrame* frame, SensorData::Status expectedEnd,
                           std::chrono::seconds discoveryLimit, std::string& failure) {
  WholeRunTimes result;
  failure.clear();
  {
    GuiStallMeter meter(*frame);
    QuietWindowLines quiet(session);
    frame->command(frame->discoverMenuItem);
    if (!meter.runUntil([&] { return !frame->discoveryUnderWay(); }, discoveryLimit)) {
      failure = "discovery did not finish";
    } else if (!frame->setFirmwareFile(session.firmwareFile("fw.bin"))) {
      failure = "the firmware file was not taken";
    } else {
      frame->command(frame->selectAllMenuItem);
      meter.start();
      const auto start = GuiStallMeter::Clock::now();
      const double cpuStart = processCpuSeconds();
      frame->command(frame->applyUpdatesMenuItem);
      const bool ended = meter.runUntil(
          [&] { return !frame->windowRun().isUpdating() && frame->statusText() == "Update finished"; }, 10min);
      // Timed to the meter's doneAt(), not to now.
      result.seconds = std::chrono::duration<double>(meter.doneAt() - start).count();
      result.cpuSeconds = processCpuSeconds() - cpuStart;
      result.longestGapMs = meter.longestGap().count();
      result.longestGapCpuMs = meter.longestGapCpu().count();
      if (!ended) failure = "the update run did not end; status bar: " + frame->statusText().utf8_string();
    }
  }
  // Stops at the first mismatched row and is skipped when the run already failed.
  for (int row = 0; failure.empty() && row < frame->table()->GetNumberRows(); ++row) {
    const auto record = frame->table()->GetSensor(row);
    if (record->status() != expectedEnd) {
      failure = "row " + std::to_string(row) + " ended as " + record->statusStr().utf8_string();
    }
  }
  WindowBenchSession::closeFrame(frame);
  return result;
}

}  // namespace window_bench
