// Deliveries at a high rate while other threads set and unset the callbacks,
// switch the correction and change gain and geometry. Meant to run under
// ThreadSanitizer as well: every shared value must be read race-free.
#include <atomic>
#include <chrono>
#include <thread>

#include "measurement_test_support.h"

namespace zsdk_meas_test {
namespace {

using namespace std::chrono_literals;

// The callbacks increment these counters on delivery threads while the test thread reads them, so
// they are atomics. m_faults counts deliveries whose span size disagrees with the size argument
// passed beside it.
class StreamingStressTest : public SimTest {
 protected:
  std::atomic<int> m_images{0}, m_lines{0}, m_profiles{0}, m_faults{0};
};

TEST_F(StreamingStressTest, CallbacksChangeWhileTheLibraryDelivers) {
  // Small 64 x 16 frames at 2000 Hz give many deliveries within the 1.5 s run.
  const auto spec = [](const char* id) {
    return nlohmann::json{{"id", id},
                          {"registers", {{"image_width", 64}, {"image_height", 16}}},
                          {"streaming", {{"rateHz", 2000}}}};
  };
  const auto sensors = discover({{"sensors", {spec("ss-a"), spec("ss-b")}}});
  ASSERT_EQ(sensors.size(), 2u);
  const auto values = file("values.json");
  // (g + c) % 7 - 3 gives correction values from -3 to 3. For example, gain list 1 at column 2
  // gives 0.
  writeFile(values, saturationLists([](int g, int c) { return (g + c) % 7 - 3; }).dump());
  // Each sensor has a table before the tuner starts switching and refetching it.
  for (const auto& s : sensors) ASSERT_TRUE(s->fetchSaturationCorrectionValues(values.string()));

  const zsdk::RawImageCallback onImage = [this](std::string_view, zsdk::ImageView image,
                                                int sizeBytes, const zsdk::MeasurementDataHeader&) {
    if (image.size() != static_cast<std::size_t>(sizeBytes)) ++m_faults;
    ++m_images;
  };
  const zsdk::LineCallback onLine = [this](std::string_view, int, std::span<const double> heights,
                                           std::span<const double> intensities, int lineLength,
                                           double, const zsdk::MeasurementDataHeader&) {
    // A line is faulty when the heights do not match lineLength or the intensities do not match
    // the heights.
    if (heights.size() != static_cast<std::size_t>(lineLength) ||
        intensities.size() != heights.size()) {
      ++m_faults;
    }
    ++m_lines;
  };
  const zsdk::ProfileCallback onProfile = [this](std::string_view,
                                                 std::span<const zsdk::Point> points, int count,
                                                 const zsdk::MeasurementDataHeader&) {
    if (points.size() != static_cast<std::size_t>(count)) ++m_faults;
    ++m_profiles;
  };

  std::atomic<bool> stop{false};
  // Changes what the raw image proxy reads: flag, gain, table and geometry.
  std::thread tuner([&] {
    // The loop alternates sensors by i % 2 and runs until the main thread sets stop.
    for (int i = 0; !stop; ++i) {
      auto& s = *sensors[static_cast<std::size_t>(i) % 2];
      s.setSaturationCorrectionEnabled(i % 3 != 0);
      // The gain cycles through 2 to 10, so the correction looks up a different gain's list from
      // one iteration to the next.
      s.setFloatParameter("gain", 2.0 + (i % 9));
      // Geometry changes race with frames already shaped: a few drops each.
      if (i % 25 == 0) s.setIntParameter("image_height", 8 + (i / 25 % 3) * 4);
      // Refetching every 50 iterations replaces the table while deliveries may be reading it.
      if (i % 50 == 0) s.fetchSaturationCorrectionValues(values.string());
      std::this_thread::sleep_for(1ms);
    }
  });

  const auto deadline = std::chrono::steady_clock::now() + 1500ms;
  for (int round = 0; std::chrono::steady_clock::now() < deadline; ++round) {
    // Each round swaps which sensor is via and which is other, so both sensors get every kind of
    // set and unset.
    auto& via = *sensors[static_cast<std::size_t>(round) % 2];
    auto& other = *sensors[static_cast<std::size_t>(round + 1) % 2];
    EXPECT_TRUE(via.setRawImageCallback(onImage));
    // other's line callback takes layer round % 4, cycling through layers 0 to 3.
    EXPECT_TRUE(other.setLineCallback(round % 4, onLine));
    EXPECT_TRUE(via.setProfileCallback(onProfile));
    EXPECT_TRUE(via.setLineCallback(0, onLine));
    via.startGrabbing();
    other.startGrabbing();
    std::this_thread::sleep_for(2ms);
    // One unset per round rotates through the raw, line and profile kinds.
    switch (round % 3) {
      case 0: EXPECT_TRUE(other.unsetRawImageCallback()); break;
      case 1: EXPECT_TRUE(via.unsetLineCallback()); break;
      default: EXPECT_TRUE(other.unsetProfileCallback()); break;
    }
    // Replacing a callback while deliveries run.
    EXPECT_TRUE(other.setProfileCallback(onProfile));
    std::this_thread::sleep_for(1ms);
  }
  // The tuner is stopped and joined before the callbacks are unset, so no thread changes the
  // sensors while they are cleared.
  stop = true;
  tuner.join();
  // Every callback on both sensors is unset before the counts are checked, so no later delivery
  // reaches the lambdas.
  for (const auto& s : sensors) {
    s->unsetRawImageCallback();
    s->unsetLineCallback();
    s->unsetProfileCallback();
  }

  EXPECT_EQ(m_faults, 0);
  // Each kind must have been delivered at least once despite the constant replacing and unsetting.
  EXPECT_GT(m_images, 0);
  EXPECT_GT(m_lines, 0);
  EXPECT_GT(m_profiles, 0);
}

}  // namespace
}  // namespace zsdk_meas_test
