// bench_store: the store of record at plant scale. `runs` over 10,000 runs,
// `history SENSOR` over 1,000,000 attempts and `inventory` of 10,000
// sensors, each against a goal of 100 ms; and one durable recordSensor
// commit against a plain INSERT committed with synchronous=FULL in WAL, the
// least any durable record costs.
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "bench_support.h"
#include "run_store.h"

namespace {

namespace fs = std::filesystem;
using namespace tolvane;

// 10,000 runs of 100 sensors each give 1,000,000 rows in run_sensors; since 10,000 × 100 / 10,000
// = 100, every sensor appears in exactly 100 runs.
constexpr int kRuns = 10'000;
constexpr int kSensorsPerRun = 100;  // 1,000,000 attempts
constexpr int kSensors = 10'000;     // each in 100 runs

// The temporary directory that main creates before any benchmark or fixture runs; every database
// file goes in it, and main removes it at the end.
std::string g_dir;

// Runs one or more statements and ends the process on the first error, printing the SQL and
// SQLite's message, because a half-built fixture would make every timing meaningless.
void exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    std::fprintf(stderr, "bench_store: %s: %s\n", sql, error);
    std::exit(1);
  }
}

// The fixture, once per process: the store's own schema (made by open),
// filled in one transaction through prepared statements.
std::string fixture() {
  // The static lambda builds the database once per process; later calls return the same path
  // without touching the file.
  static const std::string path = [] {
    const std::string file = g_dir + "/fleet.db";
    { auto opened = RunStore::open(file); if (!opened.store) { std::fprintf(stderr, "%s\n", opened.error.c_str()); std::exit(1); } }
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    // Room for the indexes in memory: built in seconds, not in a cache-thrashing minute.
    exec(db, "PRAGMA synchronous = OFF; PRAGMA cache_size = -512000; BEGIN");
    sqlite3_stmt* run = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO runs (number, source, user, host, pid, dry_run, interrupted,"
                       " parallel, canary, max_failures, firmware_file, firmware_sha256, state,"
                       " started_ns, ended_ns, sensor_count, outcomes)"
                       " VALUES (?1, 'command line', 'ana', 'plant', 100, 0, 0, 8, 0, 0,"
                       " '/fw/g2.bin', 'cafe', 'ended', ?2, ?2 + 60000000000, 100,"
                       " 'completed\t97\nfailed\t3\n')",
                       -1, &run, nullptr);
    sqlite3_stmt* sensor = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO run_sensors (run, position, sensor_id, serial, model, family,"
                       " firmware_before, firmware_after, phase, outcome, reason, warning,"
                       " attempts, progress, duration_ms, held)"
                       " VALUES (?1, ?2, ?3, ?4, 'L-200', 0, '2.4.1', '2.5.0', 'ended', ?5, '', '',"
                       " 1, 100, 21000, 0)",
                       -1, &sensor, nullptr);
    sqlite3_stmt* inventory = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO sensors (sensor_id, serial, model, family, connected, version,"
                       " last_seen_ns, last_run, last_outcome, last_update_ns)"
                       " VALUES (?1, ?2, 'L-200', 0, 1, '2.5.0', ?3, ?4, 'completed', ?3)",
                       -1, &inventory, nullptr);
    // Start times are in nanoseconds.
    const std::int64_t start = 1'700'000'000'000'000'000;
    for (int r = 1; r <= kRuns; ++r) {
      sqlite3_bind_int64(run, 1, r);
      // Run r starts r hours after start (3.6e12 ns per hour), and the statement ends it 60 s
      // later.
      sqlite3_bind_int64(run, 2, start + std::int64_t{r} * 3'600'000'000'000);
      sqlite3_step(run);
      sqlite3_reset(run);
      for (int p = 0; p < kSensorsPerRun; ++p) {
        // Run r takes the sensors of its band: each sensor is in 100 runs.
        const int s = ((r % 100) * kSensorsPerRun + p) % kSensors;
        const std::string id = "s" + std::to_string(s);
        const std::string serial = "SN" + std::to_string(s);
        sqlite3_bind_int64(sensor, 1, r);
        sqlite3_bind_int(sensor, 2, p);
        sqlite3_bind_text(sensor, 3, id.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(sensor, 4, serial.c_str(), -1, SQLITE_TRANSIENT);
        // Positions 0, 33, 66 and 99 are recorded as failed.
        sqlite3_bind_text(sensor, 5, p % 33 == 0 ? "failed" : "completed", -1, SQLITE_STATIC);
        sqlite3_step(sensor);
        sqlite3_reset(sensor);
      }
    }
    for (int s = 0; s < kSensors; ++s) {
      const std::string id = "s" + std::to_string(s);
      const std::string serial = "SN" + std::to_string(s);
      sqlite3_bind_text(inventory, 1, id.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(inventory, 2, serial.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(inventory, 3, start);
      sqlite3_bind_int64(inventory, 4, kRuns);
      sqlite3_step(inventory);
      sqlite3_reset(inventory);
    }
    sqlite3_finalize(run);
    sqlite3_finalize(sensor);
    sqlite3_finalize(inventory);
    // The checkpoint folds any write-ahead log into the database file and truncates it, so the
    // timed queries do not start behind a large log.
    exec(db, "COMMIT; PRAGMA wal_checkpoint(TRUNCATE)");
    sqlite3_close(db);
    return file;
  }();
  return path;
}

RunStore& fleetStore() {
  // The first call, from main, builds the fixture outside any timing; every benchmark after that
  // shares this one open store.
  static std::unique_ptr<RunStore> store = RunStore::open(fixture()).store;
  return *store;
}

void BM_Runs_All10000(benchmark::State& state) {
  for (auto _ : state) {
    auto runs = fleetStore().runs(0);
    // The count is checked on every iteration, so a query that returns a short result is reported
    // instead of being timed as fast.
    if (runs.size() != kRuns) state.SkipWithError("not every run listed");
    benchmark::DoNotOptimize(runs);
  }
}
BENCHMARK(BM_Runs_All10000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_History_OneSensorOf1M(benchmark::State& state) {
  int i = 0;
  for (auto _ : state) {
    // By serial number: the slower of the two ways in.
    auto attempts = fleetStore().history("SN" + std::to_string((i++ * 37) % kSensors));
    if (attempts.size() != kSensorsPerRun) state.SkipWithError("wrong attempt count");
    benchmark::DoNotOptimize(attempts);
  }
}
BENCHMARK(BM_History_OneSensorOf1M)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Inventory_10000(benchmark::State& state) {
  for (auto _ : state) {
    auto sensors = fleetStore().inventory();
    if (sensors.size() != kSensors) state.SkipWithError("wrong sensor count");
    benchmark::DoNotOptimize(sensors);
  }
}
BENCHMARK(BM_Inventory_10000)->Unit(benchmark::kMillisecond)->UseRealTime();

// --- One durable commit.

void BM_Commit_PlainInsertFull(benchmark::State& state) {
  // The baseline uses its own file, so it never shares pages or a log with the fixture.
  const std::string file = g_dir + "/plain.db";
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  // With no explicit transaction, each INSERT below commits on its own, so each iteration is one
  // commit synced under synchronous=FULL.
  exec(db, "PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL;"
           " CREATE TABLE IF NOT EXISTS t (a INTEGER, b TEXT)");
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?1, 'updating')", -1, &insert, nullptr);
  std::int64_t i = 0;
  for (auto _ : state) {
    sqlite3_bind_int64(insert, 1, ++i);
    if (sqlite3_step(insert) != SQLITE_DONE) state.SkipWithError(sqlite3_errmsg(db));
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_close(db);
}
BENCHMARK(BM_Commit_PlainInsertFull)->UseRealTime();

void BM_Commit_RecordSensorFull(benchmark::State& state) {
  // The benchmark library may call this function more than once, and the statics keep one store
  // and one run across those calls, so beginRun happens only once.
  static std::unique_ptr<RunStore> store = RunStore::open(g_dir + "/record.db").store;
  static std::int64_t run = 0;
  RunReport report;
  report.source = "command line";
  report.started = std::chrono::system_clock::now();
  SensorRunEntry entry;
  entry.id = "s0";
  entry.serial = "SN0";
  entry.firmwareBefore = "2.4.1";
  report.sensors = {entry};
  // A true result from beginRun is treated as failure.
  if (run == 0 && store->beginRun(report, run)) state.SkipWithError("no run");
  int progress = 0;
  for (auto _ : state) {
    // The progress value cycles 1 … 99, 0, so consecutive records never repeat the same value.
    progress = (progress + 1) % 100;
    if (store->recordSensor(run, 0, SensorPhase::Updating, progress, entry, Durability::Full)) {
      state.SkipWithError("record failed");
    }
  }
}
BENCHMARK(BM_Commit_RecordSensorFull)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // mkdtemp replaces the XXXXXX in place, which works because a std::string's data() is writable.
  std::string pattern = (fs::temp_directory_path() / "bench-store-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return 1;
  g_dir = pattern;
  bench_support::Session session(argc, argv);
  if (session.badArguments()) return 1;
  const auto built = std::chrono::steady_clock::now();
  // The fixture is built before session.run, so its seconds of inserts fall outside every
  // measurement.
  fleetStore();
  std::printf("fixture: %d runs, %d attempts, %d sensors built in %.1f s\n", kRuns,
              kRuns * kSensorsPerRun, kSensors,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - built).count());
  session.run();
  session.under("runs: all of 10,000 runs", "BM_Runs_All10000", 100e6);
  session.under("history SENSOR: one sensor among 1,000,000 attempts", "BM_History_OneSensorOf1M",
                100e6);
  session.under("inventory: 10,000 sensors", "BM_Inventory_10000", 100e6);
  // No bound is given, so this ratio is only reported.
  session.reportRatio("one durable recordSensor / plain INSERT with synchronous=FULL in WAL",
                      "BM_Commit_RecordSensorFull", "BM_Commit_PlainInsertFull");
  // This removes every database file the run created, along with their directory.
  fs::remove_all(g_dir);
  return session.exitStatus();
}
