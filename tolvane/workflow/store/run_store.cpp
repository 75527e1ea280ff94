// The store's connection and a run's own record: opening, the run's row,
// the claims of its sensors, each sensor's state and the run's end; the
// cut-off runs and their release.
#include "run_store.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <system_error>
#include <thread>

#include "outcome_table.h"
#include "store_busy.h"
#include "store_sql.h"

namespace tolvane {

using store::Failure;
using store::Statement;
using store::Transaction;
using store::bindRunSensor;
using store::kInsertRunSensor;

namespace {

// The reason written on the queued sensors of a run that is found cut off.
constexpr const char* kCutOffBeforeTurn = "the run was cut off before its turn";
// The lock_token of a run whose lock is its byte of the database file
// (RunLocks); other tokens name the lock files of an earlier Tolvane.
constexpr const char* kFileByteLock = "file byte";

// Switching a new store to write-ahead logging needs the file to itself, and
// SQLite answers "database is locked" at once (no busy handler) while another
// process is doing the same; so the switch is retried here, outside any
// transaction (inside one it would silently stay in rollback mode).
bool switchToWal(sqlite3* db) {
  // Another process's switch takes milliseconds; this bound only ends a wait
  // on a store that something holds for good.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (;;) {
    sqlite3_stmt* st = nullptr;
    int rc = sqlite3_prepare_v2(db, "PRAGMA journal_mode = WAL", -1, &st, nullptr);
    std::string mode;
    if (rc == SQLITE_OK) {
      rc = sqlite3_step(st);
      if (rc == SQLITE_ROW) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
        mode = text ? text : "";
      }
    }
    // The message is copied before finalize, while it still describes this attempt.
    const std::string message = sqlite3_errmsg(db);
    sqlite3_finalize(st);
    if (rc == SQLITE_ROW) return mode == "wal";
    // Extended result codes are on from open, so the low byte gives the primary code. For example,
    // an extended BUSY code masked with 0xff is SQLITE_BUSY.
    const int primary = rc & 0xff;
    if ((primary != SQLITE_BUSY && primary != SQLITE_LOCKED) ||
        std::chrono::steady_clock::now() >= deadline) {
      throw Failure(message);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// The phase texts of a sensor that may be writing firmware. They match sensorPhaseName's texts for
// Starting, Updating and ReadingBack.
bool underWay(const std::string& phase) {
  return phase == "starting" || phase == "updating" || phase == "reading back";
}

// Writes one line per distinct outcome name as "name<TAB>count", in the name order std::map keeps.
// Two failed entries and one completed give "completed\t1\nfailed\t2\n".
std::string outcomeCounts(const std::vector<SensorRunEntry>& sensors) {
  std::map<std::string, int> counts;
  for (const auto& s : sensors) ++counts[outcomeName(s.outcome)];
  std::string text;
  for (const auto& [name, count] : counts) text += name + "\t" + std::to_string(count) + "\n";
  return text;
}

// Each program has its own column, so a cut-off run is reported once to the window and once to the
// command line.
const char* toldColumn(Program program) {
  return program == Program::Window ? "told_window" : "told_command_line";
}

}  // namespace

// Uses the effective user's name from the password database. It falls back to the numeric ID when
// there is no entry or the 4096-byte buffer is too small.
std::string store::userName() {
  const uid_t uid = ::geteuid();
  std::array<char, 4096> buffer{};
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
    return found->pw_name;
  }
  return std::to_string(uid);
}

std::string store::hostName() {
  std::array<char, 256> name{};
  // One byte is kept back, so the zero-filled array stays terminated even when a long name is cut
  // short.
  if (::gethostname(name.data(), name.size() - 1) != 0) return "unknown";
  return name.data();
}

std::string defaultStorePath(const std::string& userDataDir) { return userDataDir + "/tolvane.db"; }

// The order is: the command line's store, then a non-empty TOLVANE_STORE, then the default in the
// user data folder.
std::string chooseStorePath(const std::string& commandLineStore, const std::string& userDataDir) {
  if (!commandLineStore.empty()) return commandLineStore;
  const char* env = std::getenv("TOLVANE_STORE");
  if (env && *env) return env;
  return defaultStorePath(userDataDir);
}

// Empty when the chosen store is the default, so the retry command needs no --store. Any other
// path, from either source, is named.
std::string storeToNameInRetry(const std::string& commandLineStore, const std::string& userDataDir) {
  const std::string chosen = chooseStorePath(commandLineStore, userDataDir);
  return chosen == defaultStorePath(userDataDir) ? std::string() : chosen;
}

// Ended, and any value outside the listed cases, gives "ended".
const char* sensorPhaseName(SensorPhase phase) {
  switch (phase) {
    case SensorPhase::Queued:
      return "queued";
    case SensorPhase::Starting:
      return "starting";
    case SensorPhase::Updating:
      return "updating";
    case SensorPhase::ReadingBack:
      return "reading back";
    case SensorPhase::Ended:
      break;
  }
  return "ended";
}

// The reverse of sensorPhaseName, found by trying each phase. An unknown text gives no value.
std::optional<SensorPhase> store::phaseNamed(const std::string& name) {
  for (const auto phase : {SensorPhase::Queued, SensorPhase::Starting, SensorPhase::Updating,
                           SensorPhase::ReadingBack, SensorPhase::Ended}) {
    if (name == sensorPhaseName(phase)) return phase;
  }
  return std::nullopt;
}

RunStore::RunStore(std::string path, sqlite3* db)
    : m_path(std::move(path)), m_db(db), m_busy(std::make_unique<store::BusyWait>()) {}

void RunStore::setBusyLimit(std::chrono::milliseconds limit) { m_busy->limit = limit; }
void RunStore::setStopWaiting(std::function<bool()> stop) { m_busy->stop = std::move(stop); }

// Runs begun here and not yet ended lose their locks now. A later claimCutOffRuns in any process
// then finds them running with no lock held and marks them cut off.
RunStore::~RunStore() {
  for (const auto run : m_liveRuns) m_runLocks->drop(run);
  // SQLite first: the lock descriptor may close after this, and a close
  // drops the process's POSIX locks on the file.
  sqlite3_close_v2(m_db);
}

std::string RunStore::writeError(const std::string& message) const {
  return "cannot write the store " + m_path + ": " + message;
}
std::string RunStore::readError(const std::string& message) const {
  return "cannot read the store " + m_path + ": " + message;
}

// Steps, in order: create the folder and, if needed, an empty 0600 file; resolve the path; open
// SQLite on it; check that it is writable; set WAL mode and durability; migrate the schema; read
// the store's identity; and last, attach the shared run locks. Any failing step gives a null store
// and one line.
RunStore::Opened RunStore::open(const std::string& path, const char* vfs) {
  const auto failed = [&](const std::string& message) {
    return Opened{nullptr, "cannot open the store " + path + ": " + message};
  };
  const std::filesystem::path file(path);
  std::error_code ec;
  if (file.has_parent_path()) {
    std::filesystem::create_directories(file.parent_path(), ec);
    if (ec) return failed("cannot create its folder: " + ec.message());
  }
  // A new store is the user's alone; a shared one is made writable for its
  // users by whoever sets it up, and keeps its mode.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  // O_EXCL means only the call that creates the file sets its mode. EEXIST means the file is
  // already there; it is used as it is.
  if (fd >= 0) {
    ::close(fd);
  } else if (errno != EEXIST) {
    return failed(std::strerror(errno));
  }
  // Everything is derived from the file itself, never from a link to it.
  std::error_code resolveError;
  const std::string resolved = std::filesystem::canonical(file, resolveError).string();
  if (resolveError) return failed(resolveError.message());

  sqlite3* db = nullptr;
  // There is no SQLITE_OPEN_CREATE flag here, because the file was made above.
  const int rc = sqlite3_open_v2(resolved.c_str(), &db, SQLITE_OPEN_READWRITE, vfs);
  // The store owns the handle from here on, so every early return below closes it through the
  // destructor, even when the open itself failed.
  std::unique_ptr<RunStore> opened(new RunStore(resolved, db));
  if (rc != SQLITE_OK) return failed(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
  sqlite3_extended_result_codes(db, 1);
  if (sqlite3_db_readonly(db, "main") == 1) return failed("the file is read-only");
  try {
    // Uses this store's own BusyWait, the one that setBusyLimit and setStopWaiting adjust later.
    store::waitWhileBusy(db, *opened->m_busy);
    store::exec(db, "PRAGMA foreign_keys = ON");
    if (!switchToWal(db)) return failed("cannot switch to write-ahead logging");
    opened->setDurability(Durability::Full);
    store::migrate(db);
    Statement identity(db, "SELECT id FROM store_identity");
    if (!identity.step()) return failed("it has no identity");
    opened->m_id = identity.text(0);
  } catch (const Failure& e) {
    return failed(e.what());
  }
  std::string lockError;
  // The run locks come last and use the resolved path, so their registry key is the inode that
  // SQLite opened.
  opened->m_runLocks = RunLocks::forFile(resolved, lockError);
  if (!opened->m_runLocks) return failed(lockError);
  return Opened{std::move(opened), {}};
}

void RunStore::setDurability(Durability durability) {
  if (m_durability == durability) return;
  store::exec(m_db, durability == Durability::Full ? "PRAGMA synchronous = FULL"
                                                   : "PRAGMA synchronous = NORMAL");
  m_durability = durability;
}

// A "file byte" token asks about the run's byte of this database file. Any other token names a
// lock file in the "<store>.locks" folder.
bool RunStore::lockHeld(std::int64_t run, const std::string& token) const {
  if (token == kFileByteLock) return m_runLocks->held(run);
  return RunLocks::legacyHeld(m_path + ".locks", token);
}

// Inserts the run row as running, its policy, and one row per sensor, then takes the run's lock,
// all in one transaction. number is set only after the commit succeeds. The run then joins
// m_liveRuns, so endRun or the destructor drops its lock.
std::optional<std::string> RunStore::beginRun(const RunReport& report, std::int64_t& number) {
  std::int64_t locked = 0;  // the run whose lock this call took
  try {
    setDurability(Durability::Full);
    Transaction tx(m_db);
    Statement run(m_db,
                  "INSERT INTO runs (source, user, host, pid, lock_token, dry_run, interrupted,"
                  " parallel, canary, max_failures, target_version, firmware_file,"
                  " firmware_sha256, state, started_ns, sensor_count)"
                  " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, 'running', ?14, ?15)");
    run.bind(1, report.source).bind(2, store::userName()).bind(3, store::hostName())
        .bind(4, static_cast<std::int64_t>(report.pid)).bind(5, kFileByteLock).bind(6, report.dryRun)
        .bind(7, report.interrupted).bind(8, report.settings.parallel)
        .bind(9, report.settings.canary).bind(10, report.settings.maxFailures)
        .bind(11, report.settings.target()).bind(12, report.firmwareFile)
        .bind(13, report.firmwareSha256).bind(14, report.started)
        .bind(15, static_cast<std::int64_t>(report.sensors.size()));
    run.run();
    // The new row ID is the run's number.
    const std::int64_t newNumber = sqlite3_last_insert_rowid(m_db);
    store::recordRunPolicy(m_db, newNumber, report.policy);
    Statement sensor(m_db, kInsertRunSensor);
    for (std::size_t i = 0; i < report.sensors.size(); ++i) {
      // A sensor the plan left out has ended before the run began.
      const bool leftOut = traitsOf(report.sensors[i].outcome).leftOut;
      // Sensors the plan left out start as ended; all others start as queued. Every row starts
      // with progress 0.
      bindRunSensor(sensor, newNumber, i, report.sensors[i], leftOut ? "ended" : "queued", 0);
      sensor.run();
    }
    // Locked before the row is seen: a row that says running always has a
    // lock behind it. No other writer can take this number meanwhile.
    if (auto error = m_runLocks->take(newNumber)) throw Failure(*error);
    locked = newNumber;
    tx.commit();
    number = newNumber;
  } catch (const Failure& e) {
    // A lock taken before a failing commit is dropped, so no lock outlives a row that was never
    // written.
    if (locked != 0) m_runLocks->drop(locked);
    return writeError(e.what());
  }
  m_liveRuns.push_back(number);
  return std::nullopt;
}

namespace {

// Finds holds on one sensor by runs other than ?2, oldest run first. When either the asked serial
// or the row's serial is null, the ID alone decides the match.
constexpr const char* kHoldersOf =
    "SELECT s.run, s.phase, s.outcome, r.user, r.started_ns, r.state, r.lock_token"
    " FROM run_sensors s JOIN runs r ON r.number = s.run"
    " WHERE s.held = 1 AND s.sensor_id = ?1 AND s.run <> ?2"
    " AND (?3 IS NULL OR s.serial IS NULL OR s.serial = ?3)"
    " ORDER BY s.run";

}  // namespace

// Walks the holds in run order and returns the first one that still counts. Each other run's
// liveness is asked once per call chain and kept in live: it must be running, have a token, and
// have its lock held. A hold counts if its run is live, or if the sensor may still be flashing
// (under way, or ended with an outcome whose traits say so). A hold of retryOf that counts only by
// flashing is skipped and reported through passesOver.
std::optional<Hold> RunStore::holderOf(store::Statement& holders, const SensorKey& key, std::int64_t run,
                                       std::int64_t retryOf, std::map<std::int64_t, bool>& live,
                                       bool& passesOver) {
  // A sensor without a serial number is matched by its ID alone.
  passesOver = false;
  holders.reset();
  holders.bind(1, key.id).bind(2, run).bind(3, key.serial);
  while (holders.step()) {
    const std::int64_t other = holders.int64(0);
    auto known = live.find(other);
    if (known == live.end()) {
      const bool isLive = holders.text(5) == "running" && !holders.isNull(6) &&
                          lockHeld(other, holders.text(6));
      known = live.emplace(other, isLive).first;
    }
    const std::string phase = holders.text(1);
    const auto outcome = outcomeNamed(holders.text(2));
    const bool mayBeFlashing = underWay(phase) || (phase == "ended" && outcome && traitsOf(*outcome).mayBeFlashing);
    if (!known->second && !mayBeFlashing) continue;
    if (!known->second && other == retryOf) {
      passesOver = true;
      continue;
    }
    // The last field is true when the holding run is marked cut off.
    return Hold{other, holders.text(3), holders.time(4), holders.text(5) == "cut off"};
  }
  return std::nullopt;
}

// Works in one transaction, sensor by sensor. A counting hold by another run is reported in held,
// and that sensor is not taken. Otherwise, a passed-over hold of retryOf is cleared first, and
// this run's own row is marked held. Any failure clears held and returns one line, with nothing
// committed.
std::optional<std::string> RunStore::claim(std::int64_t run, const std::vector<SensorKey>& sensors,
                                           std::vector<std::optional<Hold>>& held,
                                           std::int64_t retryOf) {
  held.assign(sensors.size(), std::nullopt);
  try {
    setDurability(Durability::Full);
    Transaction tx(m_db);
    Statement holders(m_db, kHoldersOf);
    Statement take(m_db,
                   "UPDATE run_sensors SET held = 1"
                   " WHERE run = ?1 AND sensor_id = ?2 AND serial IS ?3");
    Statement handOver(m_db,
                       "UPDATE run_sensors SET held = 0 WHERE run = ?1 AND held = 1"
                       " AND sensor_id = ?2 AND (?3 IS NULL OR serial IS NULL OR serial = ?3)");
    std::map<std::int64_t, bool> live;  // per run, asked once per claim
    for (std::size_t i = 0; i < sensors.size(); ++i) {
      const SensorKey& key = sensors[i];
      bool passesOver = false;  // a hold of the retried run, passed on
      held[i] = holderOf(holders, key, run, retryOf, live, passesOver);
      if (held[i]) continue;
      if (passesOver) {
        handOver.reset();
        handOver.bind(1, retryOf).bind(2, key.id).bind(3, key.serial);
        handOver.run();
      }
      take.reset();
      take.bind(1, run).bind(2, key.id).bind(3, key.serial);
      // Zero changed rows means this run has no such sensor, and the whole claim fails.
      if (take.run() == 0) {
        throw Failure("run " + std::to_string(run) + " has no sensor " + key.id +
                      (key.serial ? " (" + *key.serial + ")" : std::string()));
      }
    }
    tx.commit();
  } catch (const Failure& e) {
    held.assign(sensors.size(), std::nullopt);
    return writeError(e.what());
  }
  return std::nullopt;
}

// The read-only counterpart of claim: it reports counting holds without taking anything, and
// passes run 0 as the asking run. An error is put in m_lastError and gives all-empty results.
std::vector<std::optional<Hold>> RunStore::holders(const std::vector<SensorKey>& sensors,
                                                   std::int64_t retryOf) {
  std::vector<std::optional<Hold>> held(sensors.size());
  m_lastError.clear();
  try {
    Transaction tx(m_db);
    Statement query(m_db, kHoldersOf);
    std::map<std::int64_t, bool> live;
    for (std::size_t i = 0; i < sensors.size(); ++i) {
      bool passesOver = false;
      held[i] = holderOf(query, sensors[i], 0, retryOf, live, passesOver);
    }
    tx.commit();
  } catch (const Failure& e) {
    m_lastError = readError(e.what());
    held.assign(sensors.size(), std::nullopt);
  }
  return held;
}

// Overwrites the sensor's row at its position with the entry and phase. started_ns is set the
// first time the phase leaves queued and then keeps that value. ended_ns is set the first time the
// phase is ended and is null in any other phase. The caller chooses the durability for each call.
std::optional<std::string> RunStore::recordSensor(std::int64_t run, std::size_t index,
                                                  SensorPhase phase, int progress,
                                                  const SensorRunEntry& entry,
                                                  Durability durability) {
  const auto now = std::chrono::system_clock::now();
  try {
    setDurability(durability);
    Transaction tx(m_db);
    Statement update(m_db,
                     "UPDATE run_sensors SET sensor_id = ?3, serial = ?4, model = ?5, family = ?6,"
                     " firmware_before = ?7, firmware_after = ?8, phase = ?9, outcome = ?10,"
                     " reason = ?11, warning = ?12, attempts = ?13, progress = ?14,"
                     " duration_ms = ?15,"
                     " started_ns = CASE WHEN ?9 = 'queued' THEN started_ns"
                     "                   ELSE coalesce(started_ns, ?16) END,"
                     " ended_ns = CASE WHEN ?9 = 'ended' THEN coalesce(ended_ns, ?16) END"
                     " WHERE run = ?1 AND position = ?2");
    update.bind(1, run).bind(2, static_cast<std::int64_t>(index)).bind(3, entry.id)
        .bind(4, entry.serial).bind(5, entry.model).bind(6, static_cast<int>(entry.family))
        .bind(7, entry.firmwareBefore).bind(8, entry.firmwareAfter)
        .bind(9, sensorPhaseName(phase)).bind(10, outcomeName(entry.outcome))
        .bind(11, entry.reason).bind(12, entry.warning).bind(13, entry.startAttempts)
        .bind(14, progress).bind(15, static_cast<std::int64_t>(entry.duration.count()))
        .bind(16, now);
    if (update.run() == 0) {
      throw Failure("run " + std::to_string(run) + " has no sensor at " + std::to_string(index));
    }
    // Only an ended sensor whose outcome counts as attempted touches the inventory.
    if (phase == SensorPhase::Ended && traitsOf(entry.outcome).attempted) {
      // The inventory keeps each sensor's last update and its last known version.
      Statement inventory(m_db,
                          "INSERT INTO sensors (sensor_id, serial, model, family, connected, version,"
                          " last_seen_ns, last_run, last_outcome, last_update_ns)"
                          " VALUES (?1, coalesce(?2, ''), ?3, ?4, 1, coalesce(?5, ?6), ?7, ?8, ?9, ?7)"
                          " ON CONFLICT (sensor_id, serial) DO UPDATE SET"
                          " version = coalesce(?5, version), last_run = ?8, last_outcome = ?9,"
                          " last_update_ns = ?7, last_seen_ns = max(last_seen_ns, ?7)");
      // A new sensor gets the version after the update, or the one before when there is none. An
      // existing row keeps its version when firmwareAfter has no value, and last_seen_ns never
      // moves backwards.
      inventory.bind(1, entry.id).bind(2, entry.serial).bind(3, entry.model)
          .bind(4, static_cast<int>(entry.family)).bind(5, entry.firmwareAfter)
          .bind(6, entry.firmwareBefore).bind(7, now).bind(8, run)
          .bind(9, outcomeName(entry.outcome));
      inventory.run();
    }
    tx.commit();
  } catch (const Failure& e) {
    return writeError(e.what());
  }
  return std::nullopt;
}

std::optional<std::string> RunStore::release(std::int64_t run, std::size_t index) {
  try {
    // Losing a release to a crash is harmless: a sensor that ended holds
    // nothing once its run is gone.
    setDurability(Durability::Light);
    Transaction tx(m_db);
    Statement release(m_db, "UPDATE run_sensors SET held = 0 WHERE run = ?1 AND position = ?2");
    release.bind(1, run).bind(2, static_cast<std::int64_t>(index));
    // Zero changed rows means there is no sensor at that position, and nothing is committed.
    if (release.run() == 0) {
      throw Failure("run " + std::to_string(run) + " has no sensor at " + std::to_string(index));
    }
    tx.commit();
  } catch (const Failure& e) {
    return writeError(e.what());
  }
  return std::nullopt;
}

// Marks the run ended with its end time (now, when the report has none) and its outcome tally. It
// writes each sensor's final row and frees the sensors still queued. After the commit, the lock is
// dropped only if this store began the run.
std::optional<std::string> RunStore::endRun(std::int64_t run, const RunReport& report) {
  try {
    setDurability(Durability::Full);
    Transaction tx(m_db);
    Statement end(m_db,
                  "UPDATE runs SET state = 'ended', ended_ns = ?2, interrupted = ?3,"
                  " sensor_count = ?4, outcomes = ?5 WHERE number = ?1");
    end.bind(1, run).bind(2, report.ended.value_or(std::chrono::system_clock::now()))
        .bind(3, report.interrupted).bind(4, static_cast<std::int64_t>(report.sensors.size()))
        .bind(5, outcomeCounts(report.sensors));
    if (end.run() == 0) throw Failure("there is no run " + std::to_string(run));
    // The final word on each sensor; a sensor the run added late gets its row.
    // Its phase and progress stay as last recorded.
    Statement sensor(m_db, (std::string(kInsertRunSensor) +
                            " ON CONFLICT (run, position) DO UPDATE SET sensor_id = ?3, serial = ?4,"
                            " model = ?5, family = ?6, firmware_before = ?7, firmware_after = ?8,"
                            " outcome = ?10, reason = ?11, warning = ?12, attempts = ?13,"
                            " duration_ms = ?15")
                               .c_str());
    for (std::size_t i = 0; i < report.sensors.size(); ++i) {
      // The phase "ended" and progress 0 apply only to rows inserted here. The conflict clause
      // leaves the phase and progress of existing rows as they were.
      bindRunSensor(sensor, run, i, report.sensors[i], "ended", 0);
      sensor.run();
    }
    // A sensor whose turn never came cannot be flashing.
    Statement letGo(m_db, "UPDATE run_sensors SET held = 0 WHERE run = ?1 AND phase = 'queued'");
    letGo.bind(1, run);
    letGo.run();
    tx.commit();
  } catch (const Failure& e) {
    return writeError(e.what());
  }
  // Ended in the record: its lock may go.
  if (std::erase(m_liveRuns, run) > 0) m_runLocks->drop(run);
  return std::nullopt;
}

// Works in one transaction. Each running run with no lock token, or whose lock nobody holds, is
// marked cut off and its queued sensors are freed. It then collects the cut-off runs this program
// has not yet been told of and marks them told. The runs are loaded after the commit; a run that
// fails to load is left out of the list.
std::vector<StoredRun> RunStore::claimCutOffRuns(Program program) {
  m_lastError.clear();
  std::vector<std::int64_t> toName;
  try {
    setDurability(Durability::Full);
    Transaction tx(m_db);
    std::vector<std::int64_t> gone;
    {
      // Collected first, in its own scope, so that this SELECT is finished before the rows it read
      // are updated.
      Statement running(m_db, "SELECT number, lock_token FROM runs WHERE state = 'running'");
      while (running.step()) {
        if (running.isNull(1) || !lockHeld(running.int64(0), running.text(1))) {
          gone.push_back(running.int64(0));
        }
      }
    }
    Statement cutOff(m_db, "UPDATE runs SET state = 'cut off' WHERE number = ?1");
    // Sensors under way keep their hold: they may still be flashing.
    Statement letGo(m_db,
                    "UPDATE run_sensors SET held = 0, reason = ?2"
                    " WHERE run = ?1 AND phase = 'queued'");
    for (const auto number : gone) {
      cutOff.reset();
      cutOff.bind(1, number);
      cutOff.run();
      letGo.reset();
      letGo.bind(1, number).bind(2, kCutOffBeforeTurn);
      letGo.run();
    }
    // told comes only from toldColumn, which gives one of two fixed column names.
    const std::string told = toldColumn(program);
    Statement untold(m_db, ("SELECT number FROM runs WHERE state = 'cut off' AND " + told +
                            " = 0 ORDER BY number")
                               .c_str());
    while (untold.step()) toName.push_back(untold.int64(0));
    Statement mark(m_db, ("UPDATE runs SET " + told + " = 1 WHERE number = ?1").c_str());
    for (const auto number : toName) {
      mark.reset();
      mark.bind(1, number);
      mark.run();
    }
    tx.commit();
  } catch (const Failure& e) {
    m_lastError = writeError(e.what());
    return {};
  }
  std::vector<StoredRun> named;
  for (const auto number : toName) {
    if (auto stored = loadRun(number)) named.push_back(std::move(*stored));
  }
  return named;
}

// Frees every held sensor of a run unless the run is still live, and released counts the freed
// rows. An unknown run or a live run returns a line without changing anything.
std::optional<std::string> RunStore::releaseRun(std::int64_t run, int& released) {
  released = 0;
  try {
    setDurability(Durability::Full);
    Transaction tx(m_db);
    Statement find(m_db, "SELECT state, lock_token FROM runs WHERE number = ?1");
    find.bind(1, run);
    if (!find.step()) return "there is no run " + std::to_string(run) + " in the store " + m_path;
    // Live means the same here as elsewhere: running, with a token, and its lock held. The holds
    // of cut-off or ended runs may be released.
    if (find.text(0) == "running" && !find.isNull(1) && lockHeld(run, find.text(1))) {
      return "run " + std::to_string(run) +
             " is still running; its sensors are released when their updates end";
    }
    Statement release(m_db, "UPDATE run_sensors SET held = 0 WHERE run = ?1 AND held = 1");
    release.bind(1, run);
    released = release.run();
    tx.commit();
  } catch (const Failure& e) {
    released = 0;
    return writeError(e.what());
  }
  return std::nullopt;
}

// A single read with no transaction. A read error gives false and sets m_lastError, so m_lastError
// is what tells "not live" apart from "could not ask".
bool RunStore::runIsLive(std::int64_t number) {
  m_lastError.clear();
  try {
    Statement find(m_db, "SELECT state, lock_token FROM runs WHERE number = ?1");
    find.bind(1, number);
    return find.step() && find.text(0) == "running" && !find.isNull(1) && lockHeld(number, find.text(1));
  } catch (const Failure& e) {
    m_lastError = readError(e.what());
    return false;
  }
}

}  // namespace tolvane
