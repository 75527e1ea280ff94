/*
 * Reads the update-*.json reports in a folder, newest first, and classifies each as ended, cut off
 * or running from its recorded state and whether its recorded process still exists.
 * claimCutOffRuns also rewrites the reports of running runs whose process is gone, marking them
 * cut off on disk so each is named only once.
 */
#include "workflow/run_history.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "workflow/atomic_file.h"

namespace tolvane {

namespace {

bool processGone(pid_t pid) {
  // A pid of zero or less counts as gone and our own process never does; signal 0 only tests
  // existence, and any error but ESRCH, such as EPERM for another user's process, counts as alive.
  if (pid <= 0) return true;
  if (pid == ::getpid()) return false;
  return ::kill(pid, 0) != 0 && errno == ESRCH;
}

RecordedState stateOf(const RunReport& report) {
  if (report.state == RunState::CutOff) return RecordedState::CutOff;
  if (report.state == RunState::Ended) return RecordedState::Ended;
  return processGone(report.pid) ? RecordedState::CutOff : RecordedState::Running;
}

std::vector<std::filesystem::path> reportFiles(const std::string& dir) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  // A folder that cannot be read yields no files rather than an error.
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    const auto name = e.path().filename().string();
    if (name.starts_with("update-") && e.path().extension() == ".json") files.push_back(e.path());
  }
  // The names carry the UTC start time, so the newest sorts last.
  std::sort(files.begin(), files.end(), std::greater<>());
  return files;
}

}  // namespace

const char* recordedStateName(RecordedState state) {
  switch (state) {
    case RecordedState::Running:
      return "running";
    case RecordedState::CutOff:
      return "cut off";
    case RecordedState::Ended:
      break;
  }
  // Ended, and any value the switch does not name, give "ended".
  return "ended";
}

std::vector<RecordedRun> recordedRuns(const std::string& dir, std::size_t limit) {
  std::vector<RecordedRun> runs;
  for (const auto& file : reportFiles(dir)) {
    // The limit counts readable reports only: unreadable ones are skipped without using up a
    // place.
    if (runs.size() >= limit) break;
    auto read = readRunReport(file.string());
    if (!read.report) continue;
    RecordedRun run{file.string(), std::move(*read.report), RecordedState::Ended, {}};
    run.state = stateOf(run.report);
    for (const auto& s : run.report.sensors) ++run.outcomes[outcomeName(s.outcome)];
    runs.push_back(std::move(run));
  }
  return runs;
}

namespace {

// Only a running report needs reading whole: its state is written near the top.
bool mayBeRunning(const std::filesystem::path& file) {
  std::string head;
  // Only the first 512 bytes are read; a failed read passes the file by.
  if (readReportFile(file.string(), head, 512)) return false;
  return head.find("\"running\"") != std::string::npos;
}

}  // namespace

std::vector<RecordedRun> claimCutOffRuns(const std::string& dir) {
  std::vector<RecordedRun> cutOff;
  for (const auto& file : reportFiles(dir)) {
    if (!mayBeRunning(file)) continue;
    auto read = readRunReport(file.string());
    // Skipped unless the full read confirms Running and the process is gone, so the report of a
    // live run is never rewritten.
    if (!read.report || read.report->state != RunState::Running || !processGone(read.report->pid)) {
      continue;
    }
    RecordedRun run{file.string(), std::move(*read.report), RecordedState::CutOff, {}};
    run.report.state = RunState::CutOff;
    // The sensors as they stood; the file keeps everything else it said.
    writeFileAtomically(run.path, reportJson(run.report));
    cutOff.push_back(std::move(run));
  }
  return cutOff;
}

std::string cutOffLine(const RecordedRun& run) {
  return "WARNING: the update run started " + isoTime(run.report.started) + " (" +
         run.report.source + ", process " + std::to_string(run.report.pid) +
         ") was cut off before it ended; its report: " + run.path;
}

}  // namespace tolvane
