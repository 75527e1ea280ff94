/*
 * Reads the soak's own process figures. The names of threads other than the main one come from
 * /proc/self/task, VmHWM and VmPeak from /proc/self/status, and the heap in use from glibc's
 * mallinfo2. The VmHWM peak can be restarted through clear_refs after malloc_trim.
 */
#include "process_figures.h"

#include <malloc.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

namespace soak {

std::vector<std::string> threadsBeyondMain() {
  std::vector<std::string> names;
  const std::string self = std::to_string(getpid());
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    if (task.path().filename() == self) continue;  // the main thread's id is the process id
    std::ifstream comm(task.path() / "comm");
    std::string name;
    // A thread may end between the listing and the read: it no longer counts.
    if (!std::getline(comm, name)) continue;
    names.push_back(name);
  }
  return names;
}

namespace {

std::optional<long> statusKib(const std::string& field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // rfind at position 0 tests for a prefix, and the colon keeps a longer field name from
    // matching; for example, "VmHWM:   12345 kB" yields 12345.
    if (line.rfind(field + ":", 0) != 0) continue;
    std::istringstream fields(line.substr(field.size() + 1));
    long kib = 0;
    if (fields >> kib) return kib;
  }
  return std::nullopt;
}

}  // namespace

std::optional<long> peakMemoryKib() { return statusKib("VmHWM"); }

long heapInUseKib() {
  const struct mallinfo2 info = mallinfo2();
  // Bytes in use in the arenas plus bytes in mmapped chunks, truncated to KiB.
  return static_cast<long>((info.uordblks + info.hblkhd) / 1024);
}

bool restartPeakMemory() {
  malloc_trim(0);
  std::ofstream clear("/proc/self/clear_refs");
  // Writing 5 to clear_refs resets the peak resident set to the current one.
  clear << "5";
  clear.flush();
  return clear.good();
}

std::optional<long> peakVirtualKib() { return statusKib("VmPeak"); }

}  // namespace soak
