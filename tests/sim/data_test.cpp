// Sensor data, calibration file, dynamic sensor control, ROI, pixel conversion.
#include "sim_fixture.h"

#include <gmock/gmock.h>

#include <sys/stat.h>

#include <functional>

namespace simtest {
namespace {

class SensorData : public SimTest {
protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(SimTest::SetUp());
    useScenario(R"({"sensors": [{"id": "s", "serial": "SN-77",
      "dscPoints": [
        {"mdLocation": 1, "roiHeight": 100, "roiYOffset": 10, "pulseWidthUsec": 2.5, "peakIntensityThreshold": 30},
        {"mdLocation": 2, "roiHeight": 200},
        {"mdLocation": 3}
      ]}]})");
    ASSERT_EQ(openOk().size(), 1u);
  }
  std::pair<std::string, int32_t> read() {
    const char* text = nullptr;
    int32_t length = -1;
    EXPECT_EQ(q.ReadCameraData("s", &text, &length), 0);
    return {text ? std::string(text) : "<null>", length};
  }
  std::vector<struct_DynSensorControlPoint> dsc(int32_t capacity) {
    std::vector<struct_DynSensorControlPoint> points(static_cast<size_t>(capacity));
    int32_t count = capacity;
    EXPECT_EQ(q.GetDynamicSensorCtrlParameters("s", &count, points.data()), 0);
    EXPECT_LE(count, capacity);
    points.resize(static_cast<size_t>(count));
    return points;
  }
  static std::vector<uint32_t> locations(const std::vector<struct_DynSensorControlPoint>& points) {
    std::vector<uint32_t> out;
    for (const auto& p : points) out.push_back(p.md_location);
    return out;
  }
};

using ::testing::ElementsAre;
using ::testing::Pair;

// WriteSensorData copies at most `length` characters and stops early at the end of the text.
// "hello world" with 5 stores "hello", and "abc" with 1000 stores 3 characters. A negative length
// or a null text gives 17 and leaves the stored data as it was.
TEST_F(SensorData, WriteStoresAtMostTheTextAndReadGivesItBack) {
  EXPECT_THAT(read(), Pair("", 0)) << "a new sensor holds no data";
  EXPECT_EQ(q.WriteSensorData("s", "hello world", 5), 0);
  EXPECT_THAT(read(), Pair("hello", 5));
  EXPECT_EQ(q.WriteSensorData("s", "abc", 1000), 0) << "a length past the text stops at its end";
  EXPECT_THAT(read(), Pair("abc", 3));
  EXPECT_EQ(q.WriteSensorData("s", "x", -1), 17);
  EXPECT_EQ(q.WriteSensorData("s", nullptr, 0), 17);
  EXPECT_THAT(read(), Pair("abc", 3)) << "refused writes change nothing";
  const char* text = nullptr;
  // A null length output is refused with 17 even though the text output is valid.
  EXPECT_EQ(q.ReadCameraData("s", &text, nullptr), 17);
}

// Data makes a round trip through files, then each kind of bad path is tried. A missing file, a
// named pipe, /dev/zero and a folder all get 100 at once. A regular file one byte past 1 MiB gets
// 17. None of these refusals touch the held data.
TEST_F(SensorData, FilesInAndOut) {
  const std::string in = std::string(SIM_TEST_DATA_DIR) + "/sensor-data.txt";
  ASSERT_EQ(q.WriteSensorDataFromFile("s", in.c_str()), 0);
  EXPECT_THAT(read(), Pair("line 1\nline 2\n", 14));
  const auto out = tempPath("out.txt");
  ASSERT_EQ(q.ReadSensorDataToFile("s", out.c_str()), 0);
  EXPECT_EQ(readFile(out), "line 1\nline 2\n");

  // Its parent folders do not exist, so every call that tries to create this file must fail.
  const auto unwritable = tempPath("no/such/folder/x.txt");
  EXPECT_EQ(q.WriteSensorDataFromFile("s", tempPath("missing.txt").c_str()), 100);
  // Only regular files: a named pipe would block the call, /dev/zero never ends.
  const auto fifo = tempPath("data.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(q.WriteSensorDataFromFile("s", fifo.c_str()), 100);
  EXPECT_EQ(q.WriteSensorDataFromFile("s", "/dev/zero"), 100);
  // tempPath("") names the temporary folder itself, so this reads a folder as data.
  EXPECT_EQ(q.WriteSensorDataFromFile("s", tempPath("").c_str()), 100) << "a folder";
  const auto large = writeFile("large.txt", "x");
  // This makes the file 1 MiB plus one byte, one more than the sensor holds; resize_file pads it
  // with zero bytes after the "x".
  std::filesystem::resize_file(large, (1u << 20) + 1);
  EXPECT_EQ(q.WriteSensorDataFromFile("s", large.c_str()), 17) << "more than the 1 MiB flash";
  EXPECT_THAT(read(), Pair("line 1\nline 2\n", 14)) << "refused reads keep the data";
  EXPECT_EQ(q.ReadSensorDataToFile("s", unwritable.c_str()), 100);
  EXPECT_EQ(q.FieldCalibrationSave("s", unwritable.c_str()), 100);
  // Written files too: a named pipe without a reader would block the call.
  EXPECT_EQ(q.ReadSensorDataToFile("s", fifo.c_str()), 100);
  EXPECT_EQ(q.FieldCalibrationSave("s", fifo.c_str()), 100);

  const auto calibration = tempPath("calib.txt");
  ASSERT_EQ(q.FieldCalibrationSave("s", calibration.c_str()), 0);
  const std::string saved = readFile(calibration);
  // Only the header line and the serial taken from the scenario are checked; the rest of the
  // calibration text is left free.
  EXPECT_THAT(saved, ::testing::StartsWith("QUARN-SIM-CALIBRATION\n"));
  EXPECT_THAT(saved, ::testing::HasSubstr("serial=SN-77\n"));
}

// A call that runs out of memory must not throw into its C caller: it fails
// with one line and leaves the sensor as it was, and the same call works again
// once there is room.
TEST_F(SensorData, OutOfMemoryFailsTheCallWithOneLine) {
#ifdef SIMTEST_SANITIZED
  GTEST_SKIP() << "a sanitizer's shadow memory does not fit under an address space limit";
#else
  // A megabyte, the most the sensor holds, cannot be had under the cap.
  const std::string held(std::size_t{1} << 20, 'x');
  // other differs from held, so the read check after the capped call shows that the failed write
  // left held in place.
  const std::string other(std::size_t{1} << 20, 'y');
  const auto file = writeFile("other.txt", other);
  // The sensor starts full with held, so replacing its data or handing it out needs about another
  // megabyte, which the cap does not leave.
  ASSERT_EQ(q.WriteSensorData("s", held.c_str(), static_cast<int>(held.size())), 0);
  const char* text = nullptr;
  int32_t length = 0;

  // Each case pairs the function name the message must carry with a call to that function. text
  // and length are shared outputs for the read case.
  const struct {
    const char* function;
    std::function<int()> call;
  } cases[] = {
      {"_WriteSensorData",
       [&] { return q.WriteSensorData("s", other.c_str(), static_cast<int>(other.size())); }},
      {"_WriteSensorDataFromFile", [&] { return q.WriteSensorDataFromFile("s", file.c_str()); }},
      {"_ReadCameraData", [&] { return q.ReadCameraData("s", &text, &length); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.function);
    // EXPECT_EXIT runs this in a child process and wants exit code 0 and standard error equal to
    // exactly one line naming the function. The first lambda expects the capped call to fail with
    // 100. The second lambda expects held to remain at 1 << 20 characters and the same call to
    // then return 0.
    EXPECT_EXIT(exitAfterRunningUnderMemoryCap(
                    0, [&] { return c.call() == 100; },
                    [&] { return read() == std::pair(held, int32_t{1} << 20) && c.call() == 0; }),
                ::testing::ExitedWithCode(0),
                "^quarn-sim: " + std::string(c.function) + ": out of memory\n$");
  }
#endif
}

// With room for 10 the sensor returns its three points with their members. Room for 2 returns the
// first two in order, and room for 0 returns none.
TEST_F(SensorData, DscReadsAtMostTheCountAndHeldPoints) {
  auto points = dsc(10);
  ASSERT_EQ(points.size(), 3u);
  EXPECT_EQ(points[0].roi_height, 100u);
  EXPECT_EQ(points[0].roi_y_offset, 10u);
  EXPECT_EQ(points[0].pulse_width_usec, 2.5f);
  EXPECT_EQ(points[0].peak_intensity_threshold, 30u);
  EXPECT_EQ(points[1].roi_height, 200u);
  EXPECT_EQ(points[1].roi_y_offset, 0u) << "unset members are 0";
  EXPECT_THAT(locations(dsc(2)), ElementsAre(1u, 2u));
  EXPECT_THAT(locations(dsc(0)), ElementsAre());

  int32_t count = -1;
  // A null points array is refused here, and so is a null count.
  EXPECT_EQ(q.GetDynamicSensorCtrlParameters("s", &count, nullptr), 17);
  EXPECT_EQ(q.GetDynamicSensorCtrlParameters("s", nullptr, nullptr), 17);
}

// Twelve points with locations 100 to 111 are written. Under the default capacity only the first
// ten are kept, so the last one held is 109.
TEST_F(SensorData, DscWriteKeepsUpToTheCapacity) {
  std::vector<struct_DynSensorControlPoint> points(12);
  for (uint32_t i = 0; i < points.size(); ++i) points[i].md_location = 100 + i;
  ASSERT_EQ(q.DynamicSensorCtrlParameters("s", 12, points.data()), 0);
  const auto held = dsc(20);
  ASSERT_EQ(held.size(), 10u) << "the default capacity is 10";
  EXPECT_EQ(held.back().md_location, 109u);

  // A new capacity applies to the points already held, with no new write: 4 keeps four of the ten.
  ASSERT_EQ(q.SetIntParameter("s", "dyn_sensor_ctrl_max_points", 4), 0);
  EXPECT_EQ(dsc(20).size(), 4u) << "a smaller capacity holds fewer";
  // A negative capacity is accepted as a register value and holds no points.
  ASSERT_EQ(q.SetIntParameter("s", "dyn_sensor_ctrl_max_points", -1), 0);
  EXPECT_TRUE(dsc(20).empty()) << "a negative capacity holds none";
  ASSERT_EQ(q.SetIntParameter("s", "dyn_sensor_ctrl_max_points", 10), 0);
  // With the capacity back at 10, writing zero points with a null array succeeds and empties the
  // list. A negative count, or a null array with a nonzero count, is refused.
  ASSERT_EQ(q.DynamicSensorCtrlParameters("s", 0, nullptr), 0);
  EXPECT_TRUE(dsc(10).empty());
  EXPECT_EQ(q.DynamicSensorCtrlParameters("s", -1, points.data()), 17);
  EXPECT_EQ(q.DynamicSensorCtrlParameters("s", 2, nullptr), 17);
}

// dscReportCount makes the sensor report 13 as the count. It still writes only as many entries as
// the caller made room for. dsc() is not used here because its count-within-room check would fail.
TEST_F(SensorData, DscReportCountIsReportedWhateverTheRoom) {
  useScenario(R"({"sensors": [{"id": "s", "dscReportCount": 13,
    "dscPoints": [{"mdLocation": 1}, {"mdLocation": 2}, {"mdLocation": 3}]}]})");
  ASSERT_EQ(openOk().size(), 1u);
  // Room for 2: only 2 entries are written, yet 13 is reported.
  std::vector<struct_DynSensorControlPoint> points(3);
  int32_t count = 2;
  ASSERT_EQ(q.GetDynamicSensorCtrlParameters("s", &count, points.data()), 0);
  EXPECT_EQ(count, 13);
  // The third element was never written and keeps its value-initialized location of 0, so nothing
  // went past the room of 2.
  EXPECT_THAT(locations(points), ElementsAre(1u, 2u, 0u));
}

TEST_F(SensorData, RoiOperations) {
  // The imager reads 280000 rows per second; it has 1400 rows.
  ASSERT_EQ(q.SetIntParameter("s", "image_height_zero_position", 300), 0);
  // output is what AdjustRoiAndFps leaves in out. out starts at 0, so the refused rows expect 0.
  struct Case {
    int operation;
    int input;
    int status;
    int32_t output;
    int32_t height;   // image_height afterwards
    int32_t offsetY;  // image_offsety afterwards
  };
  // The rows state carries over, so each expected height follows from the rows before it. Rows for
  // a rate are 280000 / fps: 400 fps gives 700 rows. The rate for a height is 280000 / rows: 500
  // rows give 560 fps and 1000 rows give 280 fps. Operation 4 puts the top at row 300 unless that
  // would overrun 1400 rows: 1300 rows start at 100. Centered offsets are (1400 - height) / 2: 400
  // rows give 500 and 280 rows give 560. A rate of 100 fps would need 2800 rows and gets 1400.
  const Case cases[] = {
      {1, 400, 0, 700, 1400, 0},    // GetRoiForFps changes nothing
      {0, 400, 0, 700, 700, 0},     // SetRoiForFps
      {3, 500, 0, 560, 700, 0},     // GetFpsForRoi
      {2, 1000, 0, 280, 1000, 0},   // SetFpsForRoi
      {4, 200, 0, 300, 1000, 0},    // GetRoiOffsetZero: the zero row on top
      {4, 1300, 0, 100, 1000, 0},   // ... within the imager
      {5, 400, 0, 500, 1000, 0},    // GetRoiOffsetCentered
      {6, 1000, 0, 280, 280, 560},  // SetRoiForFpsCentered
      {0, 100, 0, 1400, 1400, 0},   // slow rates get the whole imager
      {7, 100, 17, 0, 1400, 0},     // no such operation
      {-1, 100, 17, 0, 1400, 0},
      {0, 0, 17, 0, 1400, 0},       // no rate
      {2, 1401, 17, 0, 1400, 0},    // taller than the imager
      {5, 0, 17, 0, 1400, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("operation " + std::to_string(c.operation) + " input " + std::to_string(c.input));
    int32_t out = 0;
    EXPECT_EQ(q.AdjustRoiAndFps("s", c.operation, c.input, &out), c.status);
    EXPECT_EQ(out, c.output);
    int32_t height = 0;
    int32_t offset = 0;
    // The statuses are ignored; a failed read leaves 0, which the comparisons then catch.
    q.GetIntParameter("s", "image_height", &height);
    q.GetIntParameter("s", "image_offsety", &offset);
    EXPECT_EQ(height, c.height);
    EXPECT_EQ(offset, c.offsetY);
  }
  // A null output is refused even for a valid operation and rate.
  EXPECT_EQ(q.AdjustRoiAndFps("s", 0, 100, nullptr), 17);
}

// Under the default units, 10 pixels in x become 10 × 50 µm = 500 µm and 10 steps in z become 100
// µm. With peak_x_unit at 0.002 mm, 10 pixels give 20 µm.
TEST_F(SensorData, PixelsToMicrometersFollowThePeakUnits) {
  float x = 10.0f;
  float z = 10.0f;
  ASSERT_EQ(q.ConvertPixelsToMicrometers("s", &x, &z), 0);
  EXPECT_FLOAT_EQ(x, 500.0f);  // 0.05 mm per pixel
  EXPECT_FLOAT_EQ(z, 100.0f);  // 0.01 mm per step
  ASSERT_EQ(q.SetDoubleParameter("s", "peak_x_unit", 0.002), 0);
  // Only x is reset. z still holds 100 from the first call and is converted again, so it is not
  // checked.
  x = 10.0f;
  ASSERT_EQ(q.ConvertPixelsToMicrometers("s", &x, &z), 0);
  EXPECT_FLOAT_EQ(x, 20.0f);
  EXPECT_EQ(q.ConvertPixelsToMicrometers("s", nullptr, &z), 17);
}

// Sorting orders 0 and 1 are accepted and 2 is refused with 17; Reboot answers 0.
TEST_F(SensorData, LineSortingOrderAndReboot) {
  EXPECT_EQ(q.SetLineSortingOrder("s", 0), 0);
  EXPECT_EQ(q.SetLineSortingOrder("s", 1), 0);
  EXPECT_EQ(q.SetLineSortingOrder("s", 2), 17);
  EXPECT_EQ(q.Reboot("s"), 0);
}

}  // namespace
}  // namespace simtest
