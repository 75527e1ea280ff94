// Faults met in the field, through the real binding and the simulator: a
// progress listener changed from another thread while a thread polls, and raw
// images from the library that the binding cannot shape.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim_session.h"

using testing::ElementsAre;
using zsdk_test::captureLines;
using zsdk_test::SimSession;

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

bool waitFor(const std::function<bool()>& done, Clock::duration timeout = 10s) {
  const auto deadline = Clock::now() + timeout;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

std::size_t countStartingWith(const std::vector<std::string>& lines, const std::string& prefix) {
  std::size_t n = 0;
  for (const auto& line : lines) n += line.rfind(prefix, 0) == 0 ? 1 : 0;
  return n;
}

// Listener calls by listener name, each with the time it was made.
class Calls {
 public:
  zsdk::ProgressListener listener(const std::string& name) {
    return [this, name](const std::string& id, int progress) {
      std::lock_guard lock(m_mutex);
      m_calls.push_back({name, id, progress, Clock::now()});
    };
  }
  std::size_t count(const std::string& name, Clock::time_point after = {}) const {
    std::lock_guard lock(m_mutex);
    std::size_t n = 0;
    for (const auto& c : m_calls) n += c.name == name && c.at > after ? 1 : 0;
    return n;
  }
  std::vector<std::string> ids() const {
    std::lock_guard lock(m_mutex);
    std::vector<std::string> result;
    for (const auto& c : m_calls) result.push_back(c.id);
    return result;
  }

 private:
  struct Call {
    std::string name;
    std::string id;
    int progress;
    Clock::time_point at;
  };
  mutable std::mutex m_mutex;
  std::vector<Call> m_calls;
};

class ListenerFaultTest : public SimSession {
 protected:
  static constexpr double kPoll = 0.3;  // the shortest interval a listener may have

  std::size_t progressQueries(std::size_t from = 0) const {
    std::size_t n = 0;
    for (const auto& line : traceSince(from)) n += line.rfind("_GetFirmwareUpdateProgress", 0) == 0;
    return n;
  }
};

// The listener field is written by one thread and read by the polling thread
// once per period. A poll that read the old listener before the change may
// still make its one call; after that the change holds: a removed listener
// ends the thread without another query, a replaced one gets no more calls.
TEST_F(ListenerFaultTest, ListenerChangedFromAnotherThreadWhileAThreadPolls) {
  const struct {
    const char* name;
    // Runs on a thread of its own, while the polling thread calls "A".
    std::function<void(zsdk::Sensor&, Calls&)> change;
    const char* after;  // the listener that gets the calls afterwards, or none
  } cases[] = {
      {"removed", [](zsdk::Sensor& s, Calls&) { s.setFirmwareUpdateProgressListener(nullptr); },
       nullptr},
      {"replaced",
       [](zsdk::Sensor& s, Calls& calls) {
         s.setFirmwareUpdateProgressListener(calls.listener("B"), kPoll);
       },
       "B"},
      {"replaced over and over, B last",
       [](zsdk::Sensor& s, Calls& calls) {
         const auto end = Clock::now() + 1s;
         for (int i = 0; Clock::now() < end; ++i) {
           s.setFirmwareUpdateProgressListener(calls.listener(i % 2 ? "A" : "C"), kPoll);
           std::this_thread::sleep_for(1ms);
         }
         s.setFirmwareUpdateProgressListener(calls.listener("B"), kPoll);
       },
       "B"},
  };
  const auto firmware = m_dir / "fw.bin";
  zsdk_test::writeFile(firmware, "QUARN-SIM-FIRMWARE family=G2 version=2.5.0\n");
  useScenario(R"({"sensors": [{"id": "lr-1", "sensorType": 305,
                               "update": {"durationMs": 600000}}]})");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto found = zsdk::discover();
    ASSERT_TRUE(found && found->size() == 1u);
    const auto sensor = found->front();
    Calls calls;
    sensor->setFirmwareUpdateProgressListener(calls.listener("A"), kPoll);
    captureLines([&] { ASSERT_TRUE(sensor->startFirmwareUpdate(firmware.string())); });
    const auto thread = sensor->firmwareProgressThread();
    ASSERT_NE(thread, nullptr);
    ASSERT_TRUE(waitFor([&] { return calls.count("A") >= 2; })) << "polling did not run";

    std::thread changer(c.change, std::ref(*sensor), std::ref(calls));
    changer.join();
    const auto changed = Clock::now();
    const auto queriesAtChange = traceSize();

    if (c.after == nullptr) {
      ASSERT_TRUE(waitFor([&] { return !thread->isRunning(); }, 5s))
          << "the thread went on without a listener";
      EXPECT_LE(progressQueries(queriesAtChange), 1u) << "only a poll already under way may query";
    } else {
      ASSERT_TRUE(waitFor([&] { return calls.count(c.after, changed) >= 2; }))
          << "the new listener got no calls";
      EXPECT_TRUE(thread->isRunning());
    }
    for (const char* old : {"A", "C"}) {
      EXPECT_LE(calls.count(old, changed), 1u) << old << " was called after it was replaced";
    }
    for (const auto& id : calls.ids()) EXPECT_EQ(id, "lr-1");

    // Removing the listener at the end ends every case's thread.
    sensor->setFirmwareUpdateProgressListener(nullptr);
    thread->join();
  }
}

class RawImageFaultTest : public SimSession {
 protected:
  void TearDown() override {
    if (m_sensor) {
      m_sensor->unsetRawImageCallback();  // the slots are module-wide
      m_sensor->unsetLineCallback();
    }
    SimSession::TearDown();
  }

  // What the user's callbacks got, from the library's delivery thread.
  struct Seen {
    int images = 0;
    int lines = 0;
    std::map<std::string, int> shapes;  // "rows x columns, bytes" -> count
  };
  Seen seen() {
    std::lock_guard lock(m_mutex);
    return m_seen;
  }

  zsdk::SensorPtr m_sensor;
  std::mutex m_mutex;
  Seen m_seen;
};

// Images the binding cannot shape are dropped with one line, however many
// arrive; the sensor's other data keep coming, and once the cause is gone
// images arrive whole again.
TEST_F(RawImageFaultTest, ImagesThatCannotBeShapedAreDroppedWithOneLine) {
  const struct {
    const char* name;
    bool connect;        // a connected handle knows the sensor's geometry
    bool emptyRegistry;  // as a new discovery does before it opens the library
    const char* line;
  } cases[] = {
    // Streams 4 x 64 while the handle still holds the geometry it started with.
    {"wrong size", false, false,
     "[pyZsdk] Raw image dropped for sensor rw-a: 256 bytes do not make 1400 x 2048 pixels"},
    {"unknown id", true, true,
     "[pyZsdk] Raw image dropped: no sensor with ID rw-a in the registry"},
  };
  useScenario(R"({"sensors": [{"id": "rw-a", "streaming":
                               {"width": 64, "height": 4, "rateHz": 500}}]})");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto found = zsdk::discover();
    ASSERT_TRUE(found && found->size() == 1u);
    m_sensor = found->front();
    {
      std::lock_guard lock(m_mutex);
      m_seen = {};
    }
    if (c.connect) {
      ASSERT_TRUE(m_sensor->connect());
    }
    ASSERT_TRUE(m_sensor->setRawImageCallback(
        [this](std::string_view, zsdk::ImageView image, int sizeBytes,
               const zsdk::MeasurementDataHeader&) {
          std::lock_guard lock(m_mutex);
          ++m_seen.images;
          ++m_seen.shapes[std::to_string(image.height()) + " x " + std::to_string(image.width()) +
                          ", " + std::to_string(sizeBytes)];
        }));
    ASSERT_TRUE(m_sensor->setLineCallback(
        1, [this](std::string_view, int, std::span<const double>, std::span<const double>, int,
                  double, const zsdk::MeasurementDataHeader&) {
          std::lock_guard lock(m_mutex);
          ++m_seen.lines;
        }));
    if (c.emptyRegistry) zsdk::sensorList().clear();

    const auto lines = captureLines([&] {
      ASSERT_TRUE(m_sensor->startGrabbing());
      EXPECT_TRUE(waitFor([&] { return seen().lines >= 30; })) << "lines stopped coming";
    });
    EXPECT_EQ(seen().images, 0);
    EXPECT_THAT(lines, ElementsAre(c.line)) << "one line, not one per image";

    if (!c.emptyRegistry) {
      // The connection reads the sensor's geometry: the next images fit it.
      const auto more = captureLines([&] {
        ASSERT_TRUE(m_sensor->connect());
        EXPECT_TRUE(waitFor([&] { return seen().images >= 5; })) << "images stayed dropped";
      });
      EXPECT_EQ(countStartingWith(more, "[pyZsdk] Raw image dropped"), 0u);
      for (const auto& [shape, count] : seen().shapes) EXPECT_EQ(shape, "4 x 64, 256") << count;
    }
    captureLines([&] { EXPECT_TRUE(m_sensor->stopGrabbing()); });
  }
}

}  // namespace
