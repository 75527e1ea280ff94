// Quitting while the discovery worker runs: the worker is stopped before the
// window and the library go, in the test process and in the built program.
#include <sys/wait.h>
#include <wx/event.h>  // before weakref.h, which needs <type_traits>
#include <wx/eventfilter.h>
#include <wx/weakref.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "discovery_events.h"
#include "window_fixture.h"

namespace {

constexpr const char* kSlowOpen = R"({ "open": { "delayMs": 1500 },
  "sensors": [ { "id": "a", "sensorType": 305 }, { "id": "b", "sensorType": 2720 } ] })";

std::vector<std::string> readLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool hasLineStarting(const std::vector<std::string>& lines, const std::string& prefix) {
  for (const auto& line : lines) {
    if (line.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

// Counts discovery events about to be handled anywhere in the process.
class DiscoveryEventCounter : public wxEventFilter {
 public:
  DiscoveryEventCounter() { wxEvtHandler::AddFilter(this); }
  ~DiscoveryEventCounter() override { wxEvtHandler::RemoveFilter(this); }
  DiscoveryEventCounter(const DiscoveryEventCounter&) = delete;
  DiscoveryEventCounter& operator=(const DiscoveryEventCounter&) = delete;

  int FilterEvent(wxEvent& event) override {
    const wxEventType type = event.GetEventType();
    if (type == EVT_SENSORS_DISCOVERED_ID || type == EVT_SENSOR_CREATED_ID ||
        type == EVT_SENSOR_STATUS_CHANGED_ID || type == EVT_SENSOR_DISCOVERY_FINISHED_ID) {
      ++count;
    }
    return Event_Skip;
  }

  int count = 0;
};

class DiscoveryCloseTest : public WindowTest {
 protected:
  void SetUp() override {
    trace = testHomeDir() + "/close-trace.txt";
    std::filesystem::remove(trace);
    setenv("QUARN_SIM_TRACE", trace.c_str(), 1);
    WindowTest::SetUp();
  }
  void TearDown() override {
    WindowTest::TearDown();
    unsetenv("QUARN_SIM_TRACE");
  }

  std::string trace;
};

TEST_F(DiscoveryCloseTest, ClosingTheWindowStopsTheWorkerBeforeTheWindowGoes) {
  useScenario("slow-open", kSlowOpen);
  wxCommandEvent click(wxEVT_MENU, frame->discoverMenuItem->GetId());
  frame->GetEventHandler()->ProcessEvent(click);
  // The worker is inside the slow `_Open` once the trace names it.
  ASSERT_TRUE(waitUntil([&] { return hasLineStarting(readLines(trace), "_Open"); },
                        std::chrono::seconds(5)));
  ASSERT_TRUE(frame->discoveryUnderWay());

  DiscoveryEventCounter events;
  const wxWeakRef<TestMainFrame> window(frame);
  // The close button: Quit is disabled while discovery runs.
  EXPECT_TRUE(frame->Close());
  flushEvents();
  EXPECT_FALSE(window) << "the window is deleted";
  frame = nullptr;

  // Long enough for a worker that was not stopped to connect both sensors.
  waitUntil([] { return false; }, std::chrono::milliseconds(1500));
  EXPECT_EQ(events.count, 0) << "no discovery event after the window closed";
  const auto calls = readLines(trace);
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(), "_Close") << "quitting closes the library last";
  EXPECT_FALSE(hasLineStarting(calls, "_Connect")) << "the worker made no call after the quit";
  // Closed after the worker's `_Open` returned, so no fleet stayed open.
  EXPECT_FALSE(zsdk::getSensorId(0).has_value());
}

// The built program: Discover at start, then the window closes at the first
// idle turn, while `_Open` still waits; the process ends normally.
TEST(TolvaneProgramDiscoveryTest, QuitDuringDiscoveryExitsWithStatusZero) {
  const std::string scenario = useScenario("program-slow-open", kSlowOpen);
  useDefaultFleet();
  const std::string trace = testHomeDir() + "/program-close-trace.txt";
  std::filesystem::remove(trace);
  const std::string command =
      "timeout 60 env TOLVANE_DISCOVER_AT_START=1 TOLVANE_EXIT_WHEN_IDLE=1 QUARN_SIM_SCENARIO='" +
      scenario + "' QUARN_SIM_TRACE='" + trace + "' '" + TOLVANE_TEST_ENTRY + "' 2>/dev/null";
  const auto [exitStatus, out] = runShellCommand(command);
  EXPECT_EQ(exitStatus, 0) << out;

  const auto discovering = out.find("Discovering sensors...\n");
  const auto idle = out.find("Tolvane idle after start-up\n");
  ASSERT_NE(discovering, std::string::npos) << out;
  ASSERT_NE(idle, std::string::npos) << out;
  EXPECT_EQ(out.find("Connecting to sensor with ID"), std::string::npos)
      << "the worker was stopped inside _Open:\n"
      << out;
  const auto calls = readLines(trace);
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back(), "_Close");
  EXPECT_FALSE(hasLineStarting(calls, "_Connect"));
}

}  // namespace
