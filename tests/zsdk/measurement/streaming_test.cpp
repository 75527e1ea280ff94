// Grabbing and the callbacks, against the simulator's delivery threads.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>

#include "measurement_test_support.h"

namespace zsdk_meas_test {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const std::string kFlushWrite = R"(_SetIntParameter id="st-a" name="flush_queue" value=3000)";
const std::string kStart = R"(_StartGrabbing id="st-a")";
const std::string kStop = R"(_StopGrabbing id="st-a")";

class GrabbingTest : public SimTest {};

TEST_F(GrabbingTest, FlushQueueWritesFollowTheMode) {
  const struct {
    bool flush;
    bool start;
    std::vector<std::string> calls;
  } cases[] = {
      {true, true, {kFlushWrite, kStart}},
      {true, false, {kStop, kFlushWrite}},
      {false, true, {kStart}},
      {false, false, {kStop}},
  };
  const auto sensor = discoverOne({{"id", "st-a"}});
  ASSERT_TRUE(sensor);
  EXPECT_TRUE(sensor->isFlushQueueEnabled());
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.flush ? "flush " : "no flush ") + (c.start ? "start" : "stop"));
    sensor->setFlushQueueEnabled(c.flush);
    EXPECT_EQ(sensor->isFlushQueueEnabled(), c.flush);
    const auto mark = traceSize();
    const auto lines = captureLines(
        [&] { EXPECT_TRUE(c.start ? sensor->startGrabbing() : sensor->stopGrabbing()); });
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(traceSince(mark), c.calls);
  }
}

TEST_F(GrabbingTest, FailuresLogAndReturnFalse) {
  const auto sensor = discoverOne(
      {{"id", "st-a"}, {"failCalls", {{"_StartGrabbing", 100}, {"_StopGrabbing", 100}}}});
  ASSERT_TRUE(sensor);

  auto mark = traceSize();
  bool result = true;
  auto lines = captureLines([&] { result = sensor->startGrabbing(); });
  EXPECT_FALSE(result);
  EXPECT_EQ(lines, std::vector<std::string>{pyLine("Failed to get start grabbing")});
  EXPECT_EQ(traceSince(mark), (std::vector<std::string>{kFlushWrite, kStart}));

  // A failed stop makes no flush write.
  mark = traceSize();
  lines = captureLines([&] { result = sensor->stopGrabbing(); });
  EXPECT_FALSE(result);
  EXPECT_EQ(lines, std::vector<std::string>{pyLine("Failed to stop grabbing")});
  EXPECT_EQ(traceSince(mark), std::vector<std::string>{kStop});
}

TEST_F(GrabbingTest, FailedFlushWriteDoesNotStopTheStart) {
  const auto sensor = discoverOne({{"id", "st-a"}, {"failRegisters", {{"flush_queue", 17}}}});
  ASSERT_TRUE(sensor);
  bool result = false;
  const auto lines = captureLines([&] { result = sensor->startGrabbing(); });
  EXPECT_TRUE(result);
  EXPECT_EQ(lines, std::vector<std::string>{pyLine("Failed to set int parameter 'flush_queue'")});
  sensor->stopGrabbing();
}

// ---- every kind of delivery, end to end

std::atomic<int> g_framesGrabbed{0};
std::atomic<int> g_batches{0};
void onFrameGrabbed(char**, char**, std::int32_t*, double*) { ++g_framesGrabbed; }
void onBatch(char**, std::int32_t, float*, float*, std::int32_t, std::int32_t, double,
             struct_HEADER*) {
  ++g_batches;
}

class DeliveryTest : public SimTest {
 protected:
  // Written on the delivery thread, read by the test after stopGrabbing.
  std::mutex m_mutex;
  int m_images = 0, m_lines = 0, m_profiles = 0;
  std::vector<std::string> m_faults;  // what a delivery got wrong
  void fault(std::string what) {
    std::lock_guard lock(m_mutex);
    if (m_faults.size() < 10) m_faults.push_back(std::move(what));
  }
};

TEST_F(DeliveryTest, EveryKindReachesItsCallbackWithTheSimulatorsPattern) {
  const auto sensor = discoverOne({{"id", "st-a"}, {"streaming", {{"rateHz", 200}}}});
  ASSERT_TRUE(sensor);
  ASSERT_TRUE(sensor->setRawImageCallback([&](std::string_view id, zsdk::ImageView image,
                                              int sizeBytes, const zsdk::MeasurementDataHeader&) {
    // Default geometry: 2,867,200 bytes as 1400 rows of 2048 pixels.
    if (id != "st-a" || sizeBytes != 2867200 || image.height() != 1400 || image.width() != 2048) {
      fault("raw image shape");
    }
    const int base = image(0, 0);
    for (std::size_t r : {0u, 1u, 700u, 1399u}) {
      for (std::size_t c : {0u, 1u, 1000u, 2047u}) {
        if (image(r, c) != static_cast<std::uint8_t>(base + r + c)) fault("raw image pattern");
      }
    }
    std::lock_guard lock(m_mutex);
    ++m_images;
  }));
  ASSERT_TRUE(sensor->setLineCallback(
      3, [&](std::string_view id, int layerId, std::span<const double> heights,
             std::span<const double> intensities, int lineLength, double,
             const zsdk::MeasurementDataHeader&) {
        if (id != "st-a" || layerId != 3 || lineLength != 2048 || heights.size() != 2048 ||
            intensities.size() != 2048) {
          fault("line shape");
        }
        for (std::size_t i = 0; i < heights.size(); ++i) {
          if (heights[i] != heights[0] + 0.25 * static_cast<double>(i) ||
              intensities[i] != static_cast<double>(i % 256)) {
            fault("line values at " + std::to_string(i));
            break;
          }
        }
        std::lock_guard lock(m_mutex);
        ++m_lines;
      }));
  ASSERT_TRUE(sensor->setProfileCallback([&](std::string_view id, std::span<const zsdk::Point> points,
                                             int count, const zsdk::MeasurementDataHeader&) {
    if (id != "st-a" || count != 2048 || points.size() != 2048) fault("profile shape");
    for (std::size_t i = 0; i < points.size(); ++i) {
      const auto& p = points[i];
      if (p.x != static_cast<double>(i) || p.y != 0.5 * static_cast<double>(i) ||
          p.intensity != 100 || p.interleavePhase != static_cast<int>(i % 2)) {
        fault("profile point " + std::to_string(i));
        break;
      }
    }
    std::lock_guard lock(m_mutex);
    ++m_profiles;
  }));
  g_framesGrabbed = 0;
  g_batches = 0;
  ASSERT_TRUE(sensor->setFrameGrabbedCallback(&onFrameGrabbed));
  ASSERT_TRUE(sensor->setBatchCallback(3, &onBatch));

  ASSERT_TRUE(sensor->startGrabbing());
  const bool delivered = waitFor([&] {
    std::lock_guard lock(m_mutex);
    return m_images >= 3 && m_lines >= 3 && m_profiles >= 3 && g_framesGrabbed >= 3 &&
           g_batches >= 3;
  });
  ASSERT_TRUE(sensor->stopGrabbing());
  std::lock_guard lock(m_mutex);
  EXPECT_TRUE(delivered) << m_images << " images, " << m_lines << " lines, " << m_profiles
                         << " profiles, " << g_framesGrabbed << " frames, " << g_batches
                         << " batches";
  EXPECT_TRUE(m_faults.empty()) << m_faults.front();
}

TEST_F(DeliveryTest, FrameGrabbedAndBatchFailuresAreReported) {
  const auto sensor = discoverOne(
      {{"id", "st-a"},
       {"failCalls", {{"_SetFrameGrabbedCallback", 100}, {"_SetBatchCallback", 100}}}});
  ASSERT_TRUE(sensor);
  const auto mark = traceSize();
  const auto lines = captureLines([&] {
    EXPECT_FALSE(sensor->setFrameGrabbedCallback(&onFrameGrabbed));
    EXPECT_FALSE(sensor->setBatchCallback(2, &onBatch));
  });
  EXPECT_EQ(lines, (std::vector<std::string>{pyLine("Failed to set frame grabbed callback"),
                                             pyLine("Failed to set batch callback")}));
  EXPECT_EQ(traceSince(mark),
            (std::vector<std::string>{R"(_SetFrameGrabbedCallback id="st-a" callback=set)",
                                      R"(_SetBatchCallback id="st-a" layerId=2 callback=set)"}));
}

// ---- what each delivery carries, frame by frame

class FrameContentTest : public SimTest {
 protected:
  // Small frames at a high rate; lines and profiles sized apart from the image.
  zsdk::SensorPtr smallFrames() {
    return discoverOne({{"id", "st-a"},
                        {"registers", {{"image_width", 64}, {"image_height", 4}}},
                        {"streaming", {{"lineLength", 50}, {"pointCount", 30}, {"rateHz", 200}}}});
  }

  struct Seen {
    char kind;         // 'L' line, 'P' profile
    int layer;         // lines only
    int count;         // the length or count argument
    std::size_t size;  // the sequence handed over
    double frame;      // lines: the frame index the heights carry (heights[0])
    zsdk::MeasurementDataHeader header;
  };
  void record(const Seen& seen) {
    std::lock_guard lock(m_mutex);
    m_seen.push_back(seen);
  }
  std::vector<Seen> seen() {
    std::lock_guard lock(m_mutex);
    return m_seen;
  }
  std::size_t count(char kind) {
    std::lock_guard lock(m_mutex);
    return static_cast<std::size_t>(
        std::count_if(m_seen.begin(), m_seen.end(), [&](const Seen& s) { return s.kind == kind; }));
  }

  std::mutex m_mutex;
  std::vector<Seen> m_seen;
};

// Every header holds what the library sent with that frame: the frame index
// (also in md_location), every field enabled, a 10 us pulse, and one
// timestamp per frame that grows from frame to frame. The line and the
// profile of one frame carry the same header.
TEST_F(FrameContentTest, LineAndProfileHeadersMatchTheirFrame) {
  const auto sensor = smallFrames();
  ASSERT_TRUE(sensor);
  ASSERT_TRUE(sensor->setLineCallback(
      2, [this](std::string_view, int layerId, std::span<const double> heights,
                std::span<const double> intensities, int lineLength, double xStep,
                const zsdk::MeasurementDataHeader& header) {
        const bool sizesAgree = intensities.size() == heights.size() && xStep == 1.0;
        record({'L', sizesAgree ? layerId : -1, lineLength, heights.size(),
                heights.empty() ? -1.0 : heights[0], header});
      }));
  ASSERT_TRUE(
      sensor->setProfileCallback([this](std::string_view, std::span<const zsdk::Point> points,
                                        int pointCount, const zsdk::MeasurementDataHeader& header) {
        record({'P', 0, pointCount, points.size(), -1.0, header});
      }));
  ASSERT_TRUE(sensor->startGrabbing());
  const bool delivered = waitFor([&] { return count('P') >= 5; });
  ASSERT_TRUE(sensor->stopGrabbing());
  ASSERT_TRUE(delivered);

  const auto all = seen();
  std::uint32_t frame = 0;
  std::uint64_t lastTimestamp = 0;
  // Line then profile per frame; a stop may cut the last frame after its line.
  for (std::size_t i = 0; i + 1 < all.size(); i += 2) {
    const Seen& line = all[i];
    const Seen& profile = all[i + 1];
    SCOPED_TRACE("frame " + std::to_string(frame));
    ASSERT_EQ(line.kind, 'L');
    ASSERT_EQ(profile.kind, 'P');
    EXPECT_EQ(line.layer, 2);
    EXPECT_EQ(line.count, 50);
    EXPECT_EQ(line.size, 50u);
    EXPECT_EQ(profile.count, 30);
    EXPECT_EQ(profile.size, 30u);

    const auto& h = line.header;
    EXPECT_EQ(h.pointCloudIndex, frame);
    EXPECT_EQ(line.frame, static_cast<double>(frame));
    EXPECT_EQ(h.mdLocation, static_cast<std::int32_t>(frame));
    EXPECT_EQ(h.enabledFields, 0x7fu);
    EXPECT_EQ(h.receptionQueueSize, 0u);
    EXPECT_EQ(h.inputState, 0u);
    EXPECT_EQ(h.pulseWidth, 10.0);
    if (frame > 0) {
      EXPECT_GT(h.timingInfo.timestamp, lastTimestamp);
    }
    lastTimestamp = h.timingInfo.timestamp;

    const auto& p = profile.header;
    EXPECT_EQ(p.pointCloudIndex, h.pointCloudIndex);
    EXPECT_EQ(p.mdLocation, h.mdLocation);
    EXPECT_EQ(p.enabledFields, h.enabledFields);
    EXPECT_EQ(p.receptionQueueSize, h.receptionQueueSize);
    EXPECT_EQ(p.inputState, h.inputState);
    EXPECT_EQ(p.pulseWidth, h.pulseWidth);
    EXPECT_EQ(p.timingInfo.timestamp, h.timingInfo.timestamp);
    ++frame;
  }
  EXPECT_GE(frame, 5u);
}

// Every kind of callback names the sensor by its handle's ID text, also for
// an ID that is not UTF-8 (bytes 7a 71 ff) beside one whose text those bytes
// decode to ("zq\\xFF"): each sensor's deliveries carry its own text.
TEST_F(FrameContentTest, EveryKindNamesTheSensorByItsIdText) {
  const auto small = [](json id) {
    id["registers"] = {{"image_width", 32}, {"image_height", 4}};
    id["streaming"] = {{"rateHz", 500}};
    return id;
  };
  const auto sensors =
      discover({{"sensors", {small({{"idHex", "7a71ff"}}), small({{"id", "zq\\xFF"}})}}});
  ASSERT_EQ(sensors.size(), 2u);
  ASSERT_NE(sensors[0]->id(), sensors[1]->id());

  std::mutex mutex;
  std::map<std::string, std::map<std::string, int>> idsByKind;  // kind -> ID text -> count
  const auto seen = [&](const char* kind, std::string_view id) {
    std::lock_guard lock(mutex);
    ++idsByKind[kind][std::string(id)];
  };
  for (const auto& sensor : sensors) {
    ASSERT_TRUE(
        sensor->setRawImageCallback([&](std::string_view id, zsdk::ImageView, int,
                                        const zsdk::MeasurementDataHeader&) { seen("raw", id); }));
    ASSERT_TRUE(sensor->setLineCallback(
        1, [&](std::string_view id, int, std::span<const double>, std::span<const double>, int,
               double, const zsdk::MeasurementDataHeader&) { seen("line", id); }));
    ASSERT_TRUE(sensor->setProfileCallback(
        [&](std::string_view id, std::span<const zsdk::Point>, int,
            const zsdk::MeasurementDataHeader&) { seen("profile", id); }));
  }
  const auto everyKindSawBoth = [&] {
    std::lock_guard lock(mutex);
    for (const char* kind : {"raw", "line", "profile"}) {
      const auto& ids = idsByKind[kind];
      for (const auto& sensor : sensors) {
        const auto at = ids.find(sensor->id());
        if (at == ids.end() || at->second < 3) return false;
      }
    }
    return true;
  };
  bool delivered = false;
  const auto lines = captureLines([&] {
    for (const auto& sensor : sensors) sensor->startGrabbing();
    delivered = waitFor(everyKindSawBoth);
    for (const auto& sensor : sensors) {
      sensor->unsetRawImageCallback();
      sensor->unsetLineCallback();
      sensor->unsetProfileCallback();
    }
  });
  EXPECT_TRUE(lines.empty()) << lines.front();  // no image dropped, no call failed
  std::lock_guard lock(mutex);
  for (const char* kind : {"raw", "line", "profile"}) {
    auto ids = idsByKind[kind];
    for (const auto& sensor : sensors) {
      EXPECT_GE(ids[sensor->id()], 3) << kind << " deliveries of " << sensor->id();
      ids.erase(sensor->id());
    }
    for (const auto& [id, count] : ids) ADD_FAILURE() << kind << " named no sensor's " << id;
  }
  EXPECT_TRUE(delivered);
}

// The user's raw image callback sees the image as corrected, not as sent:
// pixel (r, c) of frame n was (r + c + n) mod 256, and the list of the
// current gain (2.0: the first) lowers column c by 1 + c mod 7, down to 0.
TEST_F(FrameContentTest, RawImageCallbackSeesCorrectedPixels) {
  for (const bool corrected : {true, false}) {
    SCOPED_TRACE(corrected ? "correction on" : "correction off");
    const auto sensor = smallFrames();
    ASSERT_TRUE(sensor);
    const auto values = file("values.json");
    // The other gains' lists would show as pixels lowered by 100.
    writeFile(values,
              saturationLists([](int g, int c) { return g == 0 ? 1 + c % 7 : 100; }).dump());
    ASSERT_TRUE(sensor->fetchSaturationCorrectionValues(values.string()));
    sensor->setSaturationCorrectionEnabled(corrected);

    std::atomic<int> images{0}, wrong{0};
    ASSERT_TRUE(sensor->setRawImageCallback([&](std::string_view, zsdk::ImageView image, int,
                                                const zsdk::MeasurementDataHeader& header) {
      for (std::size_t r = 0; r < image.height(); ++r) {
        for (std::size_t c = 0; c < image.width(); ++c) {
          const int sent = static_cast<int>((r + c + header.pointCloudIndex) % 256);
          const int expected = corrected ? std::max(sent - 1 - static_cast<int>(c % 7), 0) : sent;
          if (image(r, c) != expected) ++wrong;
        }
      }
      ++images;
    }));
    ASSERT_TRUE(sensor->startGrabbing());
    const bool delivered = waitFor([&] { return images >= 3; });
    ASSERT_TRUE(sensor->stopGrabbing());
    ASSERT_TRUE(sensor->unsetRawImageCallback());  // before the counters go
    EXPECT_TRUE(delivered);
    EXPECT_EQ(wrong, 0);
  }
}

// ---- the module-wide slots, per kind

// Counts deliveries per sensor; the callbacks only touch atomics.
struct Tally {
  std::atomic<int> a{0}, b{0};
  void count(std::string_view id) { ++(id == "st-a" ? a : b); }
};

struct Kind {
  const char* name;
  const char* setCall;  // trace line start of the set, without the ID
  std::string setTrace, unsetTrace;
  const char* setFailure;
  std::function<bool(zsdk::Sensor&, Tally&)> set;
  std::function<bool(zsdk::Sensor&)> unset;
};

void PrintTo(const Kind& kind, std::ostream* out) { *out << kind.name; }

const Kind kKinds[] = {
    {"raw", "_SetRawImageCallback", R"(_SetRawImageCallback id="st-b" callback=set)",
     R"(_SetRawImageCallback id="st-b" callback=null)", "Failed to set raw image callback",
     [](zsdk::Sensor& s, Tally& t) {
       return s.setRawImageCallback(
           [&t](std::string_view id, zsdk::ImageView, int, const zsdk::MeasurementDataHeader&) {
             t.count(id);
           });
     },
     [](zsdk::Sensor& s) { return s.unsetRawImageCallback(); }},
    {"line", "_SetLineCallback", R"(_SetLineCallback id="st-b" layerId=3 callback=set)",
     R"(_SetLineCallback id="st-b" layerId=0 callback=null)", "Failed to set line callback",
     [](zsdk::Sensor& s, Tally& t) {
       return s.setLineCallback(3, [&t](std::string_view id, int, std::span<const double>,
                                        std::span<const double>, int, double,
                                        const zsdk::MeasurementDataHeader&) { t.count(id); });
     },
     [](zsdk::Sensor& s) { return s.unsetLineCallback(); }},
    {"profile", "_SetProfileCallback", R"(_SetProfileCallback id="st-b" callback=set)",
     R"(_SetProfileCallback id="st-b" callback=null)", "Failed to set profile callback",
     [](zsdk::Sensor& s, Tally& t) {
       return s.setProfileCallback([&t](std::string_view id, std::span<const zsdk::Point>, int,
                                        const zsdk::MeasurementDataHeader&) { t.count(id); });
     },
     [](zsdk::Sensor& s) { return s.unsetProfileCallback(); }},
};

class CallbackSlotTest : public SimTest, public testing::WithParamInterface<Kind> {
 protected:
  json sensorEntry(const char* id) {
    // Small frames at a high rate: deliveries come fast and cheap.
    return {{"id", id},
            {"registers", {{"image_width", 32}, {"image_height", 4}}},
            {"streaming", {{"rateHz", 500}}}};
  }
  // Tallies outlive TearDown, which ends the delivery threads.
  Tally m_first, m_second;
};

TEST_P(CallbackSlotTest, UnsetThroughOneHandleSilencesEverySensor) {
  const Kind& kind = GetParam();
  const auto sensors = discover({{"sensors", {sensorEntry("st-a"), sensorEntry("st-b")}}});
  ASSERT_EQ(sensors.size(), 2u);
  const auto& a = sensors[0];
  const auto& b = sensors[1];
  ASSERT_TRUE(kind.set(*a, m_first));
  ASSERT_TRUE(kind.set(*b, m_first));
  ASSERT_TRUE(a->startGrabbing());
  ASSERT_TRUE(b->startGrabbing());
  ASSERT_TRUE(waitFor([&] { return m_first.a > 0 && m_first.b > 0; }));

  // The slot is cleared first, then acquisition stops, then the registration goes.
  const auto mark = traceSize();
  EXPECT_TRUE(kind.unset(*b));
  const auto calls = traceSince(mark);
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls.front(), R"(_StopGrabbing id="st-b")");
  EXPECT_EQ(calls.back(), kind.unsetTrace);

  // "st-a" still grabs with its registration in place, yet reaches no one.
  // A delivery already under way when the slot was cleared may still land.
  std::this_thread::sleep_for(20ms);
  const int aAfterUnset = m_first.a;
  const int bAfterUnset = m_first.b;
  std::this_thread::sleep_for(150ms);
  EXPECT_EQ(m_first.a, aAfterUnset);
  EXPECT_EQ(m_first.b, bAfterUnset);
  EXPECT_TRUE(a->stopGrabbing());
}

TEST_P(CallbackSlotTest, FailedSetStillReplacesTheCallbackForAllSensors) {
  const Kind& kind = GetParam();
  auto failing = sensorEntry("st-b");
  failing["failCalls"] = {{kind.setCall, 100}};
  const auto sensors = discover({{"sensors", {sensorEntry("st-a"), failing}}});
  ASSERT_EQ(sensors.size(), 2u);
  const auto& a = sensors[0];
  const auto& b = sensors[1];
  ASSERT_TRUE(kind.set(*a, m_first));
  ASSERT_TRUE(a->startGrabbing());
  ASSERT_TRUE(waitFor([&] { return m_first.a > 0; }));

  const auto mark = traceSize();
  bool result = true;
  const auto lines = captureLines([&] { result = kind.set(*b, m_second); });
  EXPECT_FALSE(result);
  EXPECT_EQ(lines, std::vector<std::string>{pyLine(kind.setFailure)});
  EXPECT_EQ(traceSince(mark), std::vector<std::string>{kind.setTrace});

  // Deliveries of "st-a" now go to the second callback only.
  ASSERT_TRUE(waitFor([&] { return m_second.a > 2; }));
  std::this_thread::sleep_for(20ms);
  const int firstAfterSet = m_first.a;
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(m_first.a, firstAfterSet);
  EXPECT_TRUE(a->stopGrabbing());
}

TEST_P(CallbackSlotTest, UnsetWhileNotGrabbingStillRemovesTheCallback) {
  const Kind& kind = GetParam();
  const auto sensors = discover({{"sensors", {sensorEntry("st-a"), sensorEntry("st-b")}}});
  ASSERT_EQ(sensors.size(), 2u);
  const auto& a = sensors[0];
  const auto& b = sensors[1];
  ASSERT_TRUE(kind.set(*a, m_first));
  bool result = false;
  captureLines([&] { result = kind.unset(*b); });  // a stop failure line may appear
  EXPECT_TRUE(result);
  // "st-a" keeps its registration, but the slot is empty.
  ASSERT_TRUE(a->startGrabbing());
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(a->stopGrabbing());
  EXPECT_EQ(m_first.a, 0);
}

// ---- acting on the stream from inside a callback

// A callback of one kind that runs `hook` on every delivery.
struct HookKind {
  const char* name;
  std::function<bool(zsdk::Sensor&, std::function<void()>)> set;
  std::function<bool(zsdk::Sensor&)> unset;
};

const HookKind kHookKinds[] = {
    {"raw",
     [](zsdk::Sensor& s, std::function<void()> hook) {
       return s.setRawImageCallback([hook](std::string_view, zsdk::ImageView, int,
                                           const zsdk::MeasurementDataHeader&) { hook(); });
     },
     [](zsdk::Sensor& s) { return s.unsetRawImageCallback(); }},
    {"line",
     [](zsdk::Sensor& s, std::function<void()> hook) {
       return s.setLineCallback(
           1, [hook](std::string_view, int, std::span<const double>, std::span<const double>, int,
                     double, const zsdk::MeasurementDataHeader&) { hook(); });
     },
     [](zsdk::Sensor& s) { return s.unsetLineCallback(); }},
    {"profile",
     [](zsdk::Sensor& s, std::function<void()> hook) {
       return s.setProfileCallback([hook](std::string_view, std::span<const zsdk::Point>, int,
                                          const zsdk::MeasurementDataHeader&) { hook(); });
     },
     [](zsdk::Sensor& s) { return s.unsetProfileCallback(); }},
};

// What a callback does to the stream from inside one of its calls, and what
// follows: replacing itself hands the next deliveries to the new callback;
// unsetting itself, stopping or closing the library ends every delivery of
// the sensor. After a stop, a new start delivers to the same callback again;
// after an unset, the callback stays away.
struct InsideAction {
  const char* name;
  std::function<bool(zsdk::Sensor&, const HookKind&, std::function<void()> next)> act;
  bool goesOnToNext;
  bool stillOpen;        // the library is still open afterwards
  bool restartDelivers;  // a start from the test thread reaches the first callback
};

const InsideAction kInsideActions[] = {
    {"set",
     [](zsdk::Sensor& s, const HookKind& k, std::function<void()> next) {
       return k.set(s, std::move(next));
     },
     true, true, false},
    {"unset", [](zsdk::Sensor& s, const HookKind& k, std::function<void()>) { return k.unset(s); },
     false, true, false},
    {"stop",
     [](zsdk::Sensor& s, const HookKind&, std::function<void()>) { return s.stopGrabbing(); },
     false, true, true},
    {"close",
     [](zsdk::Sensor&, const HookKind&, std::function<void()>) {
       zsdk::close();
       return true;
     },
     false, false, false},
};

class InsideCallbackTest : public SimTest {};

TEST_F(InsideCallbackTest, SetUnsetStopAndCloseFromInsideACallback) {
  for (const auto& kind : kHookKinds) {
    for (const auto& action : kInsideActions) {
      SCOPED_TRACE(std::string(kind.name) + " callback, " + action.name);
      const auto sensor = discoverOne({{"id", "st-a"},
                                       {"registers", {{"image_width", 32}, {"image_height", 4}}},
                                       {"streaming", {{"rateHz", 500}}}});
      ASSERT_TRUE(sensor);
      // The action may come on the very first frame, before the start has
      // returned.
      std::atomic<bool> acted{false};
      std::atomic<int> first{0}, next{0}, result{-1}, atAction{0};
      ASSERT_TRUE(kind.set(*sensor, [&] {
        const int call = ++first;
        if (acted.exchange(true)) return;
        atAction = call;
        result = action.act(*sensor, kind, [&] { ++next; }) ? 1 : 0;
      }));
      ASSERT_TRUE(sensor->startGrabbing());
      ASSERT_TRUE(waitFor([&] { return result != -1; })) << "the action did not return";
      EXPECT_EQ(result, 1);
      if (action.goesOnToNext) {
        EXPECT_TRUE(waitFor([&] { return next >= 3; })) << "the new callback got nothing";
      } else {
        // Frames come every 2 ms: a stream still running would show.
        std::this_thread::sleep_for(60ms);
        EXPECT_EQ(next, 0);
      }
      EXPECT_EQ(first, atAction) << "the first callback was called after it acted";
      std::optional<std::int32_t> grabbing;
      captureLines([&] { grabbing = sensor->getIntParameter("grabbing"); });  // closed: a line
      EXPECT_EQ(grabbing,
                action.stillOpen ? std::optional<std::int32_t>(action.goesOnToNext) : std::nullopt);
      if (action.stillOpen && !action.goesOnToNext) {
        ASSERT_TRUE(sensor->startGrabbing());
        if (action.restartDelivers) {
          EXPECT_TRUE(waitFor([&] { return first >= atAction + 3; }))
              << "a new start delivered nothing";
        } else {
          std::this_thread::sleep_for(60ms);
          EXPECT_EQ(first, atAction);
        }
      }
      // The counters go out of scope: no delivery may reach them after this.
      captureLines([&] {
        sensor->stopGrabbing();
        kind.unset(*sensor);
      });
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, CallbackSlotTest, testing::ValuesIn(kKinds),
                         [](const testing::TestParamInfo<Kind>& param) { return param.param.name; });

}  // namespace
}  // namespace zsdk_meas_test
