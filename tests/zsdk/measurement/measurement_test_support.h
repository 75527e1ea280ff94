// Helpers of the measurement tests, on top of the shared simulator session:
// scenario-driven discovery, line checks and saturation value files.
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

#include "../sim_session.h"
#include "streaming_proxies.h"
#include "zsdk/zsdk.h"

namespace zsdk_meas_test {

using zsdk_test::captureLines;
using zsdk_test::makeScratchDir;
using zsdk_test::splitLines;
using zsdk_test::writeFile;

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

// A simulator session per test whose fleet comes from a scenario, discovered
// (and connected) by the test.
class SimTest : public zsdk_test::SimSession {
 protected:
  void TearDown() override {
    SimSession::TearDown();  // closes the library: no delivery runs after it
    // The user callback slots are module-wide: leave none behind for the next test.
    auto& slots = zsdk::detail::userCallbacks();
    slots._userRawImageCallback.store(nullptr);
    slots._userLineCallback.store(nullptr);
    slots._userProfileCallback.store(nullptr);
  }

  // Discovers the fleet of `scenario`; every sensor that accepts is connected.
  std::vector<zsdk::SensorPtr> discover(const nlohmann::json& scenario, bool connect = true) {
    useScenario(scenario.dump());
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

  std::filesystem::path file(std::string_view name) const { return m_dir / name; }
};

}  // namespace zsdk_meas_test
