// A program that sets a line sink: every line of the binding reaches it,
// whichever thread writes it, and none reaches standard output. Links the
// shared libzsdk, as an outside program does.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "zsdk/zsdk.h"

using testing::Contains;
using testing::ElementsAreArray;
using testing::IsEmpty;

namespace {

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : text) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line.push_back(c);
    }
  }
  if (!line.empty()) lines.push_back(line + "<no newline>");
  return lines;
}

struct CollectingSink {
  std::mutex mutex;
  std::vector<std::string> lines;
  void install() {
    zsdk::setLineSink([this](std::string_view line) {
      std::lock_guard lock(mutex);
      lines.emplace_back(line);
    });
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mutex);
    return std::exchange(lines, {});
  }
};

// Discovery, connection, a read that fails, and a firmware update whose
// progress query fails on the polling thread: lines from the caller's thread
// and from the binding's own.
void workThatLogs(const std::string& firmwareFile) {
  const auto found = zsdk::discover();
  ASSERT_TRUE(found.has_value());
  ASSERT_EQ(found->size(), 1u);
  const zsdk::SensorPtr sensor = found->front();
  ASSERT_TRUE(sensor->connect());
  EXPECT_EQ(sensor->getIntParameter("no_such_register"), std::nullopt);
  std::atomic<int> last{0};
  sensor->setFirmwareUpdateProgressListener([&](const std::string&, int progress) { last = progress; }, 0.3);
  ASSERT_TRUE(sensor->startFirmwareUpdate(firmwareFile));
  sensor->firmwareProgressThread()->join();  // ends on the failed query
  EXPECT_EQ(last.load(), -zsdk::NOT_CONNECTED);
  zsdk::close();
}

class LineSinkTest : public testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::path(testing::TempDir()) / ("zsdk_sink_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto scenario = dir / "scenario.json";
    std::ofstream(scenario) << R"({ "sensors": [ { "id": "g2-flaky", "sensorType": 305,
        "update": { "durationMs": 600, "failAtPercent": 40, "failStatus": 2 } } ] })";
    firmware = (dir / "fw.bin").string();
    std::ofstream(firmware) << "QUARN-SIM-FIRMWARE family=G2 version=2.5.0\n";
    ::setenv("QUARN_SIM_SCENARIO", scenario.c_str(), 1);
  }
  void TearDown() override {
    zsdk::setLineSink(nullptr);
    ::unsetenv("QUARN_SIM_SCENARIO");
    std::filesystem::remove_all(dir);
  }
  std::filesystem::path dir;
  std::string firmware;
};

TEST_F(LineSinkTest, EveryLineGoesToTheSinkAndNoneToStandardOutput) {
  CollectingSink sink;
  sink.install();  // before the library is loaded: its load line too
  testing::internal::CaptureStdout();
  zsdk::initialize();
  workThatLogs(firmware);
  const std::string stdoutWithSink = testing::internal::GetCapturedStdout();
  const std::vector<std::string> sunk = sink.take();
  EXPECT_EQ(stdoutWithSink, "");
  ASSERT_FALSE(sunk.empty());
  EXPECT_EQ(sunk.front(), "[pyZsdk] Library loaded: libquarn.so");
  EXPECT_THAT(sunk, Contains("[pyZsdk] Error getting firmware update progress (NOT_CONNECTED)"));

  // The same work with the default sink: the same lines, on standard output.
  zsdk::setLineSink(nullptr);
  testing::internal::CaptureStdout();
  workThatLogs(firmware);
  const auto onStdout = splitLines(testing::internal::GetCapturedStdout());
  EXPECT_THAT(std::vector<std::string>(sunk.begin() + 1, sunk.end()), ElementsAreArray(onStdout));
  EXPECT_THAT(sink.take(), IsEmpty());
}

// The sink is called one line at a time, whole and escaped, from any thread,
// so a sink without a lock of its own sees no interleaving.
TEST_F(LineSinkTest, LinesFromManyThreadsArriveOneAtATimeAndWhole) {
  std::atomic<int> inside{0};
  std::atomic<int> overlaps{0};
  std::vector<std::string> lines;  // no lock: the binding serialises the calls
  zsdk::setLineSink([&](std::string_view line) {
    if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
    lines.emplace_back(line);
    std::this_thread::yield();
    inside.fetch_sub(1);
  });
  constexpr int kThreads = 4;
  constexpr int kLines = 500;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([t] {
      for (int i = 0; i < kLines; ++i) zsdk::log("thread " + std::to_string(t) + "\nline " + std::to_string(i));
    });
  }
  for (auto& w : writers) w.join();
  EXPECT_EQ(overlaps.load(), 0);
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kLines));
  EXPECT_THAT(lines, Contains("[pyZsdk] thread 3\\nline 499"));
  for (const auto& line : lines) EXPECT_EQ(line.find('\n'), std::string::npos);
}

// A sink that throws loses its line and nothing else.
TEST_F(LineSinkTest, ThrowingSinkDoesNotReachTheCaller) {
  int calls = 0;
  zsdk::setLineSink([&](std::string_view) {
    ++calls;
    throw std::runtime_error("full");
  });
  EXPECT_NO_THROW(zsdk::log("one"));
  EXPECT_NO_THROW(zsdk::writeLine("two"));
  EXPECT_EQ(calls, 2);
}

}  // namespace
