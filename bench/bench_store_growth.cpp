// bench_store_growth: a year of discoveries on one store. 500 sensors are
// discovered every 5 minutes (--days, default 365), through the store's own
// interface at simulated times: now and then a sensor's connection flaps,
// and once a month the fleet gets a new version. Goals: the store (with its
// log) under 50 MB at the end, and under 100 kB written to disk per
// discovery that sees no change (the process's write_bytes in
// /proc/self/io, the log's checkpoints included). Absolute goals: there is
// no baseline to run beside it.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench_support.h"
#include "run_store.h"

namespace {

using namespace tolvane;
namespace fs = std::filesystem;

constexpr int kSensors = 500;

long long writeBytes() {
  std::ifstream io("/proc/self/io");
  std::string key;
  long long value = 0;
  while (io >> key >> value) {
    if (key == "write_bytes:") return value;
  }
  return -1;
}

std::uintmax_t storeSize(const std::string& path) {
  std::uintmax_t size = 0;
  std::error_code ec;
  for (const char* suffix : {"", "-wal", "-shm"}) {
    const auto part = fs::file_size(path + suffix, ec);
    if (!ec) size += part;
  }
  return size;
}

}  // namespace

int main(int argc, char** argv) {
  int days = 365;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--days=", 7) == 0) days = std::atoi(argv[i] + 7);
  }
  // On the disk, not in memory: write_bytes counts what reaches storage.
  std::string dir = (fs::current_path() / "bench-store-growth-XXXXXX").string();
  if (!::mkdtemp(dir.data())) return 1;
  const std::string path = dir + "/tolvane.db";
  auto opened = RunStore::open(path);
  if (!opened.store) {
    std::fprintf(stderr, "bench_store_growth: %s\n", opened.error.c_str());
    return 1;
  }
  RunStore& store = *opened.store;
  std::vector<Sighting> fleet;
  for (int i = 0; i < kSensors; ++i) {
    fleet.push_back({{"s" + std::to_string(i), "SN" + std::to_string(i)}, "L-200", G2, true, "2.4.1"});
  }
  std::mt19937 random(36);
  auto at = std::chrono::system_clock::time_point(std::chrono::sys_seconds(std::chrono::seconds(1797500000)));
  const int discoveries = days * 24 * 12;
  long long unchangedBytes = 0;
  int unchanged = 0;
  int flapped = -1;
  const auto began = std::chrono::steady_clock::now();
  for (int d = 0; d < discoveries; ++d) {
    at += std::chrono::minutes(5);
    bool changed = d == 0;
    if (flapped >= 0) {  // back again
      fleet[static_cast<std::size_t>(flapped)].connected = true;
      flapped = -1;
      changed = true;
    } else if (random() % 200 == 0) {
      flapped = static_cast<int>(random() % kSensors);
      fleet[static_cast<std::size_t>(flapped)].connected = false;
      changed = true;
    }
    if (d % (30 * 24 * 12) == 0 && d > 0) {
      for (auto& s : fleet) s.version = "2." + std::to_string(5 + d / (30 * 24 * 12)) + ".0";
      changed = true;
    }
    const long long before = writeBytes();
    if (auto failed = store.recordSightings(fleet, at)) {
      std::fprintf(stderr, "bench_store_growth: %s\n", failed->c_str());
      return 1;
    }
    if (!changed) {
      unchangedBytes += writeBytes() - before;
      ++unchanged;
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  const double size = static_cast<double>(storeSize(path)) / 1e6;
  const double perUnchanged = unchanged ? static_cast<double>(unchangedBytes) / unchanged / 1e3 : 0;
  std::printf("%d discoveries of %d sensors over %d days in %.0f s; %d saw no change\n", discoveries, kSensors,
              days, seconds, unchanged);
  std::error_code ec;
  std::printf("database %ju bytes, log %ju bytes\n", static_cast<std::uintmax_t>(fs::file_size(path, ec)),
              static_cast<std::uintmax_t>(fs::file_size(path + "-wal", ec)));
  fs::remove_all(dir);
  bench_support::printGoalLine("bench_store_growth", "store size after " + std::to_string(days) + " days (MB)",
                bench_support::format("%.2f", size), "-", "< 50", size < 50 ? "pass" : "FAIL");
  bench_support::printGoalLine("bench_store_growth", "written per unchanged discovery (kB, checkpoints included)",
                bench_support::format("%.1f", perUnchanged), "-", "< 100", perUnchanged < 100 ? "pass" : "FAIL");
  return size < 50 && perUnchanged < 100 ? 0 : 1;
}
