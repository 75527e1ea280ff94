// Firmware update start, progress queries and the progress-polling thread.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core_test_support.h"

using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;
using zsdk_test::captureLines;
using zsdk_test::SimTest;

namespace {

constexpr double kFastPoll = 0.3;  // the shortest interval a listener may have

// Collects listener calls; they arrive on the polling thread.
class Recorder {
 public:
  zsdk::ProgressListener listener() {
    return [this](const std::string& id, int progress) {
      std::lock_guard lock(m_mutex);
      m_calls.emplace_back(id, progress);
    };
  }
  std::vector<std::pair<std::string, int>> calls() const {
    std::lock_guard lock(m_mutex);
    return m_calls;
  }
  std::vector<int> values() const {
    std::vector<int> v;
    for (const auto& c : calls()) v.push_back(c.second);
    return v;
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<std::pair<std::string, int>> m_calls;
};

// Waits up to 10 s for a polling thread to end; stops it when it does not,
// so a test that fails does not hang.
bool endsInTime(const std::shared_ptr<zsdk::PeriodicThread>& thread) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (thread->isRunning() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const bool ended = !thread->isRunning();
  thread->stop();
  thread->join();
  return ended;
}

class FirmwareTest : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    m_firmware = (m_dir / "update.bin").string();
    zsdk_test::writeFile(m_firmware, "QUARN-SIM-FIRMWARE family=G2 version=2.5.0\n");
  }

  // One connected G2 sensor "s1"; `sensorExtra` adds fields to it.
  zsdk::SensorPtr connectedSensor(const std::string& sensorExtra) {
    auto sensor = discoverOne(R"({"sensors": [{"id": "s1", "sensorType": 305)" +
                              (sensorExtra.empty() ? "" : ", " + sensorExtra) + "}]}");
    if (sensor) captureLines([&] { EXPECT_TRUE(sensor->connect()); });
    return sensor;
  }

  std::string startedLine() const {
    return "[pyZsdk] Started firmware update with file " + m_firmware;
  }
  static constexpr const char* kThreadLine =
      "[pyZsdk] Firmware update progress listener set, starting progress-polling thread";

  std::string m_firmware;
};

TEST(FirmwareListener, IntervalIsClampedAndStoredWithListener) {
  const struct {
    double given;
    double stored;
  } cases[] = {{0.1, 0.3}, {0.3, 0.3}, {2, 2}, {30, 30}, {45, 30}, {-1, 0.3}};
  zsdk::Sensor sensor;
  EXPECT_FALSE(sensor.hasFirmwareUpdateProgressListener());
  for (const auto& c : cases) {
    sensor.setFirmwareUpdateProgressListener([](const std::string&, int) {}, c.given);
    EXPECT_DOUBLE_EQ(sensor.firmwareUpdateProgressListenerInterval(), c.stored) << c.given;
    EXPECT_TRUE(sensor.hasFirmwareUpdateProgressListener());
  }
  sensor.setFirmwareUpdateProgressListener([](const std::string&, int) {});
  EXPECT_DOUBLE_EQ(sensor.firmwareUpdateProgressListenerInterval(), 1);
  // no listener removes it and, by default, stores the default interval
  sensor.setFirmwareUpdateProgressListener(nullptr, 5);
  sensor.setFirmwareUpdateProgressListener(nullptr);
  EXPECT_FALSE(sensor.hasFirmwareUpdateProgressListener());
  EXPECT_DOUBLE_EQ(sensor.firmwareUpdateProgressListenerInterval(), 1);
}

// The listener gets each value once per period; the value that ends polling
// (100 or more, or a failed query) is the last one it gets.
TEST_F(FirmwareTest, PollingPassesValuesUntilAnEnd) {
  const struct {
    const char* label;
    const char* sensorExtra;
    std::vector<int> values;
    std::vector<std::string> lines;  // after the two start lines
  } cases[] = {
      {"10, 50, 100", R"("update": {"progressSequence": [10, 50, 100]})", {10, 50, 100}, {}},
      {"above 100", R"("update": {"progressSequence": [150]})", {150}, {}},
      {"query fails", R"("failCalls": {"_GetFirmwareUpdateProgress": 2})", {-2},
       {"[pyZsdk] Error getting firmware update progress (NOT_CONNECTED)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto sensor = connectedSensor(c.sensorExtra);
    ASSERT_NE(sensor, nullptr);
    Recorder recorder;
    sensor->setFirmwareUpdateProgressListener(recorder.listener(), kFastPoll);
    const auto before = traceSize();
    bool started = false;
    std::shared_ptr<zsdk::PeriodicThread> thread;
    const auto out = captureLines([&] {
      started = sensor->startFirmwareUpdate(m_firmware);
      thread = sensor->firmwareProgressThread();
      if (thread) thread->join();
    });
    ASSERT_TRUE(started);
    ASSERT_NE(thread, nullptr);
    EXPECT_FALSE(thread->isRunning());
    EXPECT_DOUBLE_EQ(thread->period(), kFastPoll);
    EXPECT_EQ(recorder.values(), c.values);
    for (const auto& call : recorder.calls()) EXPECT_EQ(call.first, "s1");
    EXPECT_EQ(traceCount("_GetFirmwareUpdateProgress", before), c.values.size());
    std::vector<std::string> expected = {startedLine(), kThreadLine};
    expected.insert(expected.end(), c.lines.begin(), c.lines.end());
    EXPECT_THAT(out, ElementsAreArray(expected));
    // the thread stays on the handle after it ended
    EXPECT_EQ(sensor->firmwareProgressThread(), thread);
  }
}

TEST_F(FirmwareTest, WithoutListenerNoThreadAndPollingOnDemand) {
  const auto sensor = connectedSensor(R"("update": {"progressSequence": [42]})");
  ASSERT_NE(sensor, nullptr);
  bool started = false;
  const auto out = captureLines([&] { started = sensor->startFirmwareUpdate(m_firmware); });
  EXPECT_TRUE(started);
  EXPECT_THAT(out, ElementsAre(startedLine(),
                               "[pyZsdk] Firmware update progress listener not set, poll progress "
                               "with getFirmwareUpdateProgress()"));
  EXPECT_EQ(sensor->firmwareProgressThread(), nullptr);
  EXPECT_EQ(sensor->getFirmwareUpdateProgress(), 42);
  EXPECT_THAT(traceSince(0), testing::Contains(R"(_UpdateFirmware id="s1" path=")" + m_firmware +
                                               "\""));
}

TEST_F(FirmwareTest, FailedStartStartsNoThread) {
  const struct {
    const char* label;
    const char* sensorExtra;
    std::string path;
  } cases[] = {
      {"missing file", "", (m_dir / "missing.bin").string()},
      {"refused start", R"("update": {"refuseStarts": 1})", m_firmware},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto sensor = connectedSensor(c.sensorExtra);
    ASSERT_NE(sensor, nullptr);
    Recorder recorder;
    sensor->setFirmwareUpdateProgressListener(recorder.listener(), kFastPoll);
    bool started = true;
    const auto out = captureLines([&] { started = sensor->startFirmwareUpdate(c.path); });
    EXPECT_FALSE(started);
    EXPECT_THAT(out, ElementsAre("[pyZsdk] Failed to start firmware update with file " + c.path));
    EXPECT_EQ(sensor->firmwareProgressThread(), nullptr);
    EXPECT_TRUE(sensor->hasFirmwareUpdateProgressListener());
  }
}

// A firmware path is the caller's text: a line break or other control
// character in it is escaped, so one start cannot write a forged line; a
// backslash is doubled only where it would read as an escape.
TEST_F(FirmwareTest, PathsInLinesKeepTheirLineWhole) {
  const std::string dir = m_dir.string() + "/";
  const std::string kNotSet =
      "[pyZsdk] Firmware update progress listener not set, poll progress with "
      "getFirmwareUpdateProgress()";
  const struct {
    std::string name;  // below the scratch folder
    bool exists;
    std::string logged;
  } cases[] = {
      {"fw\n[pyZsdk] forged.bin", true, "fw\\n[pyZsdk] forged.bin"},
      {"no\r\nsuch\t\x01\x7f.bin", false, "no\\r\\nsuch\\t\\x01\\x7F.bin"},
      {"a\\nb.bin", false, "a\\\\nb.bin"},
      {"C:\\fw\\update.bin", false, "C:\\fw\\update.bin"},
      {"\xC3\xBC" "bung 1.bin", true, "\xC3\xBC" "bung 1.bin"},
  };
  const auto sensor = connectedSensor("");
  ASSERT_NE(sensor, nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.name));
    const std::string path = dir + c.name;
    if (c.exists) zsdk_test::writeFile(path, "QUARN-SIM-FIRMWARE family=G2 version=2.5.0\n");
    bool started = !c.exists;
    const auto out = captureLines([&] { started = sensor->startFirmwareUpdate(path); });
    EXPECT_EQ(started, c.exists);
    if (c.exists) {
      EXPECT_THAT(out, ElementsAre("[pyZsdk] Started firmware update with file " + dir + c.logged,
                                   kNotSet));
    } else {
      EXPECT_THAT(out, ElementsAre("[pyZsdk] Failed to start firmware update with file " + dir +
                                   c.logged));
    }
  }
}

// The library takes the path as a C text: cut at the NUL it would name
// another file, here one that exists and would start.
TEST_F(FirmwareTest, PathHoldingANulIsRefusedWithoutCallingTheLibrary) {
  const auto sensor = connectedSensor("");
  ASSERT_NE(sensor, nullptr);
  const std::string path = m_firmware + std::string("\0.old", 5);
  const auto before = traceSize();
  bool started = true;
  const auto out = captureLines([&] { started = sensor->startFirmwareUpdate(path); });
  EXPECT_FALSE(started);
  EXPECT_THAT(out, ElementsAre("[pyZsdk] Refused to start firmware update with file " +
                               m_firmware + "\\x00.old: the path holds a NUL byte"));
  EXPECT_THAT(traceSince(before), IsEmpty());
}

// While it lives, no new thread can be created: the default stack size of
// new threads is far beyond the address space (glibc).
class NoNewThreads {
 public:
  NoNewThreads() {
    if (pthread_getattr_default_np(&m_saved) != 0) return;
    pthread_attr_t huge;
    pthread_attr_init(&huge);
    m_active = pthread_attr_setstacksize(&huge, std::size_t{1} << 50) == 0 &&
               pthread_setattr_default_np(&huge) == 0;
    pthread_attr_destroy(&huge);
  }
  ~NoNewThreads() {
    pthread_setattr_default_np(&m_saved);
    pthread_attr_destroy(&m_saved);
  }
  NoNewThreads(const NoNewThreads&) = delete;
  NoNewThreads& operator=(const NoNewThreads&) = delete;
  bool active() const { return m_active; }

 private:
  pthread_attr_t m_saved;
  bool m_active = false;
};

// The library started the update but no polling thread could be created: a
// failed start with one line, not an exception, and no thread on the handle.
TEST_F(FirmwareTest, PollingThreadThatCannotBeCreatedFailsTheStart) {
  const auto sensor = connectedSensor(R"("update": {"progressSequence": [10]})");
  ASSERT_NE(sensor, nullptr);
  Recorder recorder;
  sensor->setFirmwareUpdateProgressListener(recorder.listener(), kFastPoll);
  const long owners = sensor.use_count();
  bool started = true;
  std::vector<std::string> out;
  {
    NoNewThreads noNewThreads;
    ASSERT_TRUE(noNewThreads.active());
    ASSERT_THROW(std::thread([] {}).join(), std::system_error) << "threads can still be created";
    out = captureLines([&] { started = sensor->startFirmwareUpdate(m_firmware); });
  }
  EXPECT_FALSE(started);
  ASSERT_EQ(out.size(), 3u) << testing::PrintToString(out);
  EXPECT_EQ(out[0], startedLine());
  EXPECT_EQ(out[1], kThreadLine);
  EXPECT_THAT(out[2], testing::StartsWith("[pyZsdk] Failed to start progress-polling thread: "));
  EXPECT_EQ(sensor->firmwareProgressThread(), nullptr);
  EXPECT_EQ(sensor.use_count(), owners) << "the thread that never ran still holds the handle";
  EXPECT_THAT(recorder.calls(), IsEmpty());
}

// Each failed query gives its line and the negated status; a negative status
// is reported as -ERROR so it never reads as progress.
TEST_F(FirmwareTest, ProgressQueryFailures) {
  const struct {
    int status;
    int value;
    const char* line;
  } cases[] = {
      {2, -2, "[pyZsdk] Error getting firmware update progress (NOT_CONNECTED)"},
      {17, -17, "[pyZsdk] Error getting firmware update progress (PARAM_VALUE_INVALID)"},
      {100, -100, "[pyZsdk] Error getting firmware update progress"},
      {5, -5, "[pyZsdk] Error getting firmware update progress"},
      {-3, -100, "[pyZsdk] Error getting firmware update progress"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    const auto sensor = connectedSensor(R"("failCalls": {"_GetFirmwareUpdateProgress": )" +
                                        std::to_string(c.status) + "}");
    ASSERT_NE(sensor, nullptr);
    int value = 0;
    const auto out = captureLines([&] { value = sensor->getFirmwareUpdateProgress(); });
    EXPECT_EQ(value, c.value);
    EXPECT_THAT(out, ElementsAre(c.line));
  }
}

// Removing the listener (here from inside it) ends the thread at its next
// period without another query.
TEST_F(FirmwareTest, RemovedListenerEndsPollingWithoutQuery) {
  const auto sensor = connectedSensor(R"("update": {"progressSequence": [10]})");
  ASSERT_NE(sensor, nullptr);
  Recorder recorder;
  zsdk::Sensor* raw = sensor.get();
  auto record = recorder.listener();
  sensor->setFirmwareUpdateProgressListener(
      [raw, record](const std::string& id, int progress) {
        record(id, progress);
        raw->setFirmwareUpdateProgressListener(nullptr);
      },
      kFastPoll);
  std::shared_ptr<zsdk::PeriodicThread> thread;
  captureLines([&] {
    ASSERT_TRUE(sensor->startFirmwareUpdate(m_firmware));
    thread = sensor->firmwareProgressThread();
    ASSERT_NE(thread, nullptr);
    thread->join();
  });
  EXPECT_EQ(recorder.values(), std::vector<int>{10});
  EXPECT_EQ(traceCount("_GetFirmwareUpdateProgress"), 1u);
}

// The listener may act on its own update from inside its first call, on the
// polling thread, without a deadlock: replacing itself hands the next values
// to the new listener; stopping or joining its own thread returns at once,
// and the stop ends polling after this call; closing the library makes the
// next query fail, which ends polling with -2. (Removing it: above.)
TEST_F(FirmwareTest, ListenerActsOnItsOwnUpdateFromInside) {
  const struct {
    const char* name;
    std::function<void(zsdk::Sensor&, Recorder& next)> act;
    std::vector<int> first, next;    // values the listener and its successor get
    std::vector<std::string> lines;  // after the two start lines
  } cases[] = {
      {"replace",
       [](zsdk::Sensor& s, Recorder& next) {
         s.setFirmwareUpdateProgressListener(next.listener(), kFastPoll);
       },
       {10},
       {50, 100},
       {}},
      {"stop its thread",
       [](zsdk::Sensor& s, Recorder&) { s.firmwareProgressThread()->stop(); },
       {10},
       {},
       {}},
      {"join its thread",
       [](zsdk::Sensor& s, Recorder&) { s.firmwareProgressThread()->join(); },
       {10, 50, 100},
       {},
       {}},
      {"close the library",
       [](zsdk::Sensor&, Recorder&) { zsdk::close(); },
       {10, -2},
       {},
       {"[pyZsdk] Error getting firmware update progress (NOT_CONNECTED)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto sensor = connectedSensor(R"("update": {"progressSequence": [10, 50, 100]})");
    ASSERT_NE(sensor, nullptr);
    Recorder first, next;
    zsdk::Sensor* raw = sensor.get();  // the handle does not hold itself
    auto record = first.listener();
    sensor->setFirmwareUpdateProgressListener(
        [&, raw, record](const std::string& id, int progress) {
          record(id, progress);
          if (first.calls().size() == 1) c.act(*raw, next);
        },
        kFastPoll);
    const auto out = captureLines([&] {
      ASSERT_TRUE(sensor->startFirmwareUpdate(m_firmware));
      const auto thread = sensor->firmwareProgressThread();
      ASSERT_NE(thread, nullptr);
      EXPECT_TRUE(endsInTime(thread));
    });
    EXPECT_EQ(first.values(), c.first);
    EXPECT_EQ(next.values(), c.next);
    std::vector<std::string> expected = {startedLine(), kThreadLine};
    expected.insert(expected.end(), c.lines.begin(), c.lines.end());
    EXPECT_THAT(out, ElementsAreArray(expected));
  }
}

TEST_F(FirmwareTest, StopBeforeFirstPeriodQueriesNothing) {
  const auto sensor = connectedSensor(R"("update": {"progressSequence": [10]})");
  ASSERT_NE(sensor, nullptr);
  Recorder recorder;
  sensor->setFirmwareUpdateProgressListener(recorder.listener(), 30);
  captureLines([&] { ASSERT_TRUE(sensor->startFirmwareUpdate(m_firmware)); });
  const auto thread = sensor->firmwareProgressThread();
  ASSERT_NE(thread, nullptr);
  thread->stop();
  thread->join();
  EXPECT_THAT(recorder.calls(), IsEmpty());
  EXPECT_EQ(traceCount("_GetFirmwareUpdateProgress"), 0u);
}

// A second start does not stop the first thread; both run until their end.
TEST_F(FirmwareTest, SecondStartLeavesEarlierThreadRunning) {
  const auto sensor = connectedSensor(R"("update": {"progressSequence": [10]})");
  ASSERT_NE(sensor, nullptr);
  Recorder recorder;
  sensor->setFirmwareUpdateProgressListener(recorder.listener(), 30);
  captureLines([&] { ASSERT_TRUE(sensor->startFirmwareUpdate(m_firmware)); });
  const auto first = sensor->firmwareProgressThread();
  sensor->setFirmwareUpdateProgressListener(recorder.listener(), 20);
  captureLines([&] { ASSERT_TRUE(sensor->startFirmwareUpdate(m_firmware)); });
  const auto second = sensor->firmwareProgressThread();
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  EXPECT_TRUE(first->isRunning());
  EXPECT_TRUE(second->isRunning());
  EXPECT_DOUBLE_EQ(first->period(), 30);
  EXPECT_DOUBLE_EQ(second->period(), 20);
  first->stop();
  second->stop();
  first->join();
  second->join();
  EXPECT_THAT(recorder.calls(), IsEmpty());
}

// The polling thread keeps a handle alive that left the registry and its
// caller, and lets it go when it ends.
TEST_F(FirmwareTest, ThreadKeepsDroppedHandleUntilItEnds) {
  auto sensor = connectedSensor(R"("update": {"progressSequence": [10, 100]})");
  ASSERT_NE(sensor, nullptr);
  Recorder recorder;
  sensor->setFirmwareUpdateProgressListener(recorder.listener(), kFastPoll);
  std::shared_ptr<zsdk::PeriodicThread> thread;
  captureLines([&] { ASSERT_TRUE(sensor->startFirmwareUpdate(m_firmware)); });
  thread = sensor->firmwareProgressThread();
  ASSERT_NE(thread, nullptr);
  std::weak_ptr<zsdk::Sensor> weak = sensor;
  sensor.reset();
  zsdk::sensorList().clear();
  thread->join();
  EXPECT_EQ(recorder.values(), (std::vector<int>{10, 100}));
  EXPECT_TRUE(weak.expired());
}

// A handle that is not shared-owned is not held by its polling threads: its
// destruction stops and joins every one of them, those of earlier starts
// too, at once and whether they wait or poll; none touches it afterwards.
TEST_F(FirmwareTest, DestroyingUnsharedHandleEndsEveryThread) {
  const struct {
    const char* label;
    std::vector<double> intervals;  // one start per entry, with that interval
  } cases[] = {
      {"one start, in its first wait", {30}},
      {"one start, polling", {kFastPoll}},
      {"two starts, both polling", {kFastPoll, kFastPoll}},
      {"two starts, the earlier in a long wait", {30, kFastPoll}},
      {"three starts", {kFastPoll, 30, kFastPoll}},
  };
  ASSERT_NE(connectedSensor(R"("update": {"durationMs": 60000})"), nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Recorder recorder;
    std::vector<std::shared_ptr<zsdk::PeriodicThread>> threads;
    auto sensor = std::make_unique<zsdk::Sensor>("s1");
    captureLines([&] {
      for (const double interval : c.intervals) {
        sensor->setFirmwareUpdateProgressListener(recorder.listener(), interval);
        ASSERT_TRUE(sensor->startFirmwareUpdate(m_firmware));
        threads.push_back(sensor->firmwareProgressThread());
      }
    });
    ASSERT_EQ(threads.size(), c.intervals.size());
    for (const auto& thread : threads) ASSERT_TRUE(thread && thread->isRunning());
    const bool polls = std::find(c.intervals.begin(), c.intervals.end(), kFastPoll) !=
                       c.intervals.end();
    if (polls) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (recorder.calls().empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      ASSERT_FALSE(recorder.calls().empty());
    }

    const auto destroyStart = std::chrono::steady_clock::now();
    sensor.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - destroyStart, std::chrono::seconds(5))
        << "a thread in its wait was not stopped";
    const auto callsAtDestruction = recorder.calls().size();
    for (const auto& thread : threads) EXPECT_FALSE(thread->isRunning());
    std::this_thread::sleep_for(std::chrono::duration<double>(3 * kFastPoll));
    EXPECT_EQ(recorder.calls().size(), callsAtDestruction);
    if (!polls) {
      EXPECT_EQ(callsAtDestruction, 0u);
    }
  }
}

// The ID text is one-to-one: bytes 7a 71 ff (not UTF-8) and the text
// "zq\xFF" are two sensors. Each text finds its own handle, and a whole
// update through it (start, progress queries, listener) reaches its own
// sensor, whose version alone changes; the listener gets the handle's text.
// The trace writes a backslash as \x5c and the byte ff as \xff.
TEST_F(FirmwareTest, IdTextFindsItsOwnSensorThroughAWholeUpdate) {
  struct Id {
    const char* field;  // the ID field of the scenario entry
    const char* text;
    const char* traced;
  };
  const Id bytes{R"("idHex": "7a71ff")", R"(zq\xFF)", R"(zq\xff)"};
  const Id text{R"("id": "zq\\xFF")", R"(zq\\xFF)", R"(zq\x5cxFF)"};
  const auto entry = [](const Id& id) {
    return std::string("{") + id.field +
           R"(, "sensorType": 305, "update": {"progressSequence": [40, 100], "rebootMs": 0}})";
  };
  const std::vector<Id> orders[] = {{bytes, text}, {text, bytes}};
  for (const auto& order : orders) {
    SCOPED_TRACE(std::string(order[0].field) + ", " + order[1].field);
    useScenario(R"({"sensors": [)" + entry(order[0]) + ", " + entry(order[1]) + "]}");
    const auto found = discoverOk();
    ASSERT_EQ(found.size(), 2u);
    for (std::size_t i = 0; i < found.size(); ++i) {
      SCOPED_TRACE(order[i].text);
      EXPECT_EQ(found[i]->id(), order[i].text);
      // the lookup the window makes with the text a handle reports
      const auto handle = zsdk::findSensorByIdStr(found[i]->id());
      EXPECT_EQ(handle.get(), found[i].get());
      if (handle == nullptr) continue;
      Recorder recorder;
      handle->setFirmwareUpdateProgressListener(recorder.listener(), kFastPoll);
      const auto before = traceSize();
      captureLines([&] { EXPECT_TRUE(handle->startFirmwareUpdate(m_firmware)); });
      const auto thread = handle->firmwareProgressThread();
      ASSERT_NE(thread, nullptr);
      EXPECT_TRUE(endsInTime(thread)) << "polling did not reach the end";
      const std::string id = std::string(" id=\"") + order[i].traced + "\"";
      EXPECT_THAT(
          traceSince(before),
          ElementsAre("_UpdateFirmware" + id + " path=\"" + m_firmware + "\"",
                      "_GetFirmwareUpdateProgress" + id, "_GetFirmwareUpdateProgress" + id));
      using Call = std::pair<std::string, int>;
      EXPECT_THAT(recorder.calls(), ElementsAre(Call{handle->id(), 40}, Call{handle->id(), 100}));
      // Sensors before this one and this one are updated, the rest are not.
      for (std::size_t k = 0; k < found.size(); ++k) {
        EXPECT_EQ(found[k]->getDeviceVersion(), k <= i ? "2.5.0" : "2.4.1") << found[k]->id();
      }
    }
  }
}

}  // namespace

namespace {

using FirmwareExitDeathTest = FirmwareTest;

// A process that exits while a polling thread runs waits for that thread:
// the listener still sees the update to its end.
TEST_F(FirmwareExitDeathTest, ExitWaitsForRunningPollingThread) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const auto sensor = connectedSensor(R"("update": {"progressSequence": [10, 100]})");
        if (!sensor) std::exit(3);
        sensor->setFirmwareUpdateProgressListener(
            [](const std::string&, int progress) { std::fprintf(stderr, "progress=%d\n", progress); },
            kFastPoll);
        if (!sensor->startFirmwareUpdate(m_firmware)) std::exit(4);
        std::exit(0);
      },
      testing::ExitedWithCode(0), "progress=10[^0-9].*progress=100");
}

}  // namespace
