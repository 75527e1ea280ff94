// The store's thin layer over SQLite's C API: a prepared statement that
// finalizes itself, a transaction that rolls back unless committed, and a
// failure carried as an exception up to the RunStore call, which turns it
// into one line naming the store file. Internal to the store's sources.
#pragma once

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "run_store.h"

namespace tolvane::store {

// SQLite's own message for a failed call.
class Failure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

[[noreturn]] inline void fail(sqlite3* db) { throw Failure(sqlite3_errmsg(db)); }

inline void exec(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) fail(db);
}

inline std::int64_t toNs(std::chrono::system_clock::time_point time) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
}
inline std::chrono::system_clock::time_point fromNs(std::int64_t ns) {
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(ns)));
}

class Statement {
 public:
  Statement(sqlite3* db, const char* sql) : m_db(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &m_stmt, nullptr) != SQLITE_OK) fail(db);
  }
  ~Statement() { sqlite3_finalize(m_stmt); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& bind(int i, std::int64_t value) {
    check(sqlite3_bind_int64(m_stmt, i, value));
    return *this;
  }
  Statement& bind(int i, int value) { return bind(i, static_cast<std::int64_t>(value)); }
  Statement& bind(int i, bool value) { return bind(i, static_cast<std::int64_t>(value ? 1 : 0)); }
  Statement& bind(int i, const std::string& text) {
    check(sqlite3_bind_text(m_stmt, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT));
    return *this;
  }
  Statement& bind(int i, const char* text) { return bind(i, std::string(text)); }
  Statement& bind(int i, const std::optional<std::string>& text) {
    return text ? bind(i, *text) : bindNull(i);
  }
  Statement& bind(int i, const std::optional<std::int64_t>& value) {
    return value ? bind(i, *value) : bindNull(i);
  }
  Statement& bind(int i, std::chrono::system_clock::time_point time) { return bind(i, toNs(time)); }
  Statement& bind(int i, const std::optional<std::chrono::system_clock::time_point>& time) {
    return time ? bind(i, toNs(*time)) : bindNull(i);
  }
  Statement& bindNull(int i) {
    check(sqlite3_bind_null(m_stmt, i));
    return *this;
  }

  // True while there is a row to read.
  bool step() {
    const int rc = sqlite3_step(m_stmt);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    fail(m_db);
  }
  // Runs a statement that returns no rows; the rows it changed.
  int run() {
    while (step()) {
    }
    return sqlite3_changes(m_db);
  }
  void reset() {
    sqlite3_reset(m_stmt);
    sqlite3_clear_bindings(m_stmt);
  }

  bool isNull(int col) const { return sqlite3_column_type(m_stmt, col) == SQLITE_NULL; }
  std::int64_t int64(int col) const { return sqlite3_column_int64(m_stmt, col); }
  int integer(int col) const { return sqlite3_column_int(m_stmt, col); }
  std::string text(int col) const {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(m_stmt, col));
    return p ? std::string(p, static_cast<std::size_t>(sqlite3_column_bytes(m_stmt, col)))
             : std::string();
  }
  std::optional<std::string> optText(int col) const {
    if (isNull(col)) return std::nullopt;
    return text(col);
  }
  std::chrono::system_clock::time_point time(int col) const { return fromNs(int64(col)); }
  std::optional<std::chrono::system_clock::time_point> optTime(int col) const {
    if (isNull(col)) return std::nullopt;
    return time(col);
  }
  std::optional<std::int64_t> optInt64(int col) const {
    if (isNull(col)) return std::nullopt;
    return int64(col);
  }

 private:
  void check(int rc) {
    if (rc != SQLITE_OK) fail(m_db);
  }
  sqlite3* m_db;
  sqlite3_stmt* m_stmt = nullptr;
};

// BEGIN IMMEDIATE: the write lock is taken at once (waiting up to the busy
// timeout), so what a transaction reads cannot change before it writes.
class Transaction {
 public:
  explicit Transaction(sqlite3* db) : m_db(db) { exec(db, "BEGIN IMMEDIATE"); }
  ~Transaction() {
    if (!sqlite3_get_autocommit(m_db)) sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  void commit() {
    // A statement left on a row keeps a read transaction open past the
    // commit, and the log's automatic checkpoint then never runs: the log
    // would grow for ever.
    for (sqlite3_stmt* st = sqlite3_next_stmt(m_db, nullptr); st; st = sqlite3_next_stmt(m_db, st)) {
      if (sqlite3_stmt_busy(st) && sqlite3_stmt_readonly(st)) sqlite3_reset(st);
    }
    exec(m_db, "COMMIT");
  }

 private:
  sqlite3* m_db;
};

// Migrates the schema of `db` to the newest version, one numbered step per
// transaction; throws Failure (with its own text for a newer schema).
void migrate(sqlite3* db);
// The newest schema version this program knows.
int schemaVersion();

// Who and where a run is started, for its row.
std::string userName();
std::string hostName();

// Phase and outcome names as the store keeps them.
std::optional<SensorPhase> phaseNamed(const std::string& name);

// A sensor's row of a run: ?1 run, ?2 position, ?3 ID, ?4 serial, ?5 model,
// ?6 family, ?7 and ?8 versions before and after, ?9 phase, ?10 outcome,
// ?11 reason, ?12 warning, ?13 attempts, ?14 progress, ?15 duration (ms),
// ?16 policy verdict.
inline constexpr const char* kInsertRunSensor =
    "INSERT INTO run_sensors (run, position, sensor_id, serial, model, family, firmware_before,"
    " firmware_after, phase, outcome, reason, warning, attempts, progress, duration_ms,"
    " policy_verdict)"
    " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16)";

inline void bindRunSensor(Statement& row, std::int64_t run, std::size_t position, const SensorRunEntry& e,
                          const char* phase, int progress) {
  row.reset();
  row.bind(1, run).bind(2, static_cast<std::int64_t>(position)).bind(3, e.id).bind(4, e.serial)
      .bind(5, e.model).bind(6, static_cast<int>(e.family)).bind(7, e.firmwareBefore)
      .bind(8, e.firmwareAfter).bind(9, phase).bind(10, outcomeName(e.outcome)).bind(11, e.reason)
      .bind(12, e.warning).bind(13, e.startAttempts).bind(14, progress)
      .bind(15, static_cast<std::int64_t>(e.duration.count())).bind(16, e.policyVerdict);
}

// Sets the policy of run `run` (null without one).
inline void recordRunPolicy(sqlite3* db, std::int64_t run, const std::optional<RunPolicy>& policy) {
  if (!policy) return;
  Statement st(db, "UPDATE runs SET policy = ?1 WHERE number = ?2");
  st.bind(1, runPolicyJson(*policy)).bind(2, run);
  st.run();
}

}  // namespace tolvane::store
