// Helpers shared by the binding's test suites: captured standard output as
// lines, scratch folders, and a simulator session with scenario and trace files.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "zsdk/zsdk.h"

namespace zsdk_test {

inline std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Runs `body` and returns what it wrote to standard output, line by line.
inline std::vector<std::string> captureLines(const std::function<void()>& body) {
  testing::internal::CaptureStdout();
  body();
  return splitLines(testing::internal::GetCapturedStdout());
}

inline std::vector<std::string> readLines(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

inline void writeFile(const std::filesystem::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// A fresh scratch folder named after the running test.
inline std::filesystem::path makeScratchDir() {
  const auto* info = testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "_" + info->name();
  std::replace(name.begin(), name.end(), '/', '_');
  const auto dir = std::filesystem::path(testing::TempDir()) /
                   ("zsdk_" + std::to_string(::getpid()) + "_" + name);
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

// The simulator with a trace file of its own per test; a scenario replaces
// the default fleet from the next discovery on.
class SimSession : public testing::Test {
 protected:
  void SetUp() override {
    m_dir = makeScratchDir();
    m_trace = m_dir / "trace.txt";
    ::setenv("QUARN_SIM_TRACE", m_trace.c_str(), 1);
    ::unsetenv("QUARN_SIM_SCENARIO");
    zsdk::initialize();  // the load line is not what these tests look at
  }

  void TearDown() override {
    zsdk::close();  // also ends every delivery thread of the simulator
    ::unsetenv("QUARN_SIM_TRACE");
    ::unsetenv("QUARN_SIM_SCENARIO");
    std::error_code ignored;
    std::filesystem::remove_all(m_dir, ignored);
  }

  void useScenario(std::string_view json) {
    const auto path = m_dir / "scenario.json";
    writeFile(path, json);
    ::setenv("QUARN_SIM_SCENARIO", path.c_str(), 1);
  }

  std::vector<std::string> trace() const { return readLines(m_trace); }
  std::size_t traceSize() const { return trace().size(); }
  // Trace lines written since the trace had `from` lines.
  std::vector<std::string> traceSince(std::size_t from) const {
    auto lines = trace();
    if (from >= lines.size()) return {};
    return {lines.begin() + static_cast<std::ptrdiff_t>(from), lines.end()};
  }

  std::filesystem::path m_dir;
  std::filesystem::path m_trace;
};

}  // namespace zsdk_test
