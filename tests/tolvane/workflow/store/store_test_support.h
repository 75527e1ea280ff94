// Shared by the store's tests: a fresh folder per test, runs of a few
// sensors, and a run held by another process that a test can kill.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <sqlite3.h>

#include <fstream>

#include "run_store.h"

namespace store_test {

// Overwrites the first page of `table` in the closed store at `path` with
// bytes no page has, as a failing disk would.
inline void damageTable(const std::string& path, const std::string& table) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  const std::string sql = "SELECT rootpage, (SELECT page_size FROM pragma_page_size) FROM sqlite_schema"
                          " WHERE name = '" + table + "'";
  ASSERT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  const long root = sqlite3_column_int64(st, 0);
  const long pageSize = sqlite3_column_int64(st, 1);
  sqlite3_finalize(st);
  sqlite3_close(db);  // the last connection: the log is checkpointed into the file
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp((root - 1) * pageSize);
  const std::string garbage(static_cast<std::size_t>(pageSize), '\xff');
  file.write(garbage.data(), static_cast<std::streamsize>(garbage.size()));
  ASSERT_TRUE(file.good());
}

inline tolvane::SensorRunEntry sensor(int i) {
  tolvane::SensorRunEntry e;
  e.id = "s" + std::to_string(i);
  e.serial = "SN" + std::to_string(i);
  e.model = "L-200";
  e.family = tolvane::G2;
  e.firmwareBefore = "2.4.1";
  return e;
}

inline tolvane::RunReport report(int sensors) {
  tolvane::RunReport r;
  r.source = "command line";
  r.pid = ::getpid();
  r.started = std::chrono::system_clock::now();
  r.firmwareFile = "/fw/demo-g2-2.5.0.bin";
  r.firmwareSha256 = std::string(64, 'c');
  r.settings.parallel = 4;
  for (int i = 0; i < sensors; ++i) r.sensors.push_back(sensor(i));
  return r;
}

inline std::vector<tolvane::SensorKey> keys(const tolvane::RunReport& r) {
  std::vector<tolvane::SensorKey> k;
  for (const auto& s : r.sensors) k.push_back({s.id, s.serial});
  return k;
}

class StoreFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "tolvane-store-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir = pattern;
    path = dir + "/tolvane.db";
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::unique_ptr<tolvane::RunStore> open(const char* vfs = nullptr) {
    auto opened = tolvane::RunStore::open(path, vfs);
    EXPECT_TRUE(opened.store) << opened.error;
    return std::move(opened.store);
  }
  std::string dir;
  std::string path;
};

// The helper program (store_test_helper.cpp) started as `command...`, its
// first line read: the number of the run it began.
class HelperRun {
 public:
  explicit HelperRun(const std::vector<std::string>& command) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<char*> argv;
    for (const auto& a : command) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // A group of its own, so that a kill reaches whatever it started too.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    if (posix_spawnp(&m_pid, argv[0], &actions, &attributes, argv.data(), environ) != 0) m_pid = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    FILE* out = ::fdopen(fds[0], "r");
    char line[128] = {};
    if (out && std::fgets(line, sizeof line, out)) m_line = line;
    if (out) std::fclose(out);
  }
  ~HelperRun() { kill(); }
  // The first line, e.g. "run 3".
  const std::string& line() const { return m_line; }
  std::int64_t run() const {
    return m_line.rfind("run ", 0) == 0 ? std::stoll(m_line.substr(4)) : 0;
  }
  // Kills the helper alone; what it started lives on until kill().
  void killLeader() {
    if (m_pid <= 0) return;
    ::kill(m_pid, SIGKILL);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
  }
  void kill() {
    if (m_pid <= 0) return;
    ::kill(-m_pid, SIGKILL);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
    m_pid = -1;
  }

 private:
  pid_t m_pid = -1;
  std::string m_line;
};

}  // namespace store_test
