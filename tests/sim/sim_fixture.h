// Loads the simulator with dlopen and gives each test a clean environment.
#pragma once

#include <quarn_api.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace simtest {

// One pointer per contract function, resolved with dlsym.
struct Api {
#define SIMTEST_FIELD(name, args) quarn_##name##_fn* name = nullptr;
  QUARN_API_FUNCTIONS(SIMTEST_FIELD)
#undef SIMTEST_FIELD
};

// The simulator, loaded once per process; the test fails when it cannot be.
const Api& api();

class SimTest : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;

  // A file in this test's own temporary folder.
  std::filesystem::path tempPath(const std::string& name) const;
  std::filesystem::path writeFile(const std::string& name, const std::string& content) const;
  // Writes the scenario and points QUARN_SIM_SCENARIO at it.
  std::filesystem::path useScenario(const std::string& json);

  // _Open; the status, and the IDs found on success.
  int open(std::vector<std::string>& ids, int expected = 0, int timeoutMsec = 1000);
  // _Open that must succeed.
  std::vector<std::string> openOk();

  static std::string readFile(const std::filesystem::path& path);
  static std::vector<std::string> readLines(const std::filesystem::path& path);

  const Api& q = api();

private:
  std::filesystem::path m_dir;
};

// A sanitizer's shadow memory does not fit under an address space limit.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SIMTEST_SANITIZED 1
#endif

// For a death test's child: caps the address space at what is mapped now,
// uses up the room the heap still holds (earlier tests may have left much of
// it free), gives `headroomMiB` of it back and runs `underCap`; then frees the
// rest, lifts the cap and runs `afterwards`. Exits with 0 when both return true.
[[noreturn]] void exitAfterRunningUnderMemoryCap(
    std::size_t headroomMiB, const std::function<bool()>& underCap,
    const std::function<bool()>& afterwards = [] { return true; });

// Polls `done` every few milliseconds for at most `limit`; its last answer.
bool waitFor(const std::function<bool()>& done,
             std::chrono::milliseconds limit = std::chrono::milliseconds(5000));

}  // namespace simtest
