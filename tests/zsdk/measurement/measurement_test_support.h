// Helpers of the measurement tests: a simulator session with scenario and
// trace files, captured standard output, and saturation value files.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "streaming_proxies.h"
#include "zsdk/zsdk.h"

namespace zsdk_meas_test {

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

inline std::string pyLine(std::string_view message) {
  return "[pyZsdk] " + std::string(message);
}

inline bool contains(const std::vector<std::string>& lines, std::string_view line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

inline std::size_t countStartingWith(const std::vector<std::string>& lines,
                                     std::string_view prefix) {
  return static_cast<std::size_t>(std::count_if(
      lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
}

// Waits up to `timeout` for `done`; true when it came true.
inline bool waitFor(const std::function<bool()>& done,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

inline std::filesystem::path makeScratchDir() {
  const auto* info = testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "_" + info->name();
  std::replace(name.begin(), name.end(), '/', '_');
  const auto dir = std::filesystem::path(testing::TempDir()) /
                   ("zsdk_meas_" + std::to_string(::getpid()) + "_" + name);
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

inline void writeFile(const std::filesystem::path& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

// Seven lists of 2112 entries; `entry(gainIndex, column)` gives each value.
inline nlohmann::json saturationLists(const std::function<double(int, int)>& entry,
                                      int levels = 7, int listSize = 2112) {
  nlohmann::json lists = nlohmann::json::array();
  for (int g = 0; g < levels; ++g) {
    nlohmann::json list = nlohmann::json::array();
    for (int c = 0; c < listSize; ++c) list.push_back(entry(g, c));
    lists.push_back(std::move(list));
  }
  return lists;
}

// A simulator session of its own per test: scenario and trace files in a
// scratch folder, discovered in SetUp of the derived fixture.
class SimTest : public testing::Test {
 protected:
  void SetUp() override {
    m_dir = makeScratchDir();
    m_trace = m_dir / "trace.txt";
    ::setenv("QUARN_SIM_TRACE", m_trace.c_str(), 1);
    ::unsetenv("QUARN_SIM_SCENARIO");
    zsdk::initialize();
  }

  void TearDown() override {
    zsdk::close();  // also ends every delivery thread of the simulator
    // The user callback slots are module-wide: leave none behind for the next test.
    auto& slots = zsdk::detail::userCallbacks();
    slots._userRawImageCallback.store(nullptr);
    slots._userLineCallback.store(nullptr);
    slots._userProfileCallback.store(nullptr);
    ::unsetenv("QUARN_SIM_TRACE");
    ::unsetenv("QUARN_SIM_SCENARIO");
    std::error_code ignored;
    std::filesystem::remove_all(m_dir, ignored);
  }

  // Discovers the fleet of `scenario`; every sensor that accepts is connected.
  std::vector<zsdk::SensorPtr> discover(const nlohmann::json& scenario, bool connect = true) {
    const auto path = m_dir / "scenario.json";
    writeFile(path, scenario.dump());
    ::setenv("QUARN_SIM_SCENARIO", path.c_str(), 1);
    zsdk::close();
    auto found = zsdk::discover();
    EXPECT_TRUE(found.has_value());
    if (!found) return {};
    if (connect) {
      for (const auto& sensor : *found) EXPECT_TRUE(sensor->connect());
    }
    return *found;
  }

  zsdk::SensorPtr discoverOne(nlohmann::json sensor, bool connect = true) {
    auto found = discover({{"sensors", nlohmann::json::array({std::move(sensor)})}}, connect);
    EXPECT_EQ(found.size(), 1u);
    return found.empty() ? nullptr : found.front();
  }

  std::vector<std::string> trace() const {
    std::ifstream in(m_trace);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  std::size_t traceSize() const { return trace().size(); }
  std::vector<std::string> traceSince(std::size_t from) const {
    auto lines = trace();
    if (from >= lines.size()) return {};
    return {lines.begin() + static_cast<std::ptrdiff_t>(from), lines.end()};
  }

  std::filesystem::path file(std::string_view name) const { return m_dir / name; }

  std::filesystem::path m_dir;
  std::filesystem::path m_trace;
};

}  // namespace zsdk_meas_test
