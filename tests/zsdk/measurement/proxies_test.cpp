// The measurement proxies called directly, the way the library calls them.
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

#include "measurement_test_support.h"
#include "streaming_proxies.h"

namespace zsdk_meas_test {
namespace {

using zsdk::detail::_lineCallbackProxy;
using zsdk::detail::_profileCallbackProxy;
using zsdk::detail::_rawImageCallbackProxy;

// The float64 the plain conversion gives, to the bit: sign of zero and NaN
// payload included.
bool sameAsWidened(double got, float sent) {
  // Compares bit patterns instead of using ==, so -0.0 is told apart from 0.0 and a NaN can match
  // a NaN, which == never allows; the reference is the plain static_cast to double done right
  // here.
  return std::bit_cast<std::uint64_t>(got) == std::bit_cast<std::uint64_t>(static_cast<double>(sent));
}

// Values a conversion could get wrong, in a repeating order.
const float kEdgeValues[] = {0.1f,
                             -1.5f,
                             -0.0f,
                             3.4e38f,
                             -std::numeric_limits<float>::infinity(),
                             1e-40f,  // subnormal
                             std::numeric_limits<float>::quiet_NaN(),
                             123456.789f,
                             std::numeric_limits<float>::lowest(),
                             1.0f / 3.0f,
                             std::numeric_limits<float>::denorm_min()};
// Wraps around the 11 entries, so index 13 gives kEdgeValues[13 % 11] = kEdgeValues[2] = -0.0f;
// any length of line or profile can be filled from the table.
float edgeValue(std::size_t i) { return kEdgeValues[i % std::size(kEdgeValues)]; }

// What one raw image callback received; data is kept only to compare its address with the sender's
// buffer and is never read after the delivery.
struct RawDelivery {
  std::string id;
  const std::uint8_t* data = nullptr;
  std::size_t height = 0, width = 0;
  int sizeBytes = 0;
  zsdk::MeasurementDataHeader header;
};

// Each test starts with two discovered and connected sensors: px-a with a known 4 x 64 geometry,
// and px-b whose image_height register read fails, so its height is unknown.
class ProxyTest : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    // Small images keep the fixtures readable; "px-b" cannot read its height.
    const auto sensors = discover(
        {{"sensors",
          {{{"id", "px-a"}, {"registers", {{"image_width", 64}, {"image_height", 4}}}},
           {{"id", "px-b"}, {"failRegisters", {{"image_height", 17}}}}}}});
    // The width and height checks below confirm that sensors[0] is the one configured as px-a.
    ASSERT_EQ(sensors.size(), 2u);
    m_a = sensors[0];
    m_b = sensors[1];
    ASSERT_EQ(m_a->width(), 64);
    ASSERT_EQ(m_a->height(), 4);
    // The empty height of px-b is what the drop tests rely on for the "width or height unknown"
    // line.
    ASSERT_FALSE(m_b->height().has_value());
  }

  // Size and header go in by pointer, as the library passes them; the image is taken non-const
  // because the proxy may correct its bytes in place. A default header is all zero.
  void sendRaw(const char* id, std::vector<std::uint8_t>& image, std::int32_t size,
               struct_HEADER header = {}) {
    _rawImageCallbackProxy(id, image.data(), &size, &header);
  }
  // Installs the recorder through px-a; the tests below also send images for px-b and unknown IDs
  // to check that those never reach it.
  void recordRaw() {
    ASSERT_TRUE(m_a->setRawImageCallback([this](std::string_view id, zsdk::ImageView image,
                                                int sizeBytes,
                                                const zsdk::MeasurementDataHeader& header) {
      // Copies the ID into a string, because the view is valid only during the call.
      m_raw.push_back({std::string(id), image.data(), image.height(), image.width(), sizeBytes, header});
    }));
  }

  zsdk::SensorPtr m_a, m_b;
  std::vector<RawDelivery> m_raw;
};

// With no user callback installed the proxies must return before any lookup or size check, so even
// an unknown ID and a 3-byte image log nothing; a null header is accepted.
TEST_F(ProxyTest, WithoutUserCallbackEachProxyReturnsAtOnce) {
  // Unknown ID and wrong size: a lookup or a size check would have logged.
  std::vector<std::uint8_t> image(3);
  float values[2] = {1, 2};
  struct_POINT point{};
  std::int32_t one = 1;
  const auto lines = captureLines([&] {
    sendRaw("nobody", image, 3);
    _lineCallbackProxy("nobody", 0, values, values, 2, 1.0, nullptr);
    _profileCallbackProxy("nobody", &point, &one, nullptr);
  });
  EXPECT_TRUE(lines.empty());
}

TEST_F(ProxyTest, RawImageIsShapedCorrectedInPlaceAndHeaderCopied) {
  recordRaw();
  const auto values = file("values.json");
  // Every gain level gets the same list, 5.0 at odd columns and 0.0 at even ones, so the result
  // does not depend on which level the sensor uses.
  writeFile(values, saturationLists([](int, int c) { return c % 2 ? 5.0 : 0.0; }).dump());
  ASSERT_TRUE(m_a->fetchSaturationCorrectionValues(values.string()));
  m_a->setSaturationCorrectionEnabled();

  std::vector<std::uint8_t> image(4 * 64, 100);
  struct_HEADER header{};
  // Distinct values in every field show that each one is copied; sixteen distinct nibbles would
  // expose a byte swap, and the negative md_location checks that the sign survives.
  header.enabled_fields = 0x0123456789abcdefULL;
  header.point_cloud_index = 77;
  header.md_location = -5;
  sendRaw("px-a", image, 256, header);

  ASSERT_EQ(m_raw.size(), 1u);
  const auto& got = m_raw[0];
  EXPECT_EQ(got.id, "px-a");
  EXPECT_EQ(got.data, image.data());  // a view on the library's bytes, not a copy
  EXPECT_EQ(got.height, 4u);
  EXPECT_EQ(got.width, 64u);
  EXPECT_EQ(got.sizeBytes, 256);
  EXPECT_EQ(got.header.enabledFields, 0x0123456789abcdefULL);
  EXPECT_EQ(got.header.pointCloudIndex, 77u);
  EXPECT_EQ(got.header.mdLocation, -5);
  // Because 64 is even, byte i sits in column i % 64, which has the same parity as i; for example,
  // byte 65 is column 1, corrected from 100 by 5 to 95, and byte 64 is column 0, which keeps 100.
  for (std::size_t i = 0; i < image.size(); ++i) ASSERT_EQ(image[i], i % 2 ? 95 : 100) << i;
}

// Three rounds of three bad sends make nine drops but only three lines, one per sensor and reason,
// until a good delivery re-arms them.
TEST_F(ProxyTest, UndeliverableImagesAreDroppedWithOneLinePerKind) {
  recordRaw();
  std::vector<std::uint8_t> image(4 * 64);
  const auto dropped = captureLines([&] {
    for (int i = 0; i < 3; ++i) {
      // Shaping needs exactly 4 x 64 = 256 bytes.
      sendRaw("px-a", image, 255);     // one byte short
      sendRaw("nobody", image, 256);   // no such handle
      sendRaw("px-b", image, 256);     // height unknown
    }
  });
  EXPECT_TRUE(m_raw.empty());
  EXPECT_EQ(dropped,
            (std::vector<std::string>{
                pyLine("Raw image dropped for sensor px-a: 255 bytes do not make 4 x 64 pixels"),
                pyLine("Raw image dropped: no sensor with ID nobody in the registry"),
                pyLine("Raw image dropped for sensor px-b: image width or height unknown")}));

  // A delivery that succeeds re-arms the lines of its sensor.
  const auto again = captureLines([&] {
    // This whole image is delivered and re-arms the drop lines of px-a, so the next 4-byte send
    // logs again, while px-b, which has delivered nothing, stays silent.
    sendRaw("px-a", image, 256);
    sendRaw("px-a", image, 4);
    sendRaw("px-b", image, 256);
  });
  EXPECT_EQ(m_raw.size(), 1u);
  EXPECT_EQ(again,
            (std::vector<std::string>{
                pyLine("Raw image dropped for sensor px-a: 4 bytes do not make 4 x 64 pixels")}));

  // A null size or image cannot be shaped either.
  _rawImageCallbackProxy("px-a", image.data(), nullptr, nullptr);
  // A null size pointer or a null image is dropped too; nothing is recorded, and no line is
  // checked here.
  std::int32_t size = 256;
  _rawImageCallbackProxy("px-a", nullptr, &size, nullptr);
  EXPECT_EQ(m_raw.size(), 1u);
}

// A control character in an ID cannot break a drop line or forge another
// one: the line shows the ID's text form, with the character escaped.
TEST_F(ProxyTest, DropLinesKeepIdsWithControlCharactersOnOneLine) {
  // A delivered image re-arms the unknown-ID line, whatever ran before.
  recordRaw();
  std::vector<std::uint8_t> whole(4 * 64);
  sendRaw("px-a", whole, 256);
  ASSERT_EQ(m_raw.size(), 1u);

  // Replaces the fleet, because SimTest::discover closes the library first; the new sensor also
  // fails its height register, so it cannot shape images even once connected.
  const auto sensors = discover(
      {{"sensors", {{{"id", "px-\n[pyZsdk] forged\r\t\x01\x7f"},
                     {"failRegisters", {{"image_height", 17}}}}}}});
  ASSERT_EQ(sensors.size(), 1u);
  ASSERT_TRUE(sensors[0]->setRawImageCallback(
      [](std::string_view, zsdk::ImageView, int, const zsdk::MeasurementDataHeader&) {}));
  std::vector<std::uint8_t> image(4);
  const auto lines = captureLines([&] {
    // The ID prints in escaped form: newline as \n, CR as \r, tab as \t, 0x01 as \x01, and 0x7f as
    // \x7F with uppercase hex. The whole drop stays one captured line, and no line begins with a
    // forged prefix.
    sendRaw("px-\n[pyZsdk] forged\r\t\x01\x7f", image, 4);
    // An unknown ID takes the registry line, escaped in the same way.
    sendRaw("nobody\n[pyZsdk] forged", image, 4);
  });
  EXPECT_EQ(lines,
            (std::vector<std::string>{
                pyLine("Raw image dropped for sensor px-\\n[pyZsdk] forged\\r\\t\\x01\\x7F: "
                       "image width or height unknown"),
                pyLine("Raw image dropped: no sensor with ID nobody\\n[pyZsdk] forged in the "
                       "registry")}));
}

TEST_F(ProxyTest, LineValuesReachUserAsTheSameValuesInFloat64) {
  std::vector<float> heights = {0.1f, -1.5f, 3.4e38f, 1e-40f, 123456.789f,
                                std::numeric_limits<float>::quiet_NaN()};
  std::vector<float> intensities = {255.0f, 0.3f, -0.0f, 7e-39f, 1.0f / 3.0f, 42.0f};
  std::vector<std::vector<double>> gotHeights, gotIntensities;
  std::vector<std::string> ids;
  int layer = -1, length = -1;
  double step = 0;
  ASSERT_TRUE(m_a->setLineCallback(3, [&](std::string_view id, int layerId,
                                          std::span<const double> h, std::span<const double> i,
                                          int lineLength, double xStep,
                                          const zsdk::MeasurementDataHeader&) {
    ids.emplace_back(id);
    gotHeights.emplace_back(h.begin(), h.end());
    gotIntensities.emplace_back(i.begin(), i.end());
    layer = layerId;
    length = lineLength;
    step = xStep;
  }));

  // Layer, length and step must pass through unchanged; 0.125 is exact in binary, so EXPECT_EQ on
  // the double is sound.
  _lineCallbackProxy("px-a", 3, heights.data(), intensities.data(), 6, 0.125, nullptr);
  ASSERT_EQ(gotHeights.size(), 1u);
  EXPECT_EQ(ids[0], "px-a");
  EXPECT_EQ(layer, 3);
  EXPECT_EQ(length, 6);
  EXPECT_EQ(step, 0.125);
  ASSERT_EQ(gotHeights[0].size(), 6u);
  ASSERT_EQ(gotIntensities[0].size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) {
    // NaN never equals itself, so only its class is checked here; the bit-exact check comes in the
    // next test. -0.0 among the intensities also passes ==, so its sign is not checked here.
    if (std::isnan(heights[i])) {
      EXPECT_TRUE(std::isnan(gotHeights[0][i]));
    } else {
      EXPECT_EQ(gotHeights[0][i], static_cast<double>(heights[i])) << i;
    }
    EXPECT_EQ(gotIntensities[0][i], static_cast<double>(intensities[i])) << i;
  }

  // A shorter line after a longer one: the sequences have the new length. An
  // ID that is not UTF-8 reaches the user in the registry's text form.
  _lineCallbackProxy("px-\xff", 0, heights.data(), intensities.data(), 2, 1.0, nullptr);
  // A second call made with length 2 must yield two-element sequences, even though 6 values were
  // written before.
  ASSERT_EQ(gotHeights.size(), 2u);
  EXPECT_EQ(gotHeights[1], (std::vector<double>{heights[0], heights[1]}));
  // The expected ID comes from the same text conversion the registry uses for bytes that are not
  // valid UTF-8.
  EXPECT_EQ(ids[1], zsdk::decodeIdText("px-\xff"));
}

// Lengths around the proxy's vector steps, each value to the bit, and nothing
// written past the line's own length shows up in a shorter one.
TEST_F(ProxyTest, LinesOfEveryLengthAroundTheVectorStepConvertExactly) {
  std::vector<std::vector<double>> gotHeights, gotIntensities;
  ASSERT_TRUE(m_a->setLineCallback(0, [&](std::string_view, int, std::span<const double> h,
                                          std::span<const double> i, int,
                                          double, const zsdk::MeasurementDataHeader&) {
    gotHeights.emplace_back(h.begin(), h.end());
    gotIntensities.emplace_back(i.begin(), i.end());
  }));
  // 2051 comes first, so every later, shorter line would show stale values if a longer buffer were
  // reused; the other lengths bracket 8 and 16, and 0 checks an empty line.
  const std::size_t lengths[] = {2051, 1, 2, 3, 7, 8, 9, 15, 16, 17, 0, 2048};
  for (const std::size_t length : lengths) {
    SCOPED_TRACE(length);
    std::vector<float> heights(length), intensities(length);
    for (std::size_t i = 0; i < length; ++i) {
      heights[i] = edgeValue(i);
      // The offset of 5 and the factor of 1 to 3 make heights and intensities differ at each
      // index; for i = 0 the height is 0.1f and the intensity is 1e-40f. A product may overflow to
      // infinity, and it is still compared with the same float.
      intensities[i] = edgeValue(i + 5) * static_cast<float>(i % 3 + 1);
    }
    // Cleared for each length, so element 0 is this length's line.
    gotHeights.clear();
    gotIntensities.clear();
    _lineCallbackProxy("px-a", 0, heights.data(), intensities.data(),
                       static_cast<std::int32_t>(length), 1.0, nullptr);
    ASSERT_EQ(gotHeights.size(), 1u);
    ASSERT_EQ(gotHeights[0].size(), length);
    ASSERT_EQ(gotIntensities[0].size(), length);
    for (std::size_t i = 0; i < length; ++i) {
      ASSERT_TRUE(sameAsWidened(gotHeights[0][i], heights[i])) << "height " << i;
      ASSERT_TRUE(sameAsWidened(gotIntensities[0][i], intensities[i])) << "intensity " << i;
    }
  }
}

TEST_F(ProxyTest, ProfilePointsAreCopiedIncludingAnEmptyProfile) {
  std::vector<std::vector<zsdk::Point>> got;
  std::vector<int> counts;
  ASSERT_TRUE(m_a->setProfileCallback([&](std::string_view, std::span<const zsdk::Point> points,
                                          int count, const zsdk::MeasurementDataHeader&) {
    got.emplace_back(points.begin(), points.end());
    counts.push_back(count);
  }));

  // Every field its own value, edge values in each, phases to the int32 limits;
  // a long profile, an empty one, then a short one after the long.
  const auto profile = [](std::size_t n, std::size_t shift) {
    std::vector<struct_POINT> points(n);
    for (std::size_t i = 0; i < n; ++i) {
      const std::int32_t phases[] = {0, 1, -9, std::numeric_limits<std::int32_t>::min(),
                                     std::numeric_limits<std::int32_t>::max()};
      points[i] = {edgeValue(i + shift), edgeValue(i + shift + 3), edgeValue(i + shift + 7),
                   phases[(i + shift) % std::size(phases)]};
    }
    return points;
  };
  // A long profile, then an empty one, then a short one, to catch leftovers from a longer profile.
  std::vector<std::vector<struct_POINT>> sent = {profile(2051, 0), {}, profile(3, 1)};
  for (auto& points : sent) {
    // The count goes by pointer, as the library sends it; an empty profile comes with a null point
    // array.
    auto count = static_cast<std::int32_t>(points.size());
    // An empty profile may come without any points at all.
    _profileCallbackProxy("px-a", points.empty() ? nullptr : points.data(), &count, nullptr);
  }

  ASSERT_EQ(got.size(), sent.size());
  for (std::size_t p = 0; p < sent.size(); ++p) {
    SCOPED_TRACE("profile " + std::to_string(p));
    // The count the user sees must equal the number of points sent, including 0.
    EXPECT_EQ(counts[p], static_cast<int>(sent[p].size()));
    ASSERT_EQ(got[p].size(), sent[p].size());
    for (std::size_t i = 0; i < sent[p].size(); ++i) {
      ASSERT_TRUE(sameAsWidened(got[p][i].x, sent[p][i].x)) << "x of point " << i;
      ASSERT_TRUE(sameAsWidened(got[p][i].y, sent[p][i].y)) << "y of point " << i;
      ASSERT_TRUE(sameAsWidened(got[p][i].intensity, sent[p][i].intensity)) << "intensity " << i;
      ASSERT_EQ(got[p][i].interleavePhase, sent[p][i].interleave_phase) << "point " << i;
    }
  }
}

TEST_F(ProxyTest, CallbackExceptionsEndOneDeliveryAndLogOncePerRun) {
  bool fail = true;
  int calls = 0;
  const auto maybeThrow = [&] {
    ++calls;
    // The same throwing body serves all three callbacks, so each proxy's catch can be seen on its
    // own.
    if (fail) throw std::runtime_error("boom");
  };
  ASSERT_TRUE(m_a->setRawImageCallback(
      [&](std::string_view, zsdk::ImageView, int, const zsdk::MeasurementDataHeader&) { maybeThrow(); }));
  ASSERT_TRUE(m_a->setLineCallback(0, [&](std::string_view, int, std::span<const double>,
                                          std::span<const double>, int, double,
                                          const zsdk::MeasurementDataHeader&) { maybeThrow(); }));
  ASSERT_TRUE(m_a->setProfileCallback(
      [&](std::string_view, std::span<const zsdk::Point>, int, const zsdk::MeasurementDataHeader&) {
        maybeThrow();
      }));

  std::vector<std::uint8_t> image(256);
  float values[1] = {1};
  // The profile delivery sends zero points with no array, the empty case from the test above.
  std::int32_t zero = 0;
  const auto deliverAll = [&] {
    sendRaw("px-a", image, 256);
    _lineCallbackProxy("px-a", 0, values, values, 1, 1.0, nullptr);
    _profileCallbackProxy("px-a", nullptr, &zero, nullptr);
  };
  const std::vector<std::string> failureLines = {pyLine("Raw image delivery failed: boom"),
                                                 pyLine("Line delivery failed: boom"),
                                                 pyLine("Profile delivery failed: boom")};

  // Two rounds make six throwing calls, yet only three lines: each proxy logs once for a run of
  // consecutive failures.
  EXPECT_EQ(captureLines([&] { deliverAll(); deliverAll(); }), failureLines);
  EXPECT_EQ(calls, 6);
  fail = false;
  // A successful round ends each run of failures and logs nothing.
  EXPECT_TRUE(captureLines(deliverAll).empty());
  fail = true;
  // After that success, the next failure of each kind is logged again.
  EXPECT_EQ(captureLines(deliverAll), failureLines);
}

}  // namespace
}  // namespace zsdk_meas_test
