/*
 * Loads the simulator library once per process and resolves every contract function into an Api
 * table of pointers. Each test then gets a private temporary folder and a cleared environment.
 * useScenario writes scenario.json into that folder and sets QUARN_SIM_SCENARIO, so it must run
 * before Open for the scenario to apply. TearDown closes the simulator, turns logging off, clears
 * both variables and deletes the folder. Free helpers poll a condition, or run code in a
 * death-test child under an address-space cap.
 */
#include "sim_fixture.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace simtest {

namespace {

// A load failure is reported with ADD_FAILURE, which is non-fatal, and leaves every pointer null.
// SetUp then stops each test at its null-Open check.
Api load() {
  Api a;
  // By bare name, as the binding does: the test environment puts the
  // simulator's folder on the library path.
  void* lib = dlopen("libquarn.so", RTLD_LAZY | RTLD_GLOBAL);
  if (!lib) {
    ADD_FAILURE() << "dlopen(libquarn.so): " << dlerror();
    return a;
  }
// For each entry of QUARN_API_FUNCTIONS, looks up the name with a leading underscore (Open becomes
// "_Open") and casts it to that function's quarn_..._fn type.
#define SIMTEST_RESOLVE(name, args)                                                   \
  a.name = reinterpret_cast<quarn_##name##_fn*>(dlsym(lib, "_" #name));               \
  if (!a.name) ADD_FAILURE() << "missing symbol _" #name;
  QUARN_API_FUNCTIONS(SIMTEST_RESOLVE)
#undef SIMTEST_RESOLVE
  return a;
}

}  // namespace

const Api& api() {
  // A function-local static: it is initialised once, on first use, and the library handle is never
  // closed.
  static const Api a = load();
  return a;
}

void SimTest::SetUp() {
  ASSERT_NE(q.Open, nullptr);
  // Clearing both variables keeps a scenario or trace setting from an earlier test out of this
  // test's Open.
  unsetenv("QUARN_SIM_SCENARIO");
  unsetenv("QUARN_SIM_TRACE");
  std::string pattern = (std::filesystem::temp_directory_path() / "quarn-sim-test-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in place, writing into the string's own buffer.
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  m_dir = pattern;
}

void SimTest::TearDown() {
  // Each call is guarded because load() may have left the pointers null.
  if (q.Close) q.Close();
  if (q.SetQuarnApiLoggingEnabled) q.SetQuarnApiLoggingEnabled(0);
  unsetenv("QUARN_SIM_SCENARIO");
  unsetenv("QUARN_SIM_TRACE");
  std::error_code ec;
  // The error_code overload makes a failed removal stay silent instead of throwing. m_dir is empty
  // if SetUp stopped before mkdtemp.
  if (!m_dir.empty()) std::filesystem::remove_all(m_dir, ec);
}

std::filesystem::path SimTest::tempPath(const std::string& name) const { return m_dir / name; }

std::filesystem::path SimTest::writeFile(const std::string& name, const std::string& content) const {
  const auto path = tempPath(name);
  // The temporary stream is flushed and closed at the end of this statement, so the file is
  // complete when the path is returned.
  std::ofstream(path, std::ios::binary) << content;
  return path;
}

std::filesystem::path SimTest::useScenario(const std::string& json) {
  const auto path = writeFile("scenario.json", json);
  setenv("QUARN_SIM_SCENARIO", path.c_str(), 1);
  return path;
}

int SimTest::open(std::vector<std::string>& ids, int expected, int timeoutMsec) {
  // The count goes in holding `expected`, and Open overwrites it with the number found.
  int32_t count = expected;
  char** array = nullptr;
  const int status = q.Open(&count, &array, timeoutMsec);
  ids.clear();
  if (status == 0)
    for (int32_t i = 0; i < count; ++i) ids.emplace_back(array[i]);
  return status;
}

std::vector<std::string> SimTest::openOk() {
  std::vector<std::string> ids;
  EXPECT_EQ(open(ids), 0);
  return ids;
}

std::string SimTest::readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> SimTest::readLines(const std::filesystem::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

void exitAfterRunningUnderMemoryCap(std::size_t headroomMiB, const std::function<bool()>& underCap,
                                    const std::function<bool()>& afterwards) {
  constexpr std::size_t kBlock = 64 * 1024;
  std::vector<void*> blocks;
  blocks.reserve(std::size_t{1} << 16);  // 4 GiB in blocks: more than any heap here
  long pages = 0;
  // The first field of statm is the total program size in pages. Multiplied by the page size, it
  // gives the address space mapped now, which becomes the cap.
  std::ifstream("/proc/self/statm") >> pages;
  const auto limit = static_cast<rlim_t>(pages * sysconf(_SC_PAGESIZE));
  rlimit before{};
  if (getrlimit(RLIMIT_AS, &before) != 0) std::_Exit(3);
  // The soft limit only, so that it can be lifted again.
  const rlimit cap{limit, before.rlim_max};
  if (setrlimit(RLIMIT_AS, &cap) != 0) std::_Exit(3);
  // Each 64 KiB allocation continues until malloc fails or 65536 blocks are held.
  while (blocks.size() < blocks.capacity())
    if (void* block = std::malloc(kBlock)) blocks.push_back(block);
    else break;
  // Frees headroomMiB << 20 bytes, one block at a time from the end. For example, 16 MiB means 256
  // blocks.
  for (std::size_t freed = 0; freed < (headroomMiB << 20) && !blocks.empty(); freed += kBlock) {
    std::free(blocks.back());
    blocks.pop_back();
  }
  const bool failedAsExpected = underCap();
  for (void* block : blocks) std::free(block);
  if (setrlimit(RLIMIT_AS, &before) != 0) std::_Exit(3);
  // _Exit ends the child without running destructors or atexit handlers. `afterwards` runs only if
  // underCap returned true, and exit code 3 marks a failed rlimit call.
  std::_Exit(failedAsExpected && afterwards() ? 0 : 1);
}

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  // When the deadline passes, `done` is asked once more, so a condition met during the last sleep
  // still counts.
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace simtest
