// The JSON reports of the time before the store, read in once each, so
// `runs`, `history` and `--retry` know those runs too.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <system_error>

#include "run_store.h"
#include "store_sql.h"

namespace tolvane {

using store::Failure;
using store::Statement;
using store::Transaction;
using store::bindRunSensor;
using store::kInsertRunSensor;

namespace {

std::vector<std::string> reportFiles(const std::string& dir) {
  std::vector<std::string> files;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with("update-") && name.ends_with(".json")) files.push_back(e.path().string());
  }
  // The names carry the UTC start time: oldest first, so run numbers follow.
  std::sort(files.begin(), files.end());
  return files;
}

std::int64_t mtimeNs(const struct stat& st) {
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

}  // namespace

std::size_t RunStore::importReports(const std::string& reportsDir) {
  m_lastError.clear();
  std::size_t imported = 0;
  for (const auto& file : reportFiles(reportsDir)) {
    if (importReport(file)) ++imported;
    if (!m_lastError.empty()) break;  // the store cannot be written: no use going on
  }
  return imported;
}

bool RunStore::importReport(const std::string& file) {
  struct stat st {};
  // Not followed, never opened here: a pipe or a device is passed by.
  if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  try {
    {
      Statement known(m_db, "SELECT 1 FROM imported_reports WHERE path = ?1 AND size = ?2 AND mtime_ns = ?3");
      known.bind(1, file).bind(2, static_cast<std::int64_t>(st.st_size)).bind(3, mtimeNs(st));
      if (known.step()) return false;
    }
    const auto read = readRunReport(file);
    if (!read.report) return false;  // not a report of ours: passed by, left as it is
    const RunReport& r = *read.report;
    // An export of a store (this one, another, or one made again) is never
    // a run of this store: only reports of before stores are read in.
    if (r.number != 0 || !r.store.empty()) return false;

    setDurability(Durability::Full);
    Transaction tx(m_db);
    const auto remember = [&](std::optional<std::int64_t> run) {
      Statement note(m_db,
                     "INSERT INTO imported_reports (path, size, mtime_ns, run, imported_ns)"
                     " VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT (path) DO UPDATE SET"
                     " size = ?2, mtime_ns = ?3, run = ?4, imported_ns = ?5");
      note.bind(1, file).bind(2, static_cast<std::int64_t>(st.st_size)).bind(3, mtimeNs(st))
          .bind(4, run).bind(5, std::chrono::system_clock::now());
      note.run();
    };
    // The same run already in the store (a report exported from it, or this
    // file read before and rewritten since): the file is only remembered.
    // Reports keep whole seconds.
    const std::chrono::system_clock::time_point second = std::chrono::floor<std::chrono::seconds>(r.started);
    Statement same(m_db,
                   "SELECT number FROM runs WHERE source = ?1 AND pid = ?2 AND firmware_sha256 = ?3"
                   " AND started_ns >= ?4 AND started_ns < ?5 LIMIT 1");
    same.bind(1, r.source).bind(2, static_cast<std::int64_t>(r.pid)).bind(3, r.firmwareSha256)
        .bind(4, second).bind(5, second + std::chrono::seconds(1));
    if (same.step()) {
      remember(same.int64(0));
      tx.commit();
      return false;
    }

    // A report still "running" is a run cut off long ago; it is named once.
    const bool wasRunning = r.state == RunState::Running;
    const char* state = r.state == RunState::Ended ? "ended" : "cut off";
    std::map<std::string, int> counts;
    for (const auto& s : r.sensors) ++counts[outcomeName(s.outcome)];
    std::string outcomes;
    for (const auto& [name, count] : counts) outcomes += name + "\t" + std::to_string(count) + "\n";
    Statement run(m_db,
                  "INSERT INTO runs (source, user, host, pid, lock_token, dry_run, interrupted,"
                  " parallel, canary, max_failures, target_version, firmware_file,"
                  " firmware_sha256, state, started_ns, ended_ns, sensor_count, outcomes,"
                  " told_window, told_command_line)"
                  " VALUES (?1, ?2, ?3, ?4, NULL, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14,"
                  " ?15, ?16, ?17, ?18, ?18)");
    run.bind(1, r.source).bind(2, store::userName()).bind(3, store::hostName())
        .bind(4, static_cast<std::int64_t>(r.pid)).bind(5, r.dryRun).bind(6, r.interrupted)
        .bind(7, r.settings.parallel).bind(8, r.settings.canary).bind(9, r.settings.maxFailures)
        .bind(10, r.settings.target())
        .bind(11, r.firmwareFile).bind(12, r.firmwareSha256).bind(13, state).bind(14, r.started)
        .bind(15, r.ended).bind(16, static_cast<std::int64_t>(r.sensors.size()))
        .bind(17, outcomes).bind(18, !wasRunning);
    run.run();
    const std::int64_t number = sqlite3_last_insert_rowid(m_db);
    store::recordRunPolicy(m_db, number, r.policy);
    // No imported sensor holds anything: nothing of those runs is running now.
    Statement sensor(m_db, kInsertRunSensor);
    const auto when = r.ended.value_or(r.started);
    Statement inventory(m_db,
                        "INSERT INTO sensors (sensor_id, serial, model, family, connected, version,"
                        " last_seen_ns, last_run, last_outcome, last_update_ns)"
                        " VALUES (?1, coalesce(?2, ''), ?3, ?4, 1, coalesce(?5, ?6), ?7, ?8, ?9, ?7)"
                        " ON CONFLICT (sensor_id, serial) DO UPDATE SET"
                        " version = coalesce(?5, version), last_run = ?8, last_outcome = ?9,"
                        " last_update_ns = ?7"
                        " WHERE coalesce(last_update_ns, 0) < ?7");
    for (std::size_t i = 0; i < r.sensors.size(); ++i) {
      const SensorRunEntry& e = r.sensors[i];
      const bool neverStarted = e.outcome == SensorOutcome::NotStarted && e.startAttempts == 0;
      bindRunSensor(sensor, number, i, e, neverStarted ? "queued" : "ended",
                    e.outcome == SensorOutcome::Completed ? 100 : 0);
      sensor.run();
      if (e.startAttempts > 0 && e.outcome != SensorOutcome::NotStarted) {
        inventory.reset();
        inventory.bind(1, e.id).bind(2, e.serial).bind(3, e.model)
            .bind(4, static_cast<int>(e.family)).bind(5, e.firmwareAfter)
            .bind(6, e.firmwareBefore).bind(7, when).bind(8, number)
            .bind(9, outcomeName(e.outcome));
        inventory.run();
      }
    }
    remember(number);
    tx.commit();
    return true;
  } catch (const Failure& e) {
    m_lastError = writeError(e.what());
    return false;
  }
}

}  // namespace tolvane
