// Records made from the library's C structures.
#include <gtest/gtest.h>

#include <cstring>

#include "zsdk/zsdk.h"

namespace {

// Each member gets a value that would change under narrowing, sign conversion or byte reordering,
// so a wrong copy shows as a wrong value.
TEST(Records, HeaderCopiesEveryMemberToItsField) {
  struct_HEADER c{};
  c.enabled_fields = 0xfedcba9876543210ULL;
  // This is above the signed 32-bit maximum, so a signed conversion would turn it negative.
  c.reception_queue_size = 4000000000u;
  c.timing_info.timestamp = 0x3ff8000000000000ULL;  // also reads as 1.5
  c.point_cloud_index = 123456;
  c.input_state_bitfield = 0xa5;
  c.pulse_width_usec = 0.1f;
  c.md_location = -42;
  const zsdk::MeasurementDataHeader h(c);
  EXPECT_EQ(h.enabledFields, 0xfedcba9876543210ULL);
  EXPECT_EQ(h.receptionQueueSize, 4000000000u);
  EXPECT_EQ(h.timingInfo.timestamp, 0x3ff8000000000000ULL);
  // Only timestamp was set, so this passes only if the header keeps the C structure's timing bytes
  // as they are.
  EXPECT_EQ(h.timingInfo.reception_frequency, 1.5);
  EXPECT_EQ(h.pointCloudIndex, 123456u);
  EXPECT_EQ(h.inputState, 0xa5);
  // The float 0.1 widened to double, not the double 0.1, so the comparison is exact.
  EXPECT_EQ(h.pulseWidth, static_cast<double>(0.1f));
  EXPECT_EQ(h.mdLocation, -42);

  // A default header starts with zeroed members.
  const zsdk::MeasurementDataHeader empty;
  EXPECT_EQ(empty.enabledFields, 0u);
  EXPECT_EQ(empty.timingInfo.timestamp, 0u);
  EXPECT_EQ(empty.pulseWidth, 0.0);
}

TEST(Records, PointCopiesEveryMember) {
  const zsdk::Point p(struct_POINT{-1.25f, 0.1f, 3e38f, -7});
  EXPECT_EQ(p.x, -1.25);
  EXPECT_EQ(p.y, static_cast<double>(0.1f));
  EXPECT_EQ(p.intensity, static_cast<double>(3e38f));
  EXPECT_EQ(p.interleavePhase, -7);
}

TEST(Records, DscPointRoundTripsThroughItsCStructure) {
  // 4294967295 is the largest 32-bit unsigned value.
  const struct_DynSensorControlPoint c{4294967295u, 2, 3, 0.1f, 5};
  const zsdk::DynSensorControlPoint p(c);
  EXPECT_EQ(p.mdLocation, 4294967295u);
  EXPECT_EQ(p.roiHeight, 2u);
  EXPECT_EQ(p.roiYOffset, 3u);
  EXPECT_EQ(p.pulseWidthUsec, static_cast<double>(0.1f));
  EXPECT_EQ(p.peakIntensityThreshold, 5u);
  const struct_DynSensorControlPoint back = p.toCStruct();
  EXPECT_EQ(std::memcmp(&back, &c, sizeof c), 0);
}

TEST(Records, RoiOperationsAreNamedByTheirMembers) {
  const char* names[] = {"SetRoiForFps",     "GetRoiForFps",         "SetFpsForRoi",
                         "GetFpsForRoi",     "GetRoiOffsetZero",     "GetRoiOffsetCentered",
                         "SetRoiForFpsCentered"};
  for (int code = 0; code < 7; ++code) {
    // Codes 0 to 6 map to the names in array order.
    EXPECT_STREQ(zsdk::roiOperationName(static_cast<zsdk::RoiOperation>(code)), names[code]);
  }
  EXPECT_EQ(zsdk::SetFpsForRoi, 2);
  // A code outside the enumerators comes back as its number in text.
  EXPECT_STREQ(zsdk::roiOperationName(static_cast<zsdk::RoiOperation>(-1)), "-1");
}

}  // namespace
