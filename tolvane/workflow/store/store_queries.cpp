// Reading the store across runs: one run whole, the list of runs, a
// sensor's history and the inventory of sensors seen, and the sightings
// that feed the inventory.
#include <functional>
#include <map>

#include "run_store.h"
#include "store_sql.h"

namespace tolvane {

using store::Failure;
using store::Statement;
using store::Transaction;

namespace {

// The columns of a run's sensor, in the order entryAt reads them.
constexpr const char* kEntryColumns =
    "s.sensor_id, s.serial, s.model, s.family, s.firmware_before, s.firmware_after, s.outcome,"
    " s.reason, s.attempts, s.duration_ms, s.warning, s.phase, s.progress, s.policy_verdict";

// Builds an entry from kEntryColumns starting at column `first`, in that list's order. Columns
// first+11 (phase) and first+12 (progress) are skipped here; phaseAt and recordAt read them.
SensorRunEntry entryAt(const Statement& st, int first) {
  SensorRunEntry e;
  e.id = st.text(first);
  e.serial = st.optText(first + 1);
  e.model = st.text(first + 2);
  e.family = static_cast<Family>(st.integer(first + 3));
  e.firmwareBefore = st.optText(first + 4);
  e.firmwareAfter = st.optText(first + 5);
  // An outcome name this program does not know reads as NotStarted.
  e.outcome = outcomeNamed(st.text(first + 6)).value_or(SensorOutcome::NotStarted);
  e.reason = st.text(first + 7);
  e.startAttempts = st.integer(first + 8);
  e.duration = std::chrono::milliseconds(st.int64(first + 9));
  e.warning = st.text(first + 10);
  e.policyVerdict = st.text(first + 13);
  return e;
}
// Reads the phase column; a phase name that is not recognised reads as Ended, so such a sensor is
// never treated as under way.
SensorPhase phaseAt(const Statement& st, int first) {
  return store::phaseNamed(st.text(first + 11)).value_or(SensorPhase::Ended);
}

// The phases in which a sensor is mid-work. Queued and ended are not, so only these can turn into
// an abandonment or a live count.
bool underWay(SensorPhase phase) {
  return phase == SensorPhase::Starting || phase == SensorPhase::Updating || phase == SensorPhase::ReadingBack;
}

// A sensor of a run as every reader tells it (a run's report, the runs'
// counts, the history, in every format). Under way when its run was cut
// off, it was left mid-flash: abandoned, never "not started".
struct SensorRecord {
  SensorRunEntry entry;
  SensorPhase phase = SensorPhase::Ended;
  int progress = 0;
};
// Joins entry, phase and progress. For a cut-off run, a sensor that was under way with no outcome
// becomes Abandoned. Only Updating adds the progress: at 40 the reason reads "cut off while ", the
// phase name, then " at 40 %".
SensorRecord recordAt(const Statement& st, int first, RunState run) {
  SensorRecord r{entryAt(st, first), phaseAt(st, first), st.integer(first + 12)};
  if (run == RunState::CutOff && underWay(r.phase) && r.entry.outcome == SensorOutcome::NotStarted) {
    r.entry.outcome = SensorOutcome::Abandoned;
    r.entry.reason = std::string("cut off while ") + sensorPhaseName(r.phase) +
                     (r.phase == SensorPhase::Updating ? " at " + std::to_string(r.progress) + " %" : "");
  }
  return r;
}
// What the runs' counts call it: while its run lives, what it is doing.
std::string countedAs(const SensorRecord& r, RunState run) {
  // A sensor that is under way in a live run, with no outcome yet, is counted under its phase
  // name. Every other sensor is counted under its outcome name.
  return run == RunState::Running && underWay(r.phase) && r.entry.outcome == SensorOutcome::NotStarted
             ? sensorPhaseName(r.phase)
             : outcomeName(r.entry.outcome);
}

// "running" only counts when the caller has confirmed the run's lock is held. A running row whose
// lock is gone, and any other name that is not "ended", reads as CutOff.
RunState stateNamed(const std::string& state, bool live) {
  if (state == "ended") return RunState::Ended;
  if (state == "running" && live) return RunState::Running;
  return RunState::CutOff;
}

// Parses the "name\tcount\n" text that the runs table keeps. For example
// "completed\t3\nfailed\t1\n" gives {completed,3},{failed,1} in stored order. Parsing stops at the
// first line that has no tab, has no newline, or has its tab after its newline.
std::vector<std::pair<std::string, int>> parseCounts(const std::string& text) {
  std::vector<std::pair<std::string, int>> counts;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t tab = text.find('\t', start);
    const std::size_t end = text.find('\n', start);
    if (tab == std::string::npos || end == std::string::npos || tab > end) break;
    counts.emplace_back(text.substr(start, tab - start), std::stoi(text.substr(tab + 1, end - tab - 1)));
    start = end + 1;
  }
  return counts;
}

}  // namespace

// Clears the last error first, so a nullopt that leaves it empty means there is no run with that
// number.
std::optional<StoredRun> RunStore::run(std::int64_t number) {
  m_lastError.clear();
  return loadRun(number);
}

// Reads the run's row, then its sensors in position order. The sensors, phases and progress
// vectors are filled in step, so one index matches across all three.
std::optional<StoredRun> RunStore::loadRun(std::int64_t number) {
  try {
    Statement head(m_db,
                   "SELECT source, user, host, pid, lock_token, dry_run, interrupted, parallel,"
                   " canary, max_failures, target_version, firmware_file, firmware_sha256, state,"
                   " started_ns, ended_ns, policy FROM runs WHERE number = ?1");
    head.bind(1, number);
    if (!head.step()) return std::nullopt;
    StoredRun stored;
    stored.number = number;
    stored.user = head.text(1);
    stored.host = head.text(2);
    RunReport& r = stored.report;
    r.source = head.text(0);
    r.pid = static_cast<pid_t>(head.int64(3));
    // An imported run has a null lock_token, so it is never live; lockHeld is only asked about
    // rows still marked running.
    const bool live = !head.isNull(4) && head.text(13) == "running" && lockHeld(number, head.text(4));
    r.state = stateNamed(head.text(13), live);
    r.dryRun = head.integer(5) != 0;
    r.interrupted = head.integer(6) != 0;
    r.settings.parallel = head.integer(7);
    r.settings.canary = head.integer(8);
    r.settings.maxFailures = head.integer(9);
    r.settings.targetVersion = head.optText(10).value_or("");
    r.firmwareFile = head.text(11);
    r.firmwareSha256 = head.text(12);
    r.started = head.time(14);
    r.ended = head.optTime(15);
    // Runs recorded before policies have a null policy and keep the report's default.
    if (const auto policy = head.optText(16)) r.policy = runPolicyFromJson(*policy);
    Statement sensors(m_db, (std::string("SELECT ") + kEntryColumns +
                             " FROM run_sensors s WHERE s.run = ?1 ORDER BY s.position")
                                .c_str());
    sensors.bind(1, number);
    // The number and store id mark a report exported from here. importReport refuses any report
    // that carries either, so the export is never read back as a new run.
    r.number = number;
    r.store = m_id;
    while (sensors.step()) {
      SensorRecord record = recordAt(sensors, 0, r.state);
      r.sensors.push_back(std::move(record.entry));
      stored.phases.push_back(record.phase);
      stored.progress.push_back(record.progress);
    }
    return stored;
  } catch (const Failure& e) {
    m_lastError = readError(e.what());
    return std::nullopt;
  }
}

// Runs come newest first by number. A failure returns an empty list with the last error set;
// partial rows are dropped.
std::vector<RunSummary> RunStore::runs(std::size_t limit) {
  m_lastError.clear();
  std::vector<RunSummary> list;
  try {
    // By number: a clock set back never hides a new run behind old ones.
    Statement st(m_db,
                 "SELECT number, source, user, host, dry_run, state, lock_token, started_ns,"
                 " ended_ns, firmware_file, firmware_sha256, sensor_count, outcomes"
                 " FROM runs ORDER BY number DESC LIMIT ?1");
    // A limit of 0 becomes -1, which SQLite treats as no limit.
    st.bind(1, limit == 0 ? std::int64_t{-1} : static_cast<std::int64_t>(limit));
    // The counts of a run not yet over are taken from its sensors.
    Statement sensors(m_db, (std::string("SELECT ") + kEntryColumns +
                             " FROM run_sensors s WHERE s.run = ?1 ORDER BY s.position")
                                .c_str());
    // The sensors statement is prepared once. It is reset and rebound only for runs that have no
    // stored counts.
    while (st.step()) {
      RunSummary s;
      s.number = st.int64(0);
      s.source = st.text(1);
      s.user = st.text(2);
      s.host = st.text(3);
      s.dryRun = st.integer(4) != 0;
      const std::string state = st.text(5);
      const bool live = state == "running" && !st.isNull(6) && lockHeld(s.number, st.text(6));
      s.state = stateNamed(state, live);
      s.started = st.time(7);
      s.ended = st.optTime(8);
      s.firmwareFile = st.text(9);
      s.firmwareSha256 = st.text(10);
      s.sensors = static_cast<std::size_t>(st.int64(11));
      // Stored counts are used when present. Otherwise the counts are built from the sensors, with
      // abandonment and live phases applied, and ordered by name through the map.
      if (!st.isNull(12)) {
        s.outcomes = parseCounts(st.text(12));
      } else {
        std::map<std::string, int> counts;
        sensors.reset();
        sensors.bind(1, s.number);
        while (sensors.step()) ++counts[countedAs(recordAt(sensors, 0, s.state), s.state)];
        s.outcomes.assign(counts.begin(), counts.end());
      }
      list.push_back(std::move(s));
    }
  } catch (const Failure& e) {
    m_lastError = readError(e.what());
    list.clear();
  }
  return list;
}

// Streams attempts to `each` as rows are read. The limit counts attempts, not runs. On failure it
// returns false, but `each` may already have seen some attempts.
bool RunStore::history(const std::string& sensor, std::size_t limit,
                       const std::function<void(const SensorAttempt&)>& each) {
  m_lastError.clear();
  // Two indexes answer "ID or serial number". Without a filter the runs are
  // read newest first along the key of run_sensors, a run at a time, so the
  // first page costs what it shows and a whole export holds one attempt.
  const std::string sql =
      std::string("SELECT s.run, r.started_ns, r.source, r.user, r.firmware_file,"
                  " r.firmware_sha256, r.state, r.lock_token, ") +
      kEntryColumns + " FROM run_sensors s JOIN runs r ON r.number = s.run" +
      (sensor.empty() ? "" : " WHERE s.sensor_id = ?1 OR s.serial = ?1") +
      " ORDER BY s.run DESC, s.position LIMIT ?2";
  try {
    Statement st(m_db, sql.c_str());
    if (!sensor.empty()) st.bind(1, sensor);
    st.bind(2, limit == 0 ? std::int64_t{-1} : static_cast<std::int64_t>(limit));
    std::int64_t lastRun = 0;  // the run last asked about, and its state
    RunState state = RunState::Ended;
    while (st.step()) {
      SensorAttempt a;
      a.run = st.int64(0);
      // Rows of one run are consecutive because they are ordered by run, so lockHeld is asked once
      // per run rather than once per row.
      if (a.run != lastRun) {
        lastRun = a.run;
        const std::string named = st.text(6);
        state = stateNamed(named, named == "running" && !st.isNull(7) && lockHeld(a.run, st.text(7)));
      }
      a.started = st.time(1);
      a.source = st.text(2);
      a.user = st.text(3);
      a.firmwareFile = st.text(4);
      a.firmwareSha256 = st.text(5);
      // The entry columns begin at 8, after the eight run columns in the SELECT.
      SensorRecord record = recordAt(st, 8, state);
      a.entry = std::move(record.entry);
      a.phase = record.phase;
      each(a);
    }
  } catch (const Failure& e) {
    m_lastError = readError(e.what());
    return false;
  }
  return true;
}

// Collects the streamed attempts and empties them on failure, so a caller never gets a partial
// list alongside an error.
std::vector<SensorAttempt> RunStore::history(const std::string& sensor, std::size_t limit) {
  std::vector<SensorAttempt> attempts;
  if (!history(sensor, limit, [&](const SensorAttempt& a) { attempts.push_back(a); })) attempts.clear();
  return attempts;
}

// The last-seen time is the later of sensors.last_seen_ns and sensor_seen.seen_ns. recordSightings
// moves the latter on every discovery but the former only on a change.
std::vector<InventoryEntry> RunStore::inventory() {
  m_lastError.clear();
  std::vector<InventoryEntry> sensors;
  try {
    Statement st(m_db,
                 "SELECT sensor_id, serial, model, family, connected, version,"
                 " max(last_seen_ns, coalesce(seen.seen_ns, 0)), last_run, last_outcome, last_update_ns"
                 " FROM sensors LEFT JOIN sensor_seen seen ON seen.sensor = sensors.id"
                 " ORDER BY sensor_id, serial");
    while (st.step()) {
      InventoryEntry e;
      e.key.id = st.text(0);
      // An empty serial is stored as '' when it could not be read, and reads back as having no
      // serial.
      if (const std::string serial = st.text(1); !serial.empty()) e.key.serial = serial;
      e.model = st.text(2);
      e.family = static_cast<Family>(st.integer(3));
      e.connected = st.integer(4) != 0;
      e.version = st.optText(5);
      e.lastSeen = st.time(6);
      e.lastRun = st.optInt64(7);
      if (!st.isNull(8)) e.lastOutcome = outcomeNamed(st.text(8));
      e.lastUpdate = st.optTime(9);
      sensors.push_back(std::move(e));
    }
  } catch (const Failure& e) {
    m_lastError = readError(e.what());
    sensors.clear();
  }
  return sensors;
}

// Stamps the sightings with the current system clock.
std::optional<std::string> RunStore::recordSightings(const std::vector<Sighting>& sightings) {
  return recordSightings(sightings, std::chrono::system_clock::now());
}

// Each sighting is matched by ID and serial. A new sensor is inserted and an existing one that
// changed is updated, and only then is a sightings row written. sensor_seen is touched every time.
// Returns the write error text, or nullopt on success.
std::optional<std::string> RunStore::recordSightings(const std::vector<Sighting>& sightings,
                                                     std::chrono::system_clock::time_point now) {
  try {
    // A lost sighting is seen again at the next discovery.
    setDurability(Durability::Light);
    Transaction tx(m_db);
    Statement known(m_db,
                    "SELECT id, model, family, connected, version FROM sensors"
                    " WHERE sensor_id = ?1 AND serial = coalesce(?2, '')");
    Statement added(m_db,
                    "INSERT INTO sensors (sensor_id, serial, model, family, connected, version,"
                    " last_seen_ns) VALUES (?1, coalesce(?2, ''), ?3, ?4, ?5, ?6, ?7) RETURNING id");
    Statement changed(m_db,
                      "UPDATE sensors SET model = ?2, family = ?3, connected = ?4,"
                      " version = coalesce(?5, version), last_seen_ns = ?6 WHERE id = ?1");
    Statement sighting(m_db,
                       "INSERT INTO sightings (sensor, seen_ns, connected, version) VALUES (?1, ?2, ?3, ?4)");
    Statement seen(m_db,
                   "INSERT INTO sensor_seen (sensor, seen_ns) VALUES (?1, ?2)"
                   " ON CONFLICT (sensor) DO UPDATE SET seen_ns = ?2 WHERE seen_ns < ?2");
    for (const Sighting& s : sightings) {
      known.reset();
      known.bind(1, s.key.id).bind(2, s.key.serial);
      std::int64_t id = 0;
      // Starts true so that a new sensor also gets its first sightings row.
      bool different = true;
      if (known.step()) {
        id = known.int64(0);
        // The version only counts when the sighting carries one. For example, stored "2.1" and a
        // sighting with no version, all else equal, is not different: no sightings row is written
        // and no update is made.
        different = known.text(1) != s.model || known.integer(2) != static_cast<int>(s.family) ||
                    (known.integer(3) != 0) != s.connected || (s.version && known.optText(4) != s.version);
        if (different) {
          changed.reset();
          changed.bind(1, id).bind(2, s.model).bind(3, static_cast<int>(s.family)).bind(4, s.connected)
              .bind(5, s.version).bind(6, now);
          changed.run();
        }
      } else {
        added.reset();
        added.bind(1, s.key.id).bind(2, s.key.serial).bind(3, s.model).bind(4, static_cast<int>(s.family))
            .bind(5, s.connected).bind(6, s.version).bind(7, now);
        // RETURNING gives the new row's id on the first step.
        if (!added.step()) throw Failure("no row for sensor " + s.key.id);
        id = added.int64(0);
        while (added.step()) {
        }
      }
      if (different) {
        sighting.reset();
        sighting.bind(1, id).bind(2, now).bind(3, s.connected).bind(4, s.version);
        sighting.run();
      }
      // Runs for every sighting. The WHERE on the upsert keeps seen_ns from moving backwards if
      // the clock is set back.
      seen.reset();
      seen.bind(1, id).bind(2, now);
      seen.run();
    }
    // Compaction runs inside the same transaction, so it commits or rolls back together with these
    // sightings.
    compactSightings(now);
    tx.commit();
  } catch (const Failure& e) {
    return writeError(e.what());
  }
  return std::nullopt;
}

// Throttled by store_identity.sightings_compacted_ns, which starts at 0, so the first call does
// compact.
void RunStore::compactSightings(std::chrono::system_clock::time_point now) {
  // Once a day: sightings older than 90 days keep the last of each sensor's
  // day, so a sensor whose connection flaps does not grow the store for ever.
  constexpr auto kDay = std::chrono::hours(24);
  Statement last(m_db, "SELECT sightings_compacted_ns FROM store_identity");
  // With no identity row, or a compaction less than 24 h ago (20 h ago, for example), nothing
  // happens.
  if (!last.step() || now - last.time(0) < kDay) return;
  // 86400000000000 is the number of nanoseconds in a day, so the groups are per sensor per UTC
  // day. Within each day older than the cutoff, only the highest rowid survives: five sightings on
  // one day 100 days ago leave one.
  Statement compact(m_db,
                    "DELETE FROM sightings WHERE seen_ns < ?1 AND rowid NOT IN ("
                    " SELECT max(rowid) FROM sightings WHERE seen_ns < ?1"
                    " GROUP BY sensor, seen_ns / 86400000000000)");
  // The cutoff is 90 days before `now`; newer sightings are never touched.
  compact.bind(1, now - 90 * kDay);
  compact.run();
  // Stamps `now` so that the next compaction waits at least another day.
  Statement mark(m_db, "UPDATE store_identity SET sightings_compacted_ns = ?1");
  mark.bind(1, now);
  mark.run();
}

}  // namespace tolvane
