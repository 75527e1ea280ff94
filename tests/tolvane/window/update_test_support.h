// Pieces shared by the update-run tests: a window fixture that gives each
// test a scenario and a call trace of its own, and the trace read while the
// loop runs.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "captured_lines.h"
#include "window_fixture.h"

// The simulator's call trace, read as it grows. Each line keeps the time it
// was first seen, so a test can time the library calls of a run by polling
// on every turn of the loop.
class TraceWatcher {
 public:
  using Clock = std::chrono::steady_clock;
  struct Call {
    std::string line;
    Clock::time_point seen;
  };

  explicit TraceWatcher(std::string path) : m_path(std::move(path)) {}

  // Takes in the whole lines written since the last poll.
  void poll() {
    std::ifstream in(m_path, std::ios::binary);
    if (!in) return;
    in.seekg(static_cast<std::streamoff>(m_consumed));
    const std::string chunk{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const auto now = Clock::now();
    size_t begin = 0;
    for (size_t end = 0; (end = chunk.find('\n', begin)) != std::string::npos; begin = end + 1) {
      m_calls.push_back({chunk.substr(begin, end - begin), now});
    }
    m_consumed += begin;
  }

  // The calls of library function `function` for sensor `id`, in order.
  std::vector<Call> calls(std::string_view function, std::string_view id) {
    poll();
    std::string prefix(function);
    prefix.append(" id=\"").append(id).append("\"");
    std::vector<Call> found;
    for (const auto& call : m_calls) {
      const std::string_view line = call.line;
      if (line.starts_with(prefix) &&
          (line.size() == prefix.size() || line[prefix.size()] == ' ')) {
        found.push_back(call);
      }
    }
    return found;
  }

  // The firmware path of an _UpdateFirmware line (test paths need no escapes).
  static std::string firmwarePath(const Call& call) {
    const std::string key = " path=\"";
    const size_t at = call.line.find(key);
    if (at == std::string::npos || call.line.back() != '"') return {};
    const size_t start = at + key.size();
    return call.line.substr(start, call.line.size() - 1 - start);
  }

 private:
  std::string m_path;
  size_t m_consumed = 0;
  std::vector<Call> m_calls;
};

inline double secondsBetween(TraceWatcher::Clock::time_point from,
                             TraceWatcher::Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

class UpdateTest : public WindowTest {
 protected:
  void TearDown() override {
    WindowTest::TearDown();
    unsetenv("QUARN_SIM_TRACE");
  }

  // This test's name, fit for a file name.
  static std::string testName() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    std::replace(name.begin(), name.end(), '/', '_');
    return name;
  }

  // The scenario of the next discovery, named after this test: the simulator
  // keeps the firmware state (refused starts, a running update) of a scenario
  // it has seen unchanged, so no two tests may share one.
  void scenario(const std::string& json) { useScenario(testName(), json); }

  // Traces the library calls from the next discovery on.
  TraceWatcher& traceCalls() {
    const std::string path = testHomeDir() + "/" + testName() + ".trace";
    std::filesystem::remove(path);
    setenv("QUARN_SIM_TRACE", path.c_str(), 1);
    return m_trace.emplace(path);
  }

  void sendMenu(const wxMenuItem* item) {
    wxCommandEvent event(wxEVT_MENU, item->GetId());
    event.SetEventObject(frame);
    frame->GetEventHandler()->ProcessEvent(event);
  }

  void clickRow(int rowIndex) {
    wxGridEvent event(frame->sensorGrid->GetId(), wxEVT_GRID_CELL_LEFT_CLICK, frame->sensorGrid,
                      rowIndex, Col::COL_SERIAL);
    frame->sensorGrid->GetEventHandler()->ProcessEvent(event);
  }

  // Discovers the scenario's fleet, opens firmware `fileName` (created in
  // the test home) and ticks every row it fits; gives the file's path.
  std::string discoverOpenAndSelectAll(const std::string& fileName) {
    discover();
    const std::string path = firmwareFile(fileName);
    EXPECT_TRUE(frame->setFirmwareFile(path));
    sendMenu(frame->selectAllMenuItem);
    return path;
  }

  // Runs the loop until the update run has ended and its deferred calls
  // (widget states, grid refresh) have run; `eachTurn` runs on every turn.
  void runToEnd(const std::function<void()>& eachTurn = {},
                std::chrono::seconds timeout = std::chrono::seconds(60)) {
    const bool ended = waitUntil(
        [&] {
          if (eachTurn) eachTurn();
          return !frame->windowRun().isUpdating() && statusText() == "Update finished";
        },
        timeout);
    ASSERT_TRUE(ended) << "the update run did not end; status bar: " << statusText();
    flushEvents();
  }

  bool waitForRowStatus(int rowIndex, SensorData::Status status,
                        std::chrono::seconds timeout = std::chrono::seconds(20)) {
    return waitUntil([&] { return row(rowIndex)->status() == status; }, timeout);
  }

  // A row made by hand, for cases that need no sensor behind it.
  std::shared_ptr<SensorData> addRow(const std::string& id, SensorData::Family family,
                                     SensorData::Status status, int progress = 0,
                                     bool ticked = true) {
    auto record = std::make_shared<SensorData>();
    record->setId(id);
    record->setFamily(family);
    record->setEnabled(true);
    record->setUpdate(ticked);
    record->setProgressAndStatus(progress, status);
    frame->table()->AddSensor(record);
    return record;
  }

  std::optional<TraceWatcher> m_trace;
};
