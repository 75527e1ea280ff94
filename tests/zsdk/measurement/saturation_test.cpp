// Saturation correction: reading the value file and correcting images in place.
#include <gmock/gmock.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

#include "measurement_test_support.h"
#include "saturation_kernels.h"

namespace zsdk_meas_test {
namespace {

using ::testing::HasSubstr;
using zsdk::ImageView;
using zsdk::Sensor;

TEST(SaturationGainIndex, TruncatesTowardZeroAndMapsBack) {
  const struct {
    double gain;
    int index;
  } cases[] = {{2.0, 0}, {2.5, 0}, {2.9, 0}, {3.0, 1},  {7.99, 5}, {8.0, 6},
               {8.9, 6}, {9.0, 7}, {1.5, 0}, {1.0, -1}, {0.0, -2}};
  for (const auto& c : cases) EXPECT_EQ(Sensor::gainToIndex(c.gain), c.index) << c.gain;
  EXPECT_LT(Sensor::gainToIndex(std::numeric_limits<double>::quiet_NaN()), 0);
  EXPECT_GT(Sensor::gainToIndex(1e300), 6);
  EXPECT_DOUBLE_EQ(Sensor::gainIndexToGain(0), 2.0);
  EXPECT_DOUBLE_EQ(Sensor::gainIndexToGain(6), 8.0);
}

#if defined(__x86_64__)
// The upper halves of the vector registers in use (YMM, and ZMM of registers
// 0-15), as XGETBV with ECX = 1 reports them; nothing where it cannot.
std::optional<std::uint64_t> upperHalvesInUse() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (!__get_cpuid(1, &a, &b, &c, &d) || (c & bit_OSXSAVE) == 0) return std::nullopt;
  if (!__get_cpuid_count(0xD, 1, &a, &b, &c, &d) || (a & (1u << 2)) == 0) return std::nullopt;
  std::uint32_t low = 0, high = 0;
  asm volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(1));
  return ((std::uint64_t{high} << 32) | low) & ((1u << 2) | (1u << 6));
}

// After an AVX kernel the upper halves are clean again: left in use, they
// make every legacy SSE instruction after the kernel (the user's callback,
// the other proxies on the delivery thread) several times slower.
TEST(SaturationKernels, AvxKernelsLeaveTheUpperHalvesClean) {
  const std::array<std::uint8_t, 2048> lower{}, raise{};
  for (const auto& k : zsdk::detail::correctionKernels()) {
    const std::string name = k.name;
    if (name != "avx2" && name != "avx512bw") continue;
    // Whole vectors; an overlapping last vector; scalar code only.
    for (const std::size_t width : {2048u, 2047u, 5u}) {
      std::vector<std::uint8_t> pixels(9 * width, 7);
      k.kernel({pixels.data(), 9, width, width}, lower.data(), raise.data());
      const auto inUse = upperHalvesInUse();
      if (!inUse) GTEST_SKIP() << "the processor does not report the registers in use";
      EXPECT_EQ(*inUse, 0u) << name << ", width " << width;
    }
  }
}
#endif

// The vector kernels walk four bands of rows side by side. With 2048-byte
// rows an even band height puts all four band starts at one offset modulo
// 4 KiB, in the same first-level cache sets (two to three times slower): an
// odd one alternates them. Where no height below height / 4 spreads them
// better, or they are spread already, the bands stay as tall as they can.
TEST(SaturationKernels, BandStartsSpreadOverA4KiBPage) {
  const struct {
    std::size_t height, stride, rows;
  } cases[] = {{1400, 2048, 349}, {5600, 2048, 1399}, {1403, 2048, 349}, {9, 2048, 1},
               {4, 2048, 1},      {3, 2048, 0},       {1400, 2100, 350}, {1400, 4096, 350}};
  for (const auto& c : cases) {
    EXPECT_EQ(zsdk::detail::bandRows(c.height, c.stride, 4), c.rows)
        << c.height << " rows of " << c.stride << " bytes";
  }
}

// Stand-ins for kernels: the choice hands them out and never calls them.
void kernelA(zsdk::detail::CorrectionRows, const std::uint8_t*, const std::uint8_t*) noexcept {}
void kernelB(zsdk::detail::CorrectionRows, const std::uint8_t*, const std::uint8_t*) noexcept {}
void kernelC(zsdk::detail::CorrectionRows, const std::uint8_t*, const std::uint8_t*) noexcept {}
const zsdk::detail::NamedCorrectionKernel kCandidates[] = {
    {"a", &kernelA}, {"b", &kernelB}, {"c", &kernelC}};

// The timed images go to the candidates in turn, kRounds each; the least
// time per pixel on any one image decides, so that B wins on larger images
// and in spite of one disturbed round. Images too small to time, and every
// image after the choice, are not timed.
TEST(SaturationKernelChoice, TimesEachCandidateInTurnThenKeepsTheFastestPerPixel) {
  using zsdk::detail::KernelChoice;
  KernelChoice choice(kCandidates, std::size(kCandidates));
  constexpr std::size_t kTimed = KernelChoice::kTimedPixels;
  const std::uint64_t nsPerPixel[] = {4, 3, 5};

  std::vector<int> order, expected;
  for (unsigned i = 0; i < KernelChoice::kRounds * std::size(kCandidates); ++i) {
    EXPECT_EQ(choice.chosen(), nullptr);
    const auto small = choice.next(kTimed - 1);
    EXPECT_EQ(small.timed, -1);
    EXPECT_EQ(small.kernel, &kernelA);

    const std::size_t pixels = kTimed * (1 + i % 2);
    const auto turn = choice.next(pixels);
    ASSERT_GE(turn.timed, 0);
    EXPECT_EQ(turn.kernel, kCandidates[turn.timed].kernel);
    order.push_back(turn.timed);
    expected.push_back(static_cast<int>(i % std::size(kCandidates)));
    const bool disturbed = turn.timed == 1 && i < std::size(kCandidates);
    choice.record(turn.timed, nsPerPixel[turn.timed] * pixels * (disturbed ? 10 : 1), pixels);
  }
  EXPECT_EQ(order, expected);
  EXPECT_STREQ(choice.chosen(), "b");
  for (const std::size_t pixels : {std::size_t{1}, kTimed, 100 * kTimed}) {
    const auto turn = choice.next(pixels);
    EXPECT_EQ(turn.kernel, &kernelB);
    EXPECT_EQ(turn.timed, -1);
  }
}

TEST(SaturationKernelChoice, ALoneCandidateIsChosenAtOnce) {
  zsdk::detail::KernelChoice choice(kCandidates + 2, 1);
  EXPECT_STREQ(choice.chosen(), "c");
  const auto turn = choice.next(zsdk::detail::KernelChoice::kTimedPixels);
  EXPECT_EQ(turn.kernel, &kernelC);
  EXPECT_EQ(turn.timed, -1);
}

// Images from several delivery threads at once: every timed turn is recorded
// once, and the choice is made once, for the fastest.
TEST(SaturationKernelChoice, ChoosesOnceUnderConcurrentImages) {
  using zsdk::detail::KernelChoice;
  KernelChoice choice(kCandidates, std::size(kCandidates));
  const std::uint64_t nsPerPixel[] = {5, 4, 2};
  std::atomic<int> timed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        const auto turn = choice.next(KernelChoice::kTimedPixels);
        if (turn.timed < 0) continue;
        timed.fetch_add(1);
        choice.record(turn.timed, nsPerPixel[turn.timed] * KernelChoice::kTimedPixels,
                      KernelChoice::kTimedPixels);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(timed.load(), static_cast<int>(KernelChoice::kRounds * std::size(kCandidates)));
  EXPECT_STREQ(choice.chosen(), "c");
}

class SaturationTest : public SimTest {
 public:
  void SetUp() override {
    SimTest::SetUp();
    m_sensor = discoverOne({{"id", "sat-a"}});
    ASSERT_TRUE(m_sensor);
  }

  std::string writeValues(const nlohmann::json& lists, std::string_view name = "values.json") {
    const auto path = file(name);
    writeFile(path, lists.dump());
    return path.string();
  }
  bool fetch(const std::function<double(int, int)>& entry) {
    return m_sensor->fetchSaturationCorrectionValues(writeValues(saturationLists(entry)));
  }

  zsdk::SensorPtr m_sensor;
};

// Every kernel this processor can run, on the tables a value file gives,
// against a plain scalar reference: pixel - entry (rounded, halves away from
// zero), clamped to 0..255. Random images on shapes that leave rows below
// the four bands (some bands shortened so that their starts spread) and rest
// columns (vectors of 16, 32, 64, two at a time), some too narrow
// for an aligned vector between a row's first and last ones, some wider than
// the 2048 corrected columns; each at start addresses off every vector
// boundary, so that the kernels' unaligned first and last vectors of a row
// overlap their aligned ones by every amount. Random entries after a run of
// edge values: 0, 255, negative, beyond 255 and halves.
TEST_F(SaturationTest, EveryKernelMatchesAScalarReference) {
  const double edges[] = {0,   255,  -255,   -1,    1,      256,   -256, 300,  -300,
                          0.5, -0.5, 254.5, -254.5, 1e9, -1e9, 2.4999, -7.5, 128};
  std::mt19937 random(2024);
  std::vector<double> entries(2048);
  for (std::size_t c = 0; c < entries.size(); ++c) {
    // Quarter steps: halves come up often.
    entries[c] = c < std::size(edges) ? edges[c]
                                      : std::uniform_int_distribution<int>(-1200, 1200)(random) / 4.0;
  }
  ASSERT_TRUE(fetch([&](int, int c) { return c < 2048 ? entries[static_cast<std::size_t>(c)] : 0.0; }));
  const auto table = m_sensor->saturationValues();
  ASSERT_TRUE(table);
  const auto reference = [&](int pixel, std::size_t c) {
    return static_cast<int>(std::clamp(pixel - std::round(entries[c]), 0.0, 255.0));
  };

  const struct {
    std::size_t height, width;
  } shapes[] = {{1, 2048},  {9, 2048},  {7, 2100}, {9, 100}, {5, 63},  {3, 1},    {6, 2047},
                {13, 2112}, {17, 4096}, {10, 64},  {3, 96},  {2, 128}, {11, 192}, {35, 2048}};
  const std::size_t offsets[] = {0, 1, 16, 33, 48, 63};
  const auto kernels = zsdk::detail::correctionKernels();
  ASSERT_FALSE(kernels.empty());
  EXPECT_STREQ(kernels.back().name, "scalar");
  for (const auto& k : kernels) {
    for (const auto& shape : shapes) {
      for (const std::size_t offset : offsets) {
        SCOPED_TRACE(std::string(k.name) + " " + std::to_string(shape.height) + "x" +
                     std::to_string(shape.width) + " at offset " + std::to_string(offset));
        const std::size_t n = shape.height * shape.width;
        std::vector<std::uint8_t> before(offset + n);
        for (auto& p : before) p = static_cast<std::uint8_t>(random());
        before[offset] = 0;
        before.back() = 255;
        // Exact size for AddressSanitizer; the bytes before the image stay as they were.
        auto buffer = std::make_unique<std::uint8_t[]>(offset + n);
        std::copy(before.begin(), before.end(), buffer.get());
        std::uint8_t* pixels = buffer.get() + offset;
        const std::size_t columns = std::min<std::size_t>(shape.width, 2048);
        k.kernel({pixels, shape.height, shape.width, columns}, table->lower[0].data(),
                 table->raise[0].data());
        ASSERT_TRUE(std::equal(buffer.get(), pixels, before.begin()));
        for (std::size_t i = 0; i < n; ++i) {
          const std::size_t c = i % shape.width;
          const int original = before[offset + i];
          const int expected = c < columns ? reference(original, c) : original;
          ASSERT_EQ(pixels[i], expected) << "pixel " << i << " entry " << entries[c % 2048];
        }
      }
    }
  }

  // The correction itself, on images large enough for it to time each
  // kernel on them before it keeps one, and on one after that.
  m_sensor->setSaturationCorrectionEnabled();
  constexpr std::size_t kRows = 128;
  static_assert(kRows * 2048 >= zsdk::detail::KernelChoice::kTimedPixels);
  const std::size_t images = zsdk::detail::KernelChoice::kRounds * kernels.size() + 1;
  std::vector<std::uint8_t> image(kRows * 2048);
  for (std::size_t n = 0; n < images; ++n) {
    for (auto& p : image) p = static_cast<std::uint8_t>(random());
    const auto before = image;
    m_sensor->applySaturationCorrection(ImageView(image.data(), kRows, 2048));
    for (std::size_t i = 0; i < image.size(); ++i) {
      ASSERT_EQ(image[i], reference(before[i], i % 2048)) << "image " << n << " pixel " << i;
    }
  }
  EXPECT_NE(zsdk::detail::chosenCorrectionKernel(), nullptr);
}

TEST_F(SaturationTest, GainSelectsItsList) {
  // List g lowers every pixel by 10 * (g + 1): the result names the list used.
  ASSERT_TRUE(fetch([](int g, int) { return 10.0 * (g + 1); }));
  m_sensor->setSaturationCorrectionEnabled();
  const struct {
    double gain;
    int list;  // 1-based, as in the file
  } cases[] = {{2.0, 1}, {2.9, 1}, {3.0, 2}, {8.0, 7}};
  for (const auto& c : cases) {
    ASSERT_TRUE(m_sensor->setFloatParameter("gain", c.gain));
    std::vector<std::uint8_t> pixels(4 * 2048, 200);
    m_sensor->applySaturationCorrection(ImageView(pixels.data(), 4, 2048));
    const auto expected = static_cast<std::uint8_t>(200 - 10 * c.list);
    EXPECT_EQ(std::count(pixels.begin(), pixels.end(), expected), 4 * 2048) << "gain " << c.gain;
  }
}

TEST_F(SaturationTest, AppliesColumns0To2047Only) {
  // Entries 2048..2111 are large: applied anywhere, they would show.
  ASSERT_TRUE(fetch([](int, int c) { return c < 2048 ? c % 50 : 200.0; }));
  m_sensor->setSaturationCorrectionEnabled();
  const std::size_t height = 3, width = 2200;
  std::vector<std::uint8_t> pixels(height * width);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(100 + i % 100);
  const auto original = pixels;

  const ImageView result = m_sensor->applySaturationCorrection(ImageView(pixels.data(), height, width));
  EXPECT_EQ(result.data(), pixels.data());
  EXPECT_EQ(result.height(), height);
  EXPECT_EQ(result.width(), width);
  for (std::size_t r = 0; r < height; ++r) {
    for (std::size_t c = 0; c < width; ++c) {
      const int before = original[r * width + c];
      const int expected = c < 2048 ? before - static_cast<int>(c % 50) : before;
      ASSERT_EQ(pixels[r * width + c], expected) << "row " << r << " column " << c;
    }
  }
}

TEST_F(SaturationTest, ClampsRoundsAndRaises) {
  const struct {
    int pixel;
    double entry;
    int expected;
  } cases[] = {
      {100, 0, 100},   {100, 30, 70},   {20, 30, 0},        {100, 300, 0},    {255, 256, 0},
      {255, 1e9, 0},   {100, -20, 120}, {250, -20, 255},    {0, -300, 255},   {0, -1e9, 255},
      {100, 10.4, 90}, {100, 10.5, 89}, {100, -10.5, 111},  {100, 2.6, 97},   {7, 7.49, 0},
  };
  constexpr std::size_t n = std::size(cases);
  // Column i holds case i; the second row repeats the first.
  ASSERT_TRUE(fetch([&](int, int c) { return c < static_cast<int>(n) ? cases[c].entry : 0.0; }));
  m_sensor->setSaturationCorrectionEnabled();
  std::vector<std::uint8_t> pixels(2 * 2048, 42);
  for (std::size_t i = 0; i < n; ++i) {
    pixels[i] = pixels[2048 + i] = static_cast<std::uint8_t>(cases[i].pixel);
  }
  m_sensor->applySaturationCorrection(ImageView(pixels.data(), 2, 2048));
  for (std::size_t i = 0; i < n; ++i) {
    EXPECT_EQ(pixels[i], cases[i].expected) << cases[i].pixel << " - " << cases[i].entry;
    EXPECT_EQ(pixels[2048 + i], cases[i].expected);
  }
  EXPECT_EQ(pixels[n], 42);  // entry 0: unchanged
}

TEST_F(SaturationTest, OffLeavesImageUntouchedWithOrWithoutTable) {
  std::vector<std::uint8_t> pixels(2 * 2048, 77);
  const auto lines = captureLines([&] {
    m_sensor->applySaturationCorrection(ImageView(pixels.data(), 2, 2048));
    ASSERT_TRUE(fetch([](int, int) { return 50.0; }));
    m_sensor->applySaturationCorrection(ImageView(pixels.data(), 2, 2048));
  });
  EXPECT_FALSE(m_sensor->isSaturationCorrectionEnabled());
  EXPECT_EQ(std::count(pixels.begin(), pixels.end(), 77), 2 * 2048);
  EXPECT_TRUE(lines.empty());
}

TEST_F(SaturationTest, NarrowImageCorrectsTheColumnsItHas) {
  ASSERT_TRUE(fetch([](int, int c) { return c; }));
  m_sensor->setSaturationCorrectionEnabled();
  // Exactly sized on the heap: a read or write past it trips AddressSanitizer.
  const std::size_t height = 5, width = 100;
  auto pixels = std::make_unique<std::uint8_t[]>(height * width);
  std::fill_n(pixels.get(), height * width, std::uint8_t{150});
  m_sensor->applySaturationCorrection(ImageView(pixels.get(), height, width));
  for (std::size_t r = 0; r < height; ++r) {
    for (std::size_t c = 0; c < width; ++c) ASSERT_EQ(pixels[r * width + c], 150 - c);
  }
  // Nothing to correct: no access at all.
  m_sensor->applySaturationCorrection(ImageView(nullptr, 0, 0));
  m_sensor->applySaturationCorrection(ImageView(pixels.get(), 0, width));
}

struct SkipCase {
  const char* name;
  std::function<void(SaturationTest&, Sensor&)> setup;
  const char* line;
};

TEST_F(SaturationTest, SkipsUntouchedWithOneLinePerRun) {
  const auto loadTable = [](SaturationTest& t, Sensor&) { ASSERT_TRUE(t.fetch([](int, int) { return 9.0; })); };
  const SkipCase cases[] = {
      {"no table", [](SaturationTest&, Sensor&) {},
       "Saturation correction skipped: no correction values loaded"},
      {"gain 9.5",
       [&](SaturationTest& t, Sensor& s) {
         loadTable(t, s);
         ASSERT_TRUE(s.setFloatParameter("gain", 9.5));
       },
       "Saturation correction skipped: no correction values for gain 9.5"},
      {"gain 1.0",
       [&](SaturationTest& t, Sensor& s) {
         loadTable(t, s);
         ASSERT_TRUE(s.setFloatParameter("gain", 1.0));
       },
       "Saturation correction skipped: no correction values for gain 1.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh handle each time, so the earlier case's table does not count.
    m_sensor = discoverOne({{"id", "sat-a"}});
    c.setup(*this, *m_sensor);
    m_sensor->setSaturationCorrectionEnabled();
    std::vector<std::uint8_t> pixels(2 * 2048, 33);
    const auto lines = captureLines([&] {
      for (int image = 0; image < 3; ++image) {
        m_sensor->applySaturationCorrection(ImageView(pixels.data(), 2, 2048));
      }
    });
    EXPECT_EQ(std::count(pixels.begin(), pixels.end(), 33), 2 * 2048);
    EXPECT_EQ(lines, std::vector<std::string>{pyLine(c.line)});
  }

  // Once an image was corrected again, the next skip is reported again.
  ASSERT_TRUE(m_sensor->setFloatParameter("gain", 2.0));
  std::vector<std::uint8_t> pixels(2048, 33);
  const auto lines = captureLines([&] {
    m_sensor->applySaturationCorrection(ImageView(pixels.data(), 1, 2048));
    ASSERT_TRUE(m_sensor->setFloatParameter("gain", 9.5));
    m_sensor->applySaturationCorrection(ImageView(pixels.data(), 1, 2048));
  });
  EXPECT_EQ(pixels[0], 33 - 9);
  EXPECT_EQ(lines, std::vector<std::string>{
                       pyLine("Saturation correction skipped: no correction values for gain 9.5")});
}

TEST_F(SaturationTest, GainWithoutValueSkips) {
  m_sensor = discoverOne({{"id", "sat-b"}, {"failRegisters", {{"gain", 17}}}});
  ASSERT_FALSE(m_sensor->gain().has_value());
  ASSERT_TRUE(fetch([](int, int) { return 9.0; }));
  m_sensor->setSaturationCorrectionEnabled();
  std::vector<std::uint8_t> pixels(2048, 33);
  const auto lines = captureLines(
      [&] { m_sensor->applySaturationCorrection(ImageView(pixels.data(), 1, 2048)); });
  EXPECT_EQ(pixels[0], 33);
  EXPECT_EQ(lines, std::vector<std::string>{
                       pyLine("Saturation correction skipped: the sensor's gain is unknown")});
}

TEST_F(SaturationTest, FetchKeepsEntriesAsWritten) {
  ASSERT_TRUE(fetch([](int g, int c) { return c == 5 ? 10.5 : g * 1000 + c; }));
  const auto table = m_sensor->saturationValues();
  ASSERT_TRUE(table);
  for (const auto& list : table->values) ASSERT_EQ(list.size(), 2112u);
  EXPECT_EQ(table->values[2][5], 10.5);
  EXPECT_EQ(table->values[6][2111], 6000 + 2111);
  EXPECT_EQ(table->values[0][2048], 2048);
  // The lists the kernels read start on cache lines (the table is over-aligned).
  for (std::size_t i = 0; i < table->lower.size(); ++i) {
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(table->lower[i].data()) % 64, 0u) << i;
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(table->raise[i].data()) % 64, 0u) << i;
  }
}

// Each successful fetch replaces the table, also from the same path with new
// content, and the next image is corrected with the new values.
TEST_F(SaturationTest, LaterFetchReplacesTheTable) {
  const struct {
    const char* file;
    std::function<double(int, int)> entry;
  } cases[] = {
      {"a.json", [](int, int) { return 10.0; }},
      {"b.json", [](int, int c) { return c % 20; }},
      {"a.json", [](int, int) { return -5.0; }},  // raises every pixel
  };
  m_sensor->setSaturationCorrectionEnabled();
  std::shared_ptr<const zsdk::SaturationTable> previous;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    ASSERT_TRUE(
        m_sensor->fetchSaturationCorrectionValues(writeValues(saturationLists(c.entry), c.file)));
    const auto table = m_sensor->saturationValues();
    ASSERT_TRUE(table);
    EXPECT_NE(table, previous);
    EXPECT_EQ(table->values[0][7], c.entry(0, 7));
    previous = table;

    std::vector<std::uint8_t> pixels(2 * 2048, 100);
    m_sensor->applySaturationCorrection(ImageView(pixels.data(), 2, 2048));
    for (std::size_t i = 0; i < pixels.size(); ++i) {
      ASSERT_EQ(pixels[i], 100 - c.entry(0, static_cast<int>(i % 2048))) << "pixel " << i;
    }
  }
}

TEST_F(SaturationTest, FetchRejectsWrongSizesAndKeepsThePreviousTable) {
  ASSERT_TRUE(fetch([](int, int) { return 1.0; }));
  const auto previous = m_sensor->saturationValues();

  auto shortLists = saturationLists([](int, int) { return 0.0; });
  shortLists[2].erase(shortLists[2].size() - 1);      // third list: 2111 entries
  shortLists[4] = nlohmann::json::array({1, 2, 3});   // fifth too, but not reported
  auto longFirst = saturationLists([](int, int) { return 0.0; });
  longFirst[0].push_back(1);
  const struct {
    const char* name;
    nlohmann::json content;
    const char* line;
  } cases[] = {
      {"six lists", saturationLists([](int, int) { return 0.0; }, 6),
       "Saturation correction value file contains values for 6 gain levels, should have 7 (gains "
       "2-8)"},
      {"eight lists", saturationLists([](int, int) { return 0.0; }, 8),
       "Saturation correction value file contains values for 8 gain levels, should have 7 (gains "
       "2-8)"},
      {"not an array", nlohmann::json{{"gain", 1}},
       "Saturation correction value file contains values for 0 gain levels, should have 7 (gains "
       "2-8)"},
      {"third list short", shortLists,
       "Saturation correction value list has not correct size for gain 4.0. Size=2111."},
      {"first list long", longFirst,
       "Saturation correction value list has not correct size for gain 2.0. Size=2113."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool fetched = true;
    const auto lines = captureLines(
        [&] { fetched = m_sensor->fetchSaturationCorrectionValues(writeValues(c.content)); });
    EXPECT_FALSE(fetched);
    EXPECT_EQ(lines, std::vector<std::string>{pyLine(c.line)});
    EXPECT_EQ(m_sensor->saturationValues(), previous);
  }

  auto notNumbers = saturationLists([](int, int) { return 0.0; });
  notNumbers[1][7] = "x";
  EXPECT_FALSE(m_sensor->fetchSaturationCorrectionValues(writeValues(notNumbers)));
  EXPECT_EQ(m_sensor->saturationValues(), previous);
}

// A line break in the file name cannot end the line early or forge a line.
TEST_F(SaturationTest, MissingFileNameWithControlCharactersStaysOnOneLine) {
  const auto dir = m_dir.string();
  const auto missing = dir + "/no\n[pyZsdk] forged\r\t\x01.json";
  bool fetched = true;
  const auto lines =
      captureLines([&] { fetched = m_sensor->fetchSaturationCorrectionValues(missing); });
  EXPECT_FALSE(fetched);
  EXPECT_EQ(lines, std::vector<std::string>{pyLine("Saturation correction value file " + dir +
                                                   "/no\\n[pyZsdk] forged\\r\\t\\x01.json "
                                                   "doesn't exist")});
}

TEST_F(SaturationTest, MissingFileLogsUnreadableFileThrows) {
  const auto missing = file("nothing-here.json").string();
  bool fetched = true;
  const auto lines =
      captureLines([&] { fetched = m_sensor->fetchSaturationCorrectionValues(missing); });
  EXPECT_FALSE(fetched);
  EXPECT_EQ(lines, std::vector<std::string>{
                       pyLine("Saturation correction value file " + missing + " doesn't exist")});

  ASSERT_TRUE(fetch([](int, int) { return 1.0; }));
  const auto previous = m_sensor->saturationValues();
  const auto notJson = file("broken.json");
  writeFile(notJson, "[[1, 2, 3], oops");
  // A whole value file cut off in the middle of a list, as an interrupted copy leaves it.
  const auto truncated = file("truncated.json");
  const std::string whole = saturationLists([](int, int c) { return c; }).dump();
  writeFile(truncated, whole.substr(0, whole.size() / 2));
  const auto folder = file("a-folder");
  std::filesystem::create_directories(folder);
  // A FIFO would block a plain read until some writer came; a device or a
  // huge file would be read until memory ran out.
  const auto fifo = file("a-fifo.json");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto empty = file("empty.json");
  writeFile(empty, "");
  const auto huge = file("huge.json");
  writeFile(huge, "[");
  std::filesystem::resize_file(huge, zsdk::kSaturationFileMaxBytes + 1);  // sparse

  const struct {
    std::string path;
    std::string says;
  } refused[] = {
      {notJson.string(), "is not valid JSON"},
      {truncated.string(), "is not valid JSON"},
      {folder.string(), "is a folder"},
      {fifo.string(), "is not a regular file"},
      {"/dev/zero", "is not a regular file"},
      {empty.string(), "is empty"},
      {huge.string(), "is larger than 8 MiB"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.path);
    std::string message;
    const auto thrownLines = captureLines([&] {
      try {
        m_sensor->fetchSaturationCorrectionValues(c.path);
      } catch (const zsdk::SaturationFileError& e) {
        message = e.what();
      }
    });
    EXPECT_THAT(message, HasSubstr("Saturation correction value file " + c.path + " " + c.says));
    EXPECT_TRUE(thrownLines.empty());
    EXPECT_EQ(m_sensor->saturationValues(), previous);
  }
}

}  // namespace
}  // namespace zsdk_meas_test
