// The store's schema, as numbered migrations. The version is SQLite's
// `user_version`; each migration runs in a transaction of its own with the
// step to its version, so a store is always at one version or the next.
// Append new migrations; never change one that has shipped.
#include <array>
#include <string>

#include "store_sql.h"

namespace tolvane::store {

namespace {

// Times are nanoseconds since the epoch (UTC), so they come back exactly.
constexpr const char* kMigration1 = R"sql(
CREATE TABLE runs (
  number INTEGER PRIMARY KEY,
  source TEXT NOT NULL,
  user TEXT NOT NULL,
  host TEXT NOT NULL,
  pid INTEGER NOT NULL,
  lock_token TEXT,  -- null for an imported run: never live
  dry_run INTEGER NOT NULL,
  interrupted INTEGER NOT NULL,
  parallel INTEGER NOT NULL,
  canary INTEGER NOT NULL,
  max_failures INTEGER NOT NULL,
  target_version TEXT,
  firmware_file TEXT NOT NULL,
  firmware_sha256 TEXT NOT NULL,
  state TEXT NOT NULL CHECK (state IN ('running', 'ended', 'cut off')),
  started_ns INTEGER NOT NULL,
  ended_ns INTEGER,
  sensor_count INTEGER NOT NULL DEFAULT 0,
  outcomes TEXT,  -- "name\tcount\n" per outcome, once the run is over
  told_window INTEGER NOT NULL DEFAULT 0,
  told_command_line INTEGER NOT NULL DEFAULT 0
);
-- Few runs are not ended: the cut-off check and the notices read only those.
CREATE INDEX runs_by_start ON runs (started_ns);
CREATE INDEX runs_not_ended ON runs (state) WHERE state <> 'ended';

CREATE TABLE run_sensors (
  run INTEGER NOT NULL REFERENCES runs (number) ON DELETE CASCADE,
  position INTEGER NOT NULL,
  sensor_id TEXT NOT NULL,
  serial TEXT,
  model TEXT NOT NULL,
  family INTEGER NOT NULL,
  firmware_before TEXT,
  firmware_after TEXT,
  phase TEXT NOT NULL
    CHECK (phase IN ('queued', 'starting', 'updating', 'reading back', 'ended')),
  outcome TEXT NOT NULL,
  reason TEXT NOT NULL,
  warning TEXT NOT NULL,
  attempts INTEGER NOT NULL,
  progress INTEGER NOT NULL,
  duration_ms INTEGER NOT NULL,
  started_ns INTEGER,
  ended_ns INTEGER,
  held INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (run, position)
) WITHOUT ROWID;
CREATE INDEX run_sensors_by_id ON run_sensors (sensor_id);
CREATE INDEX run_sensors_by_serial ON run_sensors (serial) WHERE serial IS NOT NULL;
-- A claim looks only at the sensors some run still holds.
CREATE INDEX run_sensors_held ON run_sensors (sensor_id) WHERE held = 1;

-- One row per sensor ever seen, kept current, so the inventory is one scan.
CREATE TABLE sensors (
  id INTEGER PRIMARY KEY,
  sensor_id TEXT NOT NULL,
  serial TEXT NOT NULL,  -- '' when it could not be read
  model TEXT NOT NULL,
  family INTEGER NOT NULL,
  connected INTEGER NOT NULL,
  version TEXT,
  last_seen_ns INTEGER NOT NULL,
  last_run INTEGER REFERENCES runs (number) ON DELETE SET NULL,
  last_outcome TEXT,
  last_update_ns INTEGER,
  UNIQUE (sensor_id, serial)
);
-- Each discovery's view of each sensor.
CREATE TABLE sightings (
  sensor INTEGER NOT NULL REFERENCES sensors (id) ON DELETE CASCADE,
  seen_ns INTEGER NOT NULL,
  connected INTEGER NOT NULL,
  version TEXT
);
CREATE INDEX sightings_by_sensor ON sightings (sensor, seen_ns);

-- JSON reports already read into the store.
CREATE TABLE imported_reports (
  path TEXT PRIMARY KEY,
  size INTEGER NOT NULL,
  mtime_ns INTEGER NOT NULL,
  run INTEGER REFERENCES runs (number) ON DELETE SET NULL,
  imported_ns INTEGER NOT NULL
);
)sql";

// The firmware policy a run ran under (runPolicyJson; null for runs of
// before policies) and its verdict on each sensor.
constexpr const char* kMigration2 = R"sql(
ALTER TABLE runs ADD COLUMN policy TEXT;
ALTER TABLE run_sensors ADD COLUMN policy_verdict TEXT NOT NULL DEFAULT '';
)sql";

// The store's identity, made once: its exported reports name it, so that no
// store takes another's runs (or those of a store made again) for its own.
constexpr const char* kMigration3 = R"sql(
CREATE TABLE store_identity (
  id TEXT NOT NULL,
  created_ns INTEGER NOT NULL
);
INSERT INTO store_identity (id, created_ns)
  VALUES (lower(hex(randomblob(16))), CAST((julianday('now') - 2440587.5) * 86400000 AS INTEGER) * 1000000);
)sql";

// A store that stays small: a discovery records a sighting only when a
// sensor is new or changed (model, family, connection, version); when each
// sensor was last seen is kept in place, in narrow rows, so a discovery that
// finds nothing new writes a few pages. The sightings already kept are
// compacted to their changes.
constexpr const char* kMigration4 = R"sql(
CREATE TABLE sensor_seen (
  sensor INTEGER PRIMARY KEY REFERENCES sensors (id) ON DELETE CASCADE,
  seen_ns INTEGER NOT NULL
);
INSERT INTO sensor_seen (sensor, seen_ns) SELECT id, last_seen_ns FROM sensors;
DELETE FROM sightings WHERE rowid IN (
  SELECT id FROM (
    SELECT rowid AS id, connected, version,
           lag(connected) OVER w AS before_connected, lag(version) OVER w AS before_version,
           row_number() OVER w AS n
    FROM sightings WINDOW w AS (PARTITION BY sensor ORDER BY seen_ns, rowid))
  WHERE n > 1 AND connected IS before_connected AND version IS before_version);
ALTER TABLE store_identity ADD COLUMN sightings_compacted_ns INTEGER NOT NULL DEFAULT 0;
)sql";

constexpr std::array kMigrations{kMigration1, kMigration2, kMigration3, kMigration4};

int userVersion(sqlite3* db) {
  Statement st(db, "PRAGMA user_version");
  return st.step() ? st.integer(0) : 0;
}

}  // namespace

int schemaVersion() { return static_cast<int>(kMigrations.size()); }

void migrate(sqlite3* db) {
  // Read first without the write lock: a current store (the usual case)
  // needs none, and a read-only one can still be read.
  const auto tooNew = [](int version) {
    return Failure("its schema version " + std::to_string(version) +
                   " is newer than this program's (" + std::to_string(schemaVersion()) +
                   "); use a newer Tolvane");
  };
  int version = userVersion(db);
  if (version > schemaVersion()) throw tooNew(version);
  if (version == schemaVersion()) return;
  for (;;) {
    Transaction tx(db);
    // Again inside the transaction: another process may have migrated meanwhile.
    version = userVersion(db);
    if (version > schemaVersion()) throw tooNew(version);
    if (version == schemaVersion()) return;
    exec(db, kMigrations[static_cast<std::size_t>(version)]);
    exec(db, ("PRAGMA user_version = " + std::to_string(version + 1)).c_str());
    tx.commit();
  }
}

}  // namespace tolvane::store
