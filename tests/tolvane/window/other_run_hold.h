// Another live run, begun in the window's store of record from the test,
// holding one sensor: as a tolvane-cli run in the same user's store would.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "run_store.h"

struct OtherRunHold {
  std::unique_ptr<tolvane::RunStore> store;  // the run lives while it is open
  tolvane::RunReport report;
  std::int64_t number = 0;
};

inline void holdInAnotherRun(const std::string& userDataDir, const tolvane::SensorKey& sensor, OtherRunHold& run) {
  auto opened = tolvane::RunStore::open(tolvane::chooseStorePath("", userDataDir));
  ASSERT_TRUE(opened.store) << opened.error;
  run.store = std::move(opened.store);
  run.report.source = "command line";
  run.report.started = std::chrono::system_clock::now();
  tolvane::SensorRunEntry entry;
  entry.id = sensor.id;
  entry.serial = sensor.serial;
  run.report.sensors.push_back(entry);
  ASSERT_EQ(run.store->beginRun(run.report, run.number), std::nullopt);
  std::vector<std::optional<tolvane::Hold>> held;
  ASSERT_EQ(run.store->claim(run.number, {sensor}, held), std::nullopt);
}
