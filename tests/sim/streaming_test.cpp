// Streaming: what each callback receives, pacing, and the stop rule.
#include "sim_fixture.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

namespace simtest {
namespace {

using namespace std::chrono_literals;

// What the callbacks saw. The callbacks are plain C functions, so they reach
// the test's recorder through one global.
struct Recorder {
  // Each test sets these after openCam to match its scenario, and the checks compare each delivery
  // against them.
  int width = 0, height = 0, lineLength = 0, pointCount = 0, batchLength = 1;
  // checkId compares pointers, not text: every callback must receive the exact char* that Open
  // handed out.
  const char* expectedId = nullptr;  // the pointer _Open handed out

  // Delivery threads increment these counters while the test thread reads them.
  std::atomic<int> raw{0}, lines{0}, profiles{0}, frames{0}, batches{0};
  std::atomic<int> inside{0};          // callbacks running right now
  std::atomic<bool> closed{false};     // set once the stopping call has returned
  std::atomic<int> late{0};            // callbacks that began after that

  std::mutex mutex;
  std::vector<std::string> errors;
  std::set<int> lineLayers;
  std::set<int> batchLayers;
  int lastFrameIndex = -1;

  // Keeps at most five messages, so a pattern that breaks on every frame does not flood the
  // output. The mutex is there because callbacks may run on several threads.
  void error(const std::string& what) {
    std::lock_guard lock(mutex);
    if (errors.size() < 5) errors.push_back(what);
  }
  void checkId(const char* id) {
    if (id != expectedId) error("ID pointer differs from the one _Open handed out");
  }
};

// SetUp points this at the fixture's Recorder. TearDown clears it only after SimTest::TearDown has
// closed the library.
Recorder* g = nullptr;

// Marks a callback's run, for the stop rule.
struct Inside {
  Inside() {
    // A callback counts as late if `closed` was already set when it began.
    if (g->closed) ++g->late;
    ++g->inside;
  }
  ~Inside() { --g->inside; }
};

void onRawImage(const char* id, uint8_t* image, int32_t* size, struct_HEADER* header) {
  Inside in;
  g->checkId(id);
  // Pixel (r, c) of frame f must be (r + c + f) mod 256. For example, r=1, c=2, f=300 gives 47.
  // The first mismatch returns early, so that image is not counted.
  if (*size != g->width * g->height) g->error("raw size " + std::to_string(*size));
  const auto frame = header->point_cloud_index;
  for (int r = 0; r < g->height; ++r)
    for (int c = 0; c < g->width; ++c)
      if (image[r * g->width + c] != static_cast<uint8_t>((r + c + frame) % 256)) {
        g->error("pixel " + std::to_string(r) + "," + std::to_string(c));
        return;
      }
  ++g->raw;
}

void checkLine(const float* heights, const float* intensities, int32_t length, uint32_t frame) {
  if (length != g->lineLength) g->error("line length " + std::to_string(length));
  // Value i of a line must have height i·0.25 + frame and intensity i mod 256. For example, i=3 in
  // frame 2 gives height 2.75 and intensity 3.
  for (int32_t i = 0; i < length; ++i)
    if (heights[i] != static_cast<float>(i) * 0.25f + static_cast<float>(frame) ||
        intensities[i] != static_cast<float>(i % 256)) {
      g->error("line value " + std::to_string(i));
      return;
    }
}

void onLine(const char* id, int32_t layerId, float* heights, float* intensities, int32_t length,
            double xStep, struct_HEADER* header) {
  Inside in;
  g->checkId(id);
  if (xStep != 1.0) g->error("x step");
  checkLine(heights, intensities, length, header->point_cloud_index);
  {
    std::lock_guard lock(g->mutex);
    g->lineLayers.insert(layerId);
  }
  ++g->lines;
}

void onProfile(const char* id, struct_POINT* points, int32_t* count, struct_HEADER*) {
  Inside in;
  g->checkId(id);
  if (*count != g->pointCount) g->error("point count " + std::to_string(*count));
  for (int32_t i = 0; i < *count; ++i) {
    const auto& p = points[i];
    // Point i must be x=i, y=i/2 and intensity 100, with interleave_phase alternating 0, 1, 0, ...
    if (p.x != static_cast<float>(i) || p.y != static_cast<float>(i) * 0.5f || p.intensity != 100.0f ||
        p.interleave_phase != i % 2) {
      g->error("point " + std::to_string(i));
      return;
    }
  }
  ++g->profiles;
}

void onFrameGrabbed(char** id, char** info, int32_t* frameIndex, double* timestamp) {
  Inside in;
  g->checkId(*id);
  if (!*info || std::strncmp(*info, "frame=", 6) != 0) g->error("frame info");
  if (*timestamp < 0) g->error("timestamp");
  {
    std::lock_guard lock(g->mutex);
    // Frame indices must grow strictly from one callback to the next.
    if (*frameIndex <= g->lastFrameIndex) g->error("frame index does not grow");
    g->lastFrameIndex = *frameIndex;
  }
  ++g->frames;
}

void onBatch(char** id, int32_t layerId, float* heights, float* intensities, int32_t length,
             int32_t lineCount, double, struct_HEADER* header) {
  Inside in;
  g->checkId(*id);
  if (lineCount != g->batchLength) g->error("batch line count " + std::to_string(lineCount));
  // The lines lie back to back, so line l starts at l·length, and every line is checked against
  // the batch's single frame index.
  for (int32_t l = 0; l < lineCount; ++l)
    checkLine(heights + l * length, intensities + l * length, length, header->point_cloud_index);
  {
    std::lock_guard lock(g->mutex);
    g->batchLayers.insert(layerId);
  }
  ++g->batches;
}

// A C++ callback that throws through the library.
void onRawImageThrowing(const char* id, uint8_t*, int32_t*, struct_HEADER*) {
  Inside in;
  g->checkId(id);
  // The call is counted before the throw, so the test can confirm exactly one call happened.
  ++g->raw;
  throw std::runtime_error("callback failed");
}

class Streaming : public SimTest {
protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(SimTest::SetUp());
    g = &rec;
  }
  void TearDown() override {
    SimTest::TearDown();  // closes the library: no callback runs after this
    g = nullptr;
    // The library is already closed here, so no callback can add errors while they are checked.
    std::lock_guard lock(rec.mutex);
    EXPECT_THAT(rec.errors, ::testing::IsEmpty());
  }

  // Opens one sensor "cam" with this streaming section and extra sensor fields.
  void openCam(const std::string& streaming, const std::string& extra = "") {
    // `extra` is pasted after the streaming object, so it must begin with a comma.
    useScenario(R"({"sensors": [{"id": "cam", "streaming": )" + streaming + extra + "}]}");
    int32_t count = 0;
    char** ids = nullptr;
    ASSERT_EQ(q.Open(&count, &ids, 1000), 0);
    ASSERT_EQ(count, 1);
    rec.expectedId = ids[0];
  }

  Recorder rec;
  static constexpr const char* cam = "cam";
};

TEST_F(Streaming, DeliversEveryKindWithItsPattern) {
  openCam(R"({"width": 64, "height": 8, "lineLength": 16, "pointCount": 12, "rateHz": 200})",
          R"(, "registers": {"batch_length": 3})");
  rec.width = 64;
  rec.height = 8;
  rec.lineLength = 16;
  rec.pointCount = 12;
  rec.batchLength = 3;
  ASSERT_EQ(q.SetRawImageCallback(cam, onRawImage), 0);
  ASSERT_EQ(q.SetLineCallback(cam, 0, onLine), 0);
  ASSERT_EQ(q.SetLineCallback(cam, 2, onLine), 0);
  ASSERT_EQ(q.SetProfileCallback(cam, onProfile), 0);
  ASSERT_EQ(q.SetFrameGrabbedCallback(cam, onFrameGrabbed), 0);
  ASSERT_EQ(q.SetBatchCallback(cam, 1, onBatch), 0);
  EXPECT_EQ(rec.raw, 0) << "nothing before _StartGrabbing";

  ASSERT_EQ(q.StartGrabbing(cam), 0);
  int32_t grabbing = 0;
  EXPECT_EQ(q.GetIntParameter(cam, "grabbing", &grabbing), 0);
  EXPECT_EQ(grabbing, 1);
  EXPECT_TRUE(waitFor([&] { return rec.frames >= 5; }));
  ASSERT_EQ(q.StopGrabbing(cam), 0);
  EXPECT_EQ(q.GetIntParameter(cam, "grabbing", &grabbing), 0);
  EXPECT_EQ(grabbing, 0);

  // Frame-grabbed comes last: a stop may cut the final frame short after it.
  const int frames = rec.frames;
  // Raw, profile and batch each arrive once per finished frame, plus at most one more from the
  // frame the stop cut short.
  for (const int n : {rec.raw.load(), rec.profiles.load(), rec.batches.load()}) {
    EXPECT_GE(n, frames);
    EXPECT_LE(n, frames + 1);
  }
  // Two line layers are registered, so each frame delivers two lines.
  EXPECT_GE(rec.lines, 2 * frames);
  EXPECT_LE(rec.lines, 2 * frames + 2);
  EXPECT_THAT(rec.lineLayers, ::testing::ElementsAre(0, 2));
  EXPECT_THAT(rec.batchLayers, ::testing::ElementsAre(1));
}

TEST_F(Streaming, GeometryFollowsTheRegistersAndKeepsTheRate) {
  // Pacing: at 20 Hz, 300 ms should give about six frames.
  openCam(R"({"rateHz": 20})");
  ASSERT_EQ(q.SetIntParameter(cam, "image_width", 32), 0);
  ASSERT_EQ(q.SetIntParameter(cam, "image_height", 4), 0);
  rec.width = 32;
  rec.height = 4;
  rec.pointCount = 32;  // follows the width unless the scenario fixes it
  ASSERT_EQ(q.SetRawImageCallback(cam, onRawImage), 0);
  ASSERT_EQ(q.SetProfileCallback(cam, onProfile), 0);
  ASSERT_EQ(q.StartGrabbing(cam), 0);
  std::this_thread::sleep_for(300ms);
  ASSERT_EQ(q.StopGrabbing(cam), 0);
  // 20 per second: about 6 in 300 ms, surely not hundreds.
  EXPECT_GE(rec.raw, 1);
  EXPECT_LE(rec.raw, 10);
}

TEST_F(Streaming, NullLineRegistrationRemovesThatLayerOrAllWithLayerZero) {
  // At rateHz 0, frames follow each other without pause.
  openCam(R"({"width": 8, "height": 2, "rateHz": 0})");
  rec.lineLength = 8;
  ASSERT_EQ(q.SetLineCallback(cam, 1, onLine), 0);
  ASSERT_EQ(q.SetLineCallback(cam, 3, onLine), 0);
  ASSERT_EQ(q.StartGrabbing(cam), 0);
  ASSERT_TRUE(waitFor([&] { return rec.lines >= 4; }));

  // A null registration on layer 3 removes only layer 3, so the layers recorded after it must be
  // just {1}.
  ASSERT_EQ(q.SetLineCallback(cam, 3, nullptr), 0);
  {
    std::lock_guard lock(rec.mutex);
    // Clearing the set means only deliveries after the removal are recorded.
    rec.lineLayers.clear();
  }
  const int before = rec.lines;
  ASSERT_TRUE(waitFor([&] { return rec.lines >= before + 4; }));
  {
    std::lock_guard lock(rec.mutex);
    EXPECT_THAT(rec.lineLayers, ::testing::ElementsAre(1));
  }

  // A null registration on layer 0 removes every line layer, so the count must stop growing.
  ASSERT_EQ(q.SetLineCallback(cam, 0, nullptr), 0);
  const int after = rec.lines;
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(rec.lines, after);
}

// An exception in a delivery thread must not end the host program: the
// delivery stops with one line on standard error, and the sensor can still be
// unregistered (nothing is left counted as in flight) and stopped.
TEST_F(Streaming, AnExceptionStopsTheDeliveryWithOneLine) {
  // The second case's batch is 1024 lines of 8193 values, one more value per line than allowed,
  // and ends delivery on the first batch.
  const struct {
    const char* name;
    std::string streaming;
    std::string extra;
    const char* says;
  } cases[] = {
      {"throwing callback", R"({"width": 4, "height": 1, "rateHz": 0})", "",
       "delivery stopped: callback failed\n"},
      // 1024 lines of 8193 values: one line more than a batch may hold.
      {"batch too large", R"({"width": 8, "height": 1, "lineLength": 8193, "rateHz": 0})",
       R"(, "registers": {"batch_length": 1024})",
       "delivery stopped: a batch of 1024 lines of 8193 values is more than"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    openCam(c.streaming, c.extra);
    // The Recorder is shared across cases, so the counters are reset for each one.
    rec.raw = rec.profiles = rec.batches = rec.frames = 0;
    rec.pointCount = 8;
    const bool throwing = c.extra.empty();
    if (throwing) {
      ASSERT_EQ(q.SetRawImageCallback(cam, onRawImageThrowing), 0);
    } else {
      ASSERT_EQ(q.SetProfileCallback(cam, onProfile), 0);
      ASSERT_EQ(q.SetBatchCallback(cam, 1, onBatch), 0);
    }
    ASSERT_EQ(q.SetFrameGrabbedCallback(cam, onFrameGrabbed), 0);
    ::testing::internal::CaptureStderr();
    ASSERT_EQ(q.StartGrabbing(cam), 0);
    // `first` is the callback that runs first in a frame: raw for the throwing case, profile
    // otherwise. The frame-grabbed and batch counts must stay at 0 in both cases.
    std::atomic<int>& first = throwing ? rec.raw : rec.profiles;
    EXPECT_TRUE(waitFor([&] { return first >= 1; }));
    // Unbounded frames would have followed by now at rate 0.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(first, 1);
    // Unregistering must still succeed after delivery has stopped on an exception.
    EXPECT_EQ(q.SetRawImageCallback(cam, nullptr), 0);
    EXPECT_EQ(q.SetProfileCallback(cam, nullptr), 0);
    EXPECT_EQ(q.StopGrabbing(cam), 0);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(rec.frames, 0);
    EXPECT_EQ(rec.batches, 0);
    EXPECT_THAT(err, ::testing::StartsWith("quarn-sim: sensor \"cam\": "));
    EXPECT_THAT(err, ::testing::HasSubstr(c.says));
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    // Closing gives the next case's openCam a fresh start.
    q.Close();
  }
}

// The calls after which no callback may start.
enum class Ender { StopGrabbing, NullRawImage, NullLineLayer0, NullProfile, Close };

// The names are indexed by the enum's value, so their order must match Ender.
const char* const kEnderNames[] = {"StopGrabbing", "NullRawImage", "NullLineLayer0", "NullProfile",
                                   "Close"};

// gtest finds PrintTo by argument-dependent lookup and uses it to print parameter values.
void PrintTo(Ender e, std::ostream* os) { *os << kEnderNames[static_cast<int>(e)]; }

class StopRule : public Streaming, public ::testing::WithParamInterface<Ender> {};

// Five rounds, each of which registers, starts, waits for 20 deliveries and then applies one
// ender. StopGrabbing and Close must also leave no callback running and none starting afterwards.
TEST_P(StopRule, NoCallbackRunsOrStartsAfterTheCallReturned) {
  openCam(R"({"width": 16, "height": 4, "lineLength": 4, "pointCount": 4, "rateHz": 0})");
  rec.width = 16;
  rec.height = 4;
  rec.lineLength = 4;
  rec.pointCount = 4;
  for (int round = 0; round < 5; ++round) {
    rec.closed = false;
    ASSERT_EQ(q.SetRawImageCallback(cam, onRawImage), 0);
    ASSERT_EQ(q.SetLineCallback(cam, 1, onLine), 0);
    ASSERT_EQ(q.SetLineCallback(cam, 4, onLine), 0);
    ASSERT_EQ(q.SetProfileCallback(cam, onProfile), 0);
    ASSERT_EQ(q.StartGrabbing(cam), 0);
    const int start = rec.raw + rec.lines + rec.profiles;
    ASSERT_TRUE(waitFor([&] { return rec.raw + rec.lines + rec.profiles >= start + 20; }));

    // Raw is watched for StopGrabbing, NullRawImage and Close. The two other enders switch to the
    // kind they remove.
    std::atomic<int>* watched = &rec.raw;
    switch (GetParam()) {
    case Ender::StopGrabbing: EXPECT_EQ(q.StopGrabbing(cam), 0); break;
    case Ender::NullRawImage: EXPECT_EQ(q.SetRawImageCallback(cam, nullptr), 0); break;
    case Ender::NullLineLayer0:
      EXPECT_EQ(q.SetLineCallback(cam, 0, nullptr), 0);
      watched = &rec.lines;
      break;
    case Ender::NullProfile:
      EXPECT_EQ(q.SetProfileCallback(cam, nullptr), 0);
      watched = &rec.profiles;
      break;
    case Ender::Close: EXPECT_EQ(q.Close(), 0); break;
    }
    const bool everything = GetParam() == Ender::StopGrabbing || GetParam() == Ender::Close;
    // Only the removed kind must be quiet; the others may go on.
    if (everything) {
      EXPECT_EQ(rec.inside, 0) << "a callback still ran when the call returned";
      // Set only after the check at 918, so `late` counts only callbacks that began after the
      // ending call returned.
      rec.closed = true;
    }
    const int quiet = *watched;
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(*watched, quiet) << "round " << round;
    EXPECT_EQ(rec.late, 0) << "round " << round;

    // Close ends the session, so the sensor is opened again. Otherwise grabbing is stopped and its
    // status is ignored.
    if (GetParam() == Ender::Close) openCam(R"({"width": 16, "height": 4, "lineLength": 4, "pointCount": 4, "rateHz": 0})");
    else q.StopGrabbing(cam);
  }
}

// Supplies the suffix of each instantiated test's name, such as .../Close.
std::string enderName(const ::testing::TestParamInfo<Ender>& param) {
  return kEnderNames[static_cast<int>(param.param)];
}

INSTANTIATE_TEST_SUITE_P(Enders, StopRule,
                         ::testing::Values(Ender::StopGrabbing, Ender::NullRawImage,
                                           Ender::NullLineLayer0, Ender::NullProfile, Ender::Close),
                         enderName);

// A callback that ends its own sensor's streaming from inside.
std::atomic<int> g_selfCalls{0};
std::atomic<bool> g_selfEnded{false};
std::atomic<int> g_selfLate{0};
std::atomic<int> g_selfAction{0};  // 0 stop, 1 null registration, 2 close

void onRawEndingItself(const char* id, uint8_t*, int32_t*, struct_HEADER*) {
  if (g_selfEnded) ++g_selfLate;
  // Only the third call acts, and the first two just return.
  if (++g_selfCalls != 3) return;
  const Api& q = api();
  // Setters work from a callback, and so does ending the delivery.
  q.SetIntParameter(id, "exposure", 7);
  switch (g_selfAction.load()) {
  case 0: q.StopGrabbing(id); break;
  case 1: q.SetRawImageCallback(id, nullptr); break;
  default: q.Close(); break;
  }
  // This runs only after the ending call has returned inside the callback. A call that waited for
  // running callbacks to finish would never get here.
  g_selfEnded = true;
}

TEST_F(Streaming, ACallbackMayEndItsOwnDeliveryWithoutDeadlock) {
  for (int action = 0; action < 3; ++action) {
    SCOPED_TRACE(action);
    g_selfCalls = 0;
    g_selfEnded = false;
    g_selfLate = 0;
    g_selfAction = action;
    openCam(R"({"width": 4, "height": 1, "rateHz": 0})");
    ASSERT_EQ(q.SetRawImageCallback(cam, onRawEndingItself), 0);
    ASSERT_EQ(q.StartGrabbing(cam), 0);
    ASSERT_TRUE(waitFor([] { return g_selfEnded.load(); }));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(g_selfLate, 0);
    EXPECT_EQ(g_selfCalls, 3);
    // After Close the session is gone, so the exposure set from inside the callback is checked
    // only for the two other actions.
    if (action < 2) {
      int32_t exposure = 0;
      EXPECT_EQ(q.GetIntParameter(cam, "exposure", &exposure), 0);
      EXPECT_EQ(exposure, 7);
    }
    q.Close();
  }
}

}  // namespace
}  // namespace simtest
