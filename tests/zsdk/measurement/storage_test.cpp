// Sensor data, calibration, dynamic sensor control and ROI adjustment.
#include <cstdint>

#include "measurement_test_support.h"

namespace zsdk_meas_test {
namespace {

using nlohmann::json;
using zsdk::DynSensorControlPoint;

// StorageTest adds nothing to SimTest. It only gathers these storage, calibration, DSC and ROI
// tests under one fixture name.
class StorageTest : public SimTest {};

// ---- sensor data

TEST_F(StorageTest, WriteSensorDataRefusesLengthsBeyondTheText) {
  const auto sensor = discoverOne({{"id", "sd-a"}});
  ASSERT_TRUE(sensor);
  // A length is accepted only when it lies between 0 and the byte size of the text. For example,
  // "\xc3\xa4" "b" is three bytes (two escaped bytes plus 'b'), so 3 passes and 4 is refused. The
  // literal is split so that 'b' is not read as part of the hex escape.
  const struct {
    std::string data;
    int length;
    bool accepted;
  } cases[] = {
      {"abc", 3, true},  {"abc", 2, true},   {"", 0, true},     {"\xc3\xa4" "b", 3, true},
      {"abc", 4, false}, {"abc", -1, false}, {"", 1, false},    {"\xc3\xa4" "b", 4, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data + " / " + std::to_string(c.length));
    const auto mark = traceSize();
    // result starts as the opposite of the expected answer, so a call that never assigns it fails
    // the check below.
    bool result = !c.accepted;
    const auto lines = captureLines([&] { result = sensor->writeSensorData(c.data, c.length); });
    EXPECT_EQ(result, c.accepted);
    const auto calls = traceSince(mark);
    if (c.accepted) {
      EXPECT_TRUE(lines.empty());
      ASSERT_EQ(calls.size(), 1u);
      // rfind with position 0 only matches at the start, so this is a prefix test. The data's form
      // in the trace is not pinned, only the ID before it and the length after it.
      EXPECT_EQ(calls[0].rfind("_WriteSensorData id=\"sd-a\" data=", 0), 0u) << calls[0];
      EXPECT_TRUE(calls[0].ends_with(" length=" + std::to_string(c.length))) << calls[0];
    } else {
      EXPECT_TRUE(calls.empty());  // the library is never asked to read past the text
      // The refusal names the byte size of the data. For example, "abc" with length 4 gives
      // "length 4 does not fit the 3 bytes of data".
      EXPECT_EQ(lines, std::vector<std::string>{pyLine(
                           "Refused to write sensor data: length " + std::to_string(c.length) +
                           " does not fit the " + std::to_string(c.data.size()) + " bytes of data")});
    }
  }
}

TEST_F(StorageTest, SensorDataRoundTripsDirectlyAndThroughFiles) {
  const auto sensor = discoverOne({{"id", "sd-a"}});
  ASSERT_TRUE(sensor);
  // 12 is the byte count: 'h', two escaped bytes and the nine bytes of "llo world". The read must
  // give back both the same bytes and the same length.
  ASSERT_TRUE(sensor->writeSensorData("h\xc3\xa9llo world", 12));
  auto read = sensor->readSensorData();
  ASSERT_TRUE(read);
  EXPECT_EQ(read->data, "h\xc3\xa9llo world");
  EXPECT_EQ(read->length, 12);

  const auto in = file("in.txt");
  const auto out = file("out.txt");
  writeFile(in, "from a file");
  ASSERT_TRUE(sensor->writeSensorDataFromFile(in.string()));
  ASSERT_TRUE(sensor->readSensorDataToFile(out.string()));
  // Reading through istreambuf_iterator keeps every byte, spaces included, so the file must hold
  // exactly the text written from the input file.
  std::ifstream back(out);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(back), {}), "from a file");
  // For calibration, only the file's creation is checked, not its contents.
  ASSERT_TRUE(sensor->saveFieldCalibration(file("calibration.txt").string()));
  EXPECT_TRUE(std::filesystem::exists(file("calibration.txt")));
}

TEST_F(StorageTest, EveryFailingCallLogsItsLine) {
  // Every library call that these seven methods make is listed under failCalls, so each method
  // takes its failure path.
  const auto sensor = discoverOne(
      {{"id", "sd-a"},
       {"failCalls",
        {{"_WriteSensorData", 100}, {"_ReadCameraData", 100}, {"_WriteSensorDataFromFile", 100},
         {"_ReadSensorDataToFile", 100}, {"_FieldCalibrationSave", 100},
         {"_GetDynamicSensorCtrlParameters", 100}, {"_DynamicSensorCtrlParameters", 100}}}});
  ASSERT_TRUE(sensor);
  const struct {
    const char* line;
    std::function<bool()> call;  // true when the result is the failure result
  } cases[] = {
      {"Failed to write sensor data", [&] { return !sensor->writeSensorData("abc", 3); }},
      {"Failed to read sensor data", [&] { return !sensor->readSensorData().has_value(); }},
      {"Failed to write sensor data", [&] { return !sensor->writeSensorDataFromFile("/tmp/x"); }},
      {"Failed to read sensor data to file",
       [&] { return !sensor->readSensorDataToFile(file("o").string()); }},
      {"Failed to save calibration",
       [&] { return !sensor->saveFieldCalibration(file("c").string()); }},
      {"Failed to get dynamic sensor control (DSC) parameters",
       [&] { return !sensor->dynamicSensorControlParameters().has_value(); }},
      {"Failed to set dynamic sensor control (DSC) parameters",
       [&] { return !sensor->setDynamicSensorControlParameters({DynSensorControlPoint()}); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // failed starts false, so a lambda that never runs cannot pass.
    bool failed = false;
    const auto lines = captureLines([&] { failed = c.call(); });
    EXPECT_TRUE(failed);
    // Each failure must log exactly one line and nothing more.
    EXPECT_EQ(lines, std::vector<std::string>{pyLine(c.line)});
  }
}

// ---- dynamic sensor control

json dscPoint(int i) {
  // Each field is offset by i from a fixed base, so expectPoint can check a read point against its
  // index. For example, dscPoint(2) gives mdLocation 102, roiHeight 202, roiYOffset 302,
  // pulseWidthUsec 14.5 and peakIntensityThreshold 402.
  return {{"mdLocation", 100 + i},      {"roiHeight", 200 + i},
          {"roiYOffset", 300 + i},      {"pulseWidthUsec", 12.5 + i},
          {"peakIntensityThreshold", 400 + i}};
}

void expectPoint(const DynSensorControlPoint& p, int i) {
  EXPECT_EQ(p.mdLocation, static_cast<std::uint32_t>(100 + i));
  EXPECT_EQ(p.roiHeight, static_cast<std::uint32_t>(200 + i));
  EXPECT_EQ(p.roiYOffset, static_cast<std::uint32_t>(300 + i));
  // The exact comparison is sound because 12.5 + i is exactly representable as a double.
  EXPECT_EQ(p.pulseWidthUsec, 12.5 + i);
  EXPECT_EQ(p.peakIntensityThreshold, static_cast<std::uint32_t>(400 + i));
}

TEST_F(StorageTest, DscReadUsesTheCapacityRegisterOrTen) {
  const struct {
    const char* name;
    json failRegisters;
    std::vector<std::string> lines;
  } cases[] = {
      {"register read", json::object(), {}},
      {"register unreadable",
       {{"dyn_sensor_ctrl_max_points", 17}},
       {pyLine("Failed to get int parameter 'dyn_sensor_ctrl_max_points'")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The capacity register holds 12 when readable: the fallback shows as 10.
    const auto sensor = discoverOne(
        {{"id", "ds-a"},
         {"registers", {{"dyn_sensor_ctrl_max_points", 12}}},
         {"failRegisters", c.failRegisters},
         {"dscPoints", {dscPoint(0), dscPoint(1), dscPoint(2)}}});
    ASSERT_TRUE(sensor);
    // With no expected line, the register's 12 is used; with the "Failed to get int parameter"
    // line, the fallback is 10.
    const int capacity = c.lines.empty() ? 12 : 10;
    const auto mark = traceSize();
    std::optional<std::vector<DynSensorControlPoint>> points;
    const auto lines = captureLines([&] { points = sensor->dynamicSensorControlParameters(); });
    EXPECT_EQ(lines, c.lines);
    EXPECT_EQ(sensor->maxDscPointCount(), capacity);
    // The capacity reported by maxDscPointCount is the count handed to the library call, which is
    // the last traced call of the read.
    EXPECT_EQ(traceSince(mark).back(), "_GetDynamicSensorCtrlParameters id=\"ds-a\" count=" +
                                           std::to_string(capacity));
    ASSERT_TRUE(points);
    // Three stored points are below both capacities, so all three come back in order.
    ASSERT_EQ(points->size(), 3u);
    for (int i = 0; i < 3; ++i) expectPoint((*points)[static_cast<std::size_t>(i)], i);
  }
}

// The capacity comes from each read anew: one that cannot read the register
// uses 10 whatever an earlier read found. The same handle reads through a
// sequence of fleets that give its sensor other capacity registers.
TEST_F(StorageTest, DscCapacityFallsBackToTenAfterAnEarlierReadSetAnother) {
  const struct {
    const char* name;
    json registers;
    json failRegisters;
    int capacity;
  } steps[] = {
      {"4 points", {{"dyn_sensor_ctrl_max_points", 4}}, json::object(), 4},
      {"unreadable", json::object(), {{"dyn_sensor_ctrl_max_points", 17}}, 10},
      {"12 points", {{"dyn_sensor_ctrl_max_points", 12}}, json::object(), 12},
      {"unreadable again", json::object(), {{"dyn_sensor_ctrl_max_points", 17}}, 10},
      {"below 0", {{"dyn_sensor_ctrl_max_points", -1}}, json::object(), 0},
      {"unreadable after 0", json::object(), {{"dyn_sensor_ctrl_max_points", 17}}, 10},
  };
  zsdk::SensorPtr sensor;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    // Each step discovers a fresh fleet with other registers. The handle kept from the first step
    // then reads the sensor as this step configured it.
    const auto found = discoverOne({{"id", "ds-a"},
                                    {"registers", step.registers},
                                    {"failRegisters", step.failRegisters},
                                    {"dscPoints", {dscPoint(0), dscPoint(1), dscPoint(2)}}});
    ASSERT_TRUE(found);
    if (!sensor) sensor = found;  // the first handle reads every time
    const auto mark = traceSize();
    std::optional<std::vector<DynSensorControlPoint>> points;
    // The lines of the unreadable steps are captured but not checked here. This test is about the
    // capacity only.
    captureLines([&] { points = sensor->dynamicSensorControlParameters(); });
    EXPECT_EQ(sensor->maxDscPointCount(), step.capacity);
    EXPECT_EQ(traceSince(mark).back(),
              "_GetDynamicSensorCtrlParameters id=\"ds-a\" count=" + std::to_string(step.capacity));
    ASSERT_TRUE(points);
    // Points returned are the smaller of the capacity and the three stored. For "below 0", the
    // register's -1 gives capacity 0 and no points, and the next unreadable step is back at 10
    // rather than keeping 0.
    EXPECT_EQ(points->size(), static_cast<std::size_t>(std::min(step.capacity, 3)));
  }
}

TEST_F(StorageTest, DscWriteThenReadAndEmptyWrite) {
  // The sensor starts with one stored point, dscPoint(7). The read after writing four must give
  // only the four written.
  const auto sensor = discoverOne({{"id", "ds-a"}, {"dscPoints", {dscPoint(7)}}});
  ASSERT_TRUE(sensor);
  std::vector<DynSensorControlPoint> written;
  // These hand-built points carry the same values as dscPoint(i), so expectPoint checks them.
  for (int i = 0; i < 4; ++i) {
    DynSensorControlPoint p;
    p.mdLocation = static_cast<std::uint32_t>(100 + i);
    p.roiHeight = static_cast<std::uint32_t>(200 + i);
    p.roiYOffset = static_cast<std::uint32_t>(300 + i);
    p.pulseWidthUsec = 12.5 + i;
    p.peakIntensityThreshold = static_cast<std::uint32_t>(400 + i);
    written.push_back(p);
  }
  auto mark = traceSize();
  ASSERT_TRUE(sensor->setDynamicSensorControlParameters(written));
  // A write traces only the library call, with count taken from the vector size. No capacity
  // register is read on a write.
  EXPECT_EQ(traceSince(mark),
            std::vector<std::string>{"_DynamicSensorCtrlParameters id=\"ds-a\" count=4"});
  auto read = sensor->dynamicSensorControlParameters();
  ASSERT_TRUE(read);
  ASSERT_EQ(read->size(), 4u);
  for (int i = 0; i < 4; ++i) expectPoint((*read)[static_cast<std::size_t>(i)], i);

  // An empty write passes the count 0; the read then succeeds with no points,
  // which is not the no-value of a failed read.
  mark = traceSize();
  ASSERT_TRUE(sensor->setDynamicSensorControlParameters({}));
  EXPECT_EQ(traceSince(mark),
            std::vector<std::string>{"_DynamicSensorCtrlParameters id=\"ds-a\" count=0"});
  read = sensor->dynamicSensorControlParameters();
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->empty());
}

TEST_F(StorageTest, DscCountAboveCapacityIsCutAndNegativeCapacityIsZero) {
  // "ds-a" has room for 4 points but claims 13; "ds-b" reads a capacity of -1.
  const auto sensors = discover(
      {{"sensors",
        {{{"id", "ds-a"},
          {"registers", {{"dyn_sensor_ctrl_max_points", 4}}},
          {"dscPoints", {dscPoint(0), dscPoint(1), dscPoint(2), dscPoint(3)}},
          {"dscReportCount", 13}},
         {{"id", "ds-b"},
          {"registers", {{"dyn_sensor_ctrl_max_points", -1}}},
          {"dscPoints", {dscPoint(0)}}}}}});
  ASSERT_EQ(sensors.size(), 2u);
  {
    std::optional<std::vector<DynSensorControlPoint>> points;
    const auto lines =
        captureLines([&] { points = sensors[0]->dynamicSensorControlParameters(); });
    ASSERT_TRUE(points);
    // The reported 13 is cut to the capacity 4, and the four kept are the first four in order.
    ASSERT_EQ(points->size(), 4u);
    for (int i = 0; i < 4; ++i) expectPoint((*points)[static_cast<std::size_t>(i)], i);
    EXPECT_EQ(lines, std::vector<std::string>{pyLine(
                         "Dynamic sensor control (DSC) read reported 13 points, keeping the 4 "
                         "that fit")});
  }
  {
    const auto mark = traceSize();
    const auto points = sensors[1]->dynamicSensorControlParameters();
    ASSERT_TRUE(points);
    EXPECT_TRUE(points->empty());
    EXPECT_EQ(sensors[1]->maxDscPointCount(), 0);
    // A negative register value becomes capacity 0. The library call is still made with count=0,
    // and the result is an empty list rather than a no-value.
    EXPECT_EQ(traceSince(mark),
              (std::vector<std::string>{
                  R"(_GetIntParameter id="ds-b" name="dyn_sensor_ctrl_max_points")",
                  R"(_GetDynamicSensorCtrlParameters id="ds-b" count=0)"}));
  }
}

// ---- ROI

TEST_F(StorageTest, FailedRoiAdjustmentLogsAndKeepsTheGeometry) {
  const auto sensor = discoverOne({{"id", "roi-a"}, {"failCalls", {{"_AdjustRoiAndFps", 100}}}});
  ASSERT_TRUE(sensor);
  const auto mark = traceSize();
  // result starts at -1 so that the 0 below must come from the call.
  int result = -1;
  const auto lines =
      captureLines([&] { result = sensor->adjustRoiAndFps(zsdk::SetFpsForRoi, 500); });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(lines, std::vector<std::string>{pyLine("adjustRoiAndFps(SetFpsForRoi, 500) failed")});
  // On failure only the adjust call is traced. No width or height is re-read, so the cached height
  // of 1400 stays.
  EXPECT_EQ(traceSince(mark), std::vector<std::string>{
                                  R"(_AdjustRoiAndFps id="roi-a" operation=2 input=500)"});
  EXPECT_EQ(sensor->height(), 1400);
}

TEST_F(StorageTest, RoiAdjustmentRefreshesTheCachedGeometry) {
  // Not connected: the cache still holds 2048 x 1400 while the sensor has 1024.
  const auto sensor = discoverOne({{"id", "roi-a"}, {"registers", {{"image_width", 1024}}}},
                                  /*connect=*/false);
  ASSERT_TRUE(sensor);
  // The unconnected handle still reports the cached 2048, not the register's 1024.
  ASSERT_EQ(sensor->width(), 2048);
  const auto mark = traceSize();
  const int rate = sensor->adjustRoiAndFps(zsdk::SetFpsForRoi, 500);
  // After a successful adjustment, image_width and then image_height are read back into the cache.
  EXPECT_EQ(traceSince(mark),
            (std::vector<std::string>{R"(_AdjustRoiAndFps id="roi-a" operation=2 input=500)",
                                      R"(_GetIntParameter id="roi-a" name="image_width")",
                                      R"(_GetIntParameter id="roi-a" name="image_height")"}));
  EXPECT_GT(rate, 0);
  EXPECT_EQ(sensor->width(), 1024);
  // The 500 passed with SetFpsForRoi shows up as the new height, and the width now matches the
  // register's 1024.
  EXPECT_EQ(sensor->height(), 500);

  // A success whose output is 0 returns 0 like a failure: no line, and the
  // geometry is re-read.
  int offset = -1;
  const auto since = traceSize();
  EXPECT_TRUE(captureLines([&] { offset = sensor->adjustRoiAndFps(zsdk::GetRoiOffsetCentered, 1400); })
                  .empty());
  EXPECT_EQ(offset, 0);
  // A zero output still triggers the same two-register re-read as any success.
  EXPECT_EQ(traceSince(since),
            (std::vector<std::string>{R"(_AdjustRoiAndFps id="roi-a" operation=5 input=1400)",
                                      R"(_GetIntParameter id="roi-a" name="image_width")",
                                      R"(_GetIntParameter id="roi-a" name="image_height")"}));

  // An unnamed operation code is printed as its number.
  EXPECT_EQ(captureLines([&] { sensor->adjustRoiAndFps(static_cast<zsdk::RoiOperation>(42), 1); }),
            std::vector<std::string>{pyLine("adjustRoiAndFps(42, 1) failed")});
}

}  // namespace
}  // namespace zsdk_meas_test
