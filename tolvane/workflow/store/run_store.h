// The store of record: what every update run did, kept in an embedded SQLite
// database (WAL, waiting while busy), one transaction per change of state. A
// sensor is recorded `starting` before the sensor library is asked to flash
// it, so a run cut off by a kill or a power loss never shows a sensor it
// flashed as untouched. The JSON and CSV reports are exports of this record.
//
// One RunStore is one connection: use it from one thread at a time (the
// store thread, StoreThread). Several processes and users may share one
// store file.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hold.h"
#include "run_report.h"
#include "run_lock.h"

struct sqlite3;

namespace tolvane {

namespace store {
class Statement;
struct BusyWait;
}

// The store a program uses when no other is named: "<user data folder>/tolvane.db".
std::string defaultStorePath(const std::string& userDataDir);
// `--store` if given, else $TOLVANE_STORE if set and not empty, else the default.
std::string chooseStorePath(const std::string& commandLineStore, const std::string& userDataDir);
// The store a retry command must name: the chosen one, or empty when that is
// the default (which the command then finds by itself).
std::string storeToNameInRetry(const std::string& commandLineStore, const std::string& userDataDir);

// How hard a commit reaches the disk: claims, starts and outcomes are durable
// (synchronous=FULL); progress may be light (synchronous=NORMAL in WAL).
enum class Durability { Full, Light };

// Where a sensor of a run stands, in the order it passes them.
enum class SensorPhase { Queued, Starting, Updating, ReadingBack, Ended };
const char* sensorPhaseName(SensorPhase phase);

// A sensor as the store knows it: ID and serial number together name one
// sensor (two sensors may share an ID).
struct SensorKey {
  std::string id;
  std::optional<std::string> serial;
  bool operator==(const SensorKey&) const = default;
};

// A run as it stands in the store.
struct StoredRun {
  std::int64_t number = 0;
  std::string user;
  std::string host;
  RunReport report;  // state: Running while its process holds its lock
  std::vector<SensorPhase> phases;  // per sensor of report.sensors
  std::vector<int> progress;        // last recorded progress per sensor
};

// A short line per run for `runs`.
struct RunSummary {
  std::int64_t number = 0;
  std::string source;
  std::string user;
  std::string host;
  RunState state = RunState::Ended;
  bool dryRun = false;
  std::chrono::system_clock::time_point started;
  std::optional<std::chrono::system_clock::time_point> ended;
  std::string firmwareFile;
  std::string firmwareSha256;
  std::size_t sensors = 0;
  std::vector<std::pair<std::string, int>> outcomes;  // outcome name -> count, by name
};

// One attempt on a sensor, for its history.
struct SensorAttempt {
  std::int64_t run = 0;
  std::chrono::system_clock::time_point started;  // the run's start
  std::string source;
  std::string user;
  std::string firmwareFile;
  std::string firmwareSha256;
  SensorRunEntry entry;
  SensorPhase phase = SensorPhase::Ended;
};

// A sensor seen by a discovery, with its latest known state.
struct InventoryEntry {
  SensorKey key;
  std::string model;
  Family family = Unknown;
  bool connected = false;
  std::optional<std::string> version;  // the last known version (seen, or read back after an update)
  std::chrono::system_clock::time_point lastSeen;
  std::optional<std::int64_t> lastRun;  // the last run that took it, and how it ended there
  std::optional<SensorOutcome> lastOutcome;
  std::optional<std::chrono::system_clock::time_point> lastUpdate;
};

// A sensor as a discovery saw it.
struct Sighting {
  SensorKey key;
  std::string model;
  Family family = Unknown;
  bool connected = false;
  std::optional<std::string> version;
};

// Which program is asking, for the notice of cut-off runs each keeps apart.
enum class Program { Window, CommandLine };

class RunStore {
 public:
  struct Opened {
    std::unique_ptr<RunStore> store;
    std::string error;  // one line naming the file, when store is null
  };
  // Opens (and creates, with its folder, when missing) the store at `path`,
  // migrating an older schema. `vfs`: an SQLite VFS by name, for tests that
  // inject faults; null for the default.
  static Opened open(const std::string& path, const char* vfs = nullptr);
  ~RunStore();
  RunStore(const RunStore&) = delete;
  RunStore& operator=(const RunStore&) = delete;

  const std::string& path() const { return m_path; }
  // How long a call waits for a store that another process is writing
  // (default two minutes), and what stops the wait early; the thread that
  // uses the store calls these, between calls.
  void setBusyLimit(std::chrono::milliseconds limit);
  void setStopWaiting(std::function<bool()> stop);

  // The store's identity, made at its creation; its reports name it.
  const std::string& id() const { return m_id; }

  // --- A run's own record. Every call gives an error line, or nothing.

  // Writes the run's row (state running) and its sensors (phase Queued),
  // durably, with the run's liveness lock taken before the commit; `number` is set.
  std::optional<std::string> beginRun(const RunReport& report, std::int64_t& number);
  // Claims the sensors of `run` in one transaction. Those held by another
  // live run, or under way when another run was cut off, are not claimed:
  // `held[i]` says by whom. The rest are held by `run` until released.
  // `retryOf`: the run this one retries; the sensors that run still holds
  // pass to this one in the same transaction, unless it is live.
  std::optional<std::string> claim(std::int64_t run, const std::vector<SensorKey>& sensors,
                                   std::vector<std::optional<Hold>>& held,
                                   std::int64_t retryOf = 0);
  // The sensor `index` of `run` as it stands now (its phase, progress and entry).
  std::optional<std::string> recordSensor(std::int64_t run, std::size_t index, SensorPhase phase,
                                          int progress, const SensorRunEntry& entry,
                                          Durability durability);
  // Lets go of a sensor whose update ended (not after a stall of the library).
  std::optional<std::string> release(std::int64_t run, std::size_t index);
  // The run ended: its final report; sensors still held stay held.
  std::optional<std::string> endRun(std::int64_t run, const RunReport& report);

  // --- Across runs.

  // Runs still marked running whose lock is free are marked cut off; sensors
  // that never started are let go. Returns the cut-off runs that `program`
  // has not named yet, and marks them named for it.
  std::vector<StoredRun> claimCutOffRuns(Program program);
  // Lets go of every sensor `run` still holds (after a cut-off or a stall);
  // an error when the run is live or unknown. `released` counts them.
  std::optional<std::string> releaseRun(std::int64_t run, int& released);
  // Who holds each sensor now (a live run, or a cut-off run during which it
  // was under way), as a claim would find it; claims nothing. A cut-off
  // `retryOf` counts as not holding: its retry takes its sensors over. On a read
  // error every entry is empty and lastError() says why.
  std::vector<std::optional<Hold>> holders(const std::vector<SensorKey>& sensors,
                                           std::int64_t retryOf = 0);
  std::optional<StoredRun> run(std::int64_t number);
  bool runIsLive(std::int64_t number);
  // Newest (highest number) first; `limit` 0: all.
  std::vector<RunSummary> runs(std::size_t limit);
  // The attempts on the sensors whose ID or serial number is `sensor`
  // (empty: every sensor), newest run first, at most `limit` (0: all), each
  // handed to `each` as it is read: a whole export never sits in memory.
  // False, with lastError(), when the store could not be read.
  bool history(const std::string& sensor, std::size_t limit,
               const std::function<void(const SensorAttempt&)>& each);
  // The same, gathered; empty on a read error.
  std::vector<SensorAttempt> history(const std::string& sensor, std::size_t limit = 0);
  std::vector<InventoryEntry> inventory();
  // What a discovery saw: a sighting for each sensor that is new or changed
  // (model, family, connection, version), and for every one when it was seen.
  std::optional<std::string> recordSightings(const std::vector<Sighting>& sightings);
  std::optional<std::string> recordSightings(const std::vector<Sighting>& sightings,
                                             std::chrono::system_clock::time_point seenAt);

  // Reads the JSON reports of the reports folder written before there were
  // stores (no run number, no store) into the store, once per report file;
  // the exports of any store, unreadable files, folders and pipes are passed
  // by. Returns how many were imported.
  std::size_t importReports(const std::string& reportsDir);

  // The error line of the last call that returns no error of its own (the
  // queries, claimCutOffRuns, importReports); empty when it succeeded.
  const std::string& lastError() const { return m_lastError; }

 private:
  RunStore(std::string path, sqlite3* db);
  // Sets synchronous= for the next commit; only between transactions.
  void setDurability(Durability durability);
  // Whether run `run`, marked running with lock `token`, still holds its lock.
  bool lockHeld(std::int64_t run, const std::string& token) const;
  std::string writeError(const std::string& message) const;
  std::string readError(const std::string& message) const;
  std::optional<StoredRun> loadRun(std::int64_t number);
  bool importReport(const std::string& file);
  void compactSightings(std::chrono::system_clock::time_point now);
  // The first hold on `key` other than `run`'s own; a cut-off `retryOf`
  // sets `passesOver` instead of holding.
  std::optional<Hold> holderOf(store::Statement& holders, const SensorKey& key, std::int64_t run,
                               std::int64_t retryOf, std::map<std::int64_t, bool>& live,
                               bool& passesOver);

  std::string m_id;
  std::string m_path;  // resolved: no link, so every process derives the same from it
  sqlite3* m_db = nullptr;
  std::unique_ptr<store::BusyWait> m_busy;  // the busy handler's, at a fixed address
  std::shared_ptr<RunLocks> m_runLocks;
  std::vector<std::int64_t> m_liveRuns;  // this store's runs that hold their lock
  std::optional<Durability> m_durability;         // as last set on the connection
  std::string m_lastError;
};

}  // namespace tolvane
