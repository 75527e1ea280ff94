// Helpers of the binding core tests, on top of the shared simulator session.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "../sim_session.h"
#include "zsdk/zsdk.h"

namespace zsdk_test {

// Only the binding's lines (the library writes its own when its logging is on).
inline std::vector<std::string> bindingLines(const std::vector<std::string>& lines) {
  std::vector<std::string> ours;
  for (const auto& line : lines) {
    if (line.rfind("[pyZsdk] ", 0) == 0) ours.push_back(line);
  }
  return ours;
}

// A simulator session with the discovery helpers of the core tests.
class SimTest : public SimSession {
 protected:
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

  // Trace lines since the trace had `from` lines that begin with `prefix`.
  std::size_t traceCount(std::string_view prefix, std::size_t from = 0) const {
    std::size_t n = 0;
    for (const auto& line : traceSince(from)) {
      if (line.rfind(prefix, 0) == 0) ++n;
    }
    return n;
  }
};

}  // namespace zsdk_test
