/*
 * Models one sensor's firmware update over time, driven by scenario knobs. start checks the file
 * and creates a Run aimed at a target version; progress reports its percent, from a scripted
 * sequence or from elapsed time over durationMs, and applies the fail, hang and stall knobs.
 * settle marks a timed run complete once its duration is over, even if nobody queried it. version
 * adopts the target only after completion plus rebootMs.
 */
#include "firmware_update.h"

#include "regular_file.h"

#include <algorithm>
#include <filesystem>
#include <sstream>

namespace quarn_sim {

std::optional<std::string> firmwareFileVersion(const std::string& path) {
  // Only the start: a firmware image is large and its first line is short.
  const FileRead file = readRegularFilePrefix(path, 4096);
  if (!file.ok || file.bytes.empty()) return std::nullopt;
  std::string line = file.bytes.substr(0, file.bytes.find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  std::istringstream words(line);
  std::string word;
  if (!(words >> word) || word != "QUARN-SIM-FIRMWARE") return std::nullopt;
  while (words >> word)
    if (word.starts_with("version=") && word.size() > 8) return word.substr(8);
  return std::nullopt;
}

FirmwareUpdate::FirmwareUpdate(UpdateKnobs knobs, std::string version)
    : m_knobs(std::move(knobs)), m_version(std::move(version)) {}

int FirmwareUpdate::start(Family family, const std::string& path, Clock::time_point now) {
  ++m_startCalls;
  // The counter grows on every call: with refuseStarts 2, calls one and two return 100 and the
  // third may start.
  if (m_startCalls <= m_knobs.refuseStarts) return 100;
  std::error_code ec;
  if (!acceptsFirmwarePath(family, path) || !std::filesystem::is_regular_file(path, ec)) return 100;
  // The flash of a finished earlier update stays, even if its reboot was cut short.
  settle(now);
  // A completed earlier run's target is installed even if its reboot time has not passed.
  if (m_run && m_run->completedAt) m_version = m_run->target;
  Run run;
  run.startedAt = now;
  run.target = m_knobs.newVersion ? *m_knobs.newVersion
                                  : firmwareFileVersion(path).value_or(m_version);
  m_run = std::move(run);
  return 0;
}

int FirmwareUpdate::rawPercent(Run& run, Clock::time_point now) {
  const auto& seq = m_knobs.progressSequence;
  if (!seq.empty()) {
    // The last entry repeats: with {10, 50, 100}, the fourth query still returns 100.
    const int value = seq[std::min(run.nextInSequence, seq.size() - 1)];
    ++run.nextInSequence;
    return value;
  }
  if (m_knobs.durationMs <= 0) return 100;
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::milliseconds>(now - run.startedAt).count();
  // With durationMs 2000 and 500 ms elapsed, 500 * 100 / 2000 gives 25.
  return static_cast<int>(std::min<long long>(100, elapsed * 100 / m_knobs.durationMs));
}

int FirmwareUpdate::progress(Clock::time_point now, int& out) {
  if (!m_run) {
    out = 0;  // nothing started: an idle sensor reports 0
    return 0;
  }
  Run& run = *m_run;
  if (run.failed) return m_knobs.failStatus;
  const int percent = rawPercent(run, now);
  if (m_knobs.failAtPercent && percent >= *m_knobs.failAtPercent) {
    run.failed = true;
    return m_knobs.failStatus;
  }
  if (m_knobs.hangAtPercent && percent >= *m_knobs.hangAtPercent) run.hanging = true;
  if (percent < 100) {
    out = percent;
    return 0;
  }
  // A stalled run reports status 2 at 100 and never completes.
  if (m_knobs.stallAfter99) return 2;
  if (!run.completedAt) {
    // A timed run completes at its nominal end, not at the query time.
    run.completedAt = m_knobs.progressSequence.empty()
                          ? run.startedAt + std::chrono::milliseconds(m_knobs.durationMs)
                          : now;
  }
  out = m_knobs.reportAbove100.value_or(percent);
  return 0;
}

std::chrono::milliseconds FirmwareUpdate::queryHang() const {
  if (!m_run || !m_run->hanging) return std::chrono::milliseconds(0);
  return std::chrono::milliseconds(m_knobs.hangMs);
}

void FirmwareUpdate::settle(Clock::time_point now) {
  if (!m_run || m_run->failed) return;
  // A timed update ends on its own, queried or not, unless a knob keeps it from 100.
  const bool timed = m_knobs.progressSequence.empty();
  const bool reaches100 =
      !m_knobs.stallAfter99 && !(m_knobs.failAtPercent && *m_knobs.failAtPercent <= 100);
  if (timed && reaches100 && !m_run->completedAt) {
    const auto end = m_run->startedAt + std::chrono::milliseconds(m_knobs.durationMs);
    if (now >= end) m_run->completedAt = end;
  }
}

const std::string& FirmwareUpdate::version(Clock::time_point now) {
  settle(now);
  if (m_run && m_run->completedAt &&
      now >= *m_run->completedAt + std::chrono::milliseconds(m_knobs.rebootMs))
    m_version = m_run->target;
  return m_version;
}

}  // namespace quarn_sim
