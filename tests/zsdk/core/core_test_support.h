// Shared helpers of the binding core tests: a scratch folder, the simulator's
// scenario and trace files, and captured standard output as lines.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <unistd.h>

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

// Only the binding's lines (the library writes its own when its logging is on).
inline std::vector<std::string> bindingLines(const std::vector<std::string>& lines) {
  std::vector<std::string> ours;
  for (const auto& line : lines) {
    if (line.rfind("[pyZsdk] ", 0) == 0) ours.push_back(line);
  }
  return ours;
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

// A fresh scratch folder per test.
inline std::filesystem::path makeScratchDir() {
  const auto* info = testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "_" + info->name();
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  const auto dir = std::filesystem::path(testing::TempDir()) /
                   ("zsdk_core_" + std::to_string(::getpid()) + "_" + name);
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

// Runs the simulator with a trace file of its own; a scenario replaces the
// default fleet for the next discovery.
class SimTest : public testing::Test {
 protected:
  void SetUp() override {
    m_dir = makeScratchDir();
    m_trace = m_dir / "trace.txt";
    ::setenv("QUARN_SIM_TRACE", m_trace.c_str(), 1);
    ::unsetenv("QUARN_SIM_SCENARIO");
    zsdk::initialize();  // the load line is not what these tests look at
  }

  void TearDown() override {
    zsdk::close();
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

  // Discovers and expects success.
  std::vector<zsdk::SensorPtr> discoverOk() {
    auto found = zsdk::discover();
    EXPECT_TRUE(found.has_value());
    return found.value_or(std::vector<zsdk::SensorPtr>{});
  }

  // One sensor from a scenario, discovered (not connected).
  zsdk::SensorPtr discoverOne(std::string_view scenarioJson) {
    useScenario(scenarioJson);
    auto found = discoverOk();
    EXPECT_EQ(found.size(), 1u);
    return found.empty() ? nullptr : found.front();
  }

  std::vector<std::string> trace() const { return readLines(m_trace); }
  std::size_t traceSize() const { return trace().size(); }
  // Trace lines written since the trace had `from` lines.
  std::vector<std::string> traceSince(std::size_t from) const {
    auto lines = trace();
    if (from >= lines.size()) return {};
    return {lines.begin() + static_cast<std::ptrdiff_t>(from), lines.end()};
  }
  // Trace lines since the trace had `from` lines that begin with `prefix`.
  std::size_t traceCount(std::string_view prefix, std::size_t from = 0) const {
    std::size_t n = 0;
    for (const auto& line : traceSince(from)) {
      if (line.rfind(prefix, 0) == 0) ++n;
    }
    return n;
  }

  std::filesystem::path m_dir;
  std::filesystem::path m_trace;
};

}  // namespace zsdk_test
