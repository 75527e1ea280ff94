// Runs with no sensor library on the search path.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core_test_support.h"

using testing::ElementsAre;
using testing::IsEmpty;
using zsdk_test::captureLines;

namespace {

// One process, one load attempt: the load line, then discovery refuses and
// close does nothing.
TEST(NoLibrary, LoadFailsOnceThenDiscoverAndCloseDoNothing) {
  std::optional<std::vector<zsdk::SensorPtr>> found = std::vector<zsdk::SensorPtr>{};
  const auto out = captureLines([&] {
    zsdk::initialize();
    zsdk::initialize();
    found = zsdk::discover(5, 1000, true);
    zsdk::close();
  });
  EXPECT_THAT(out, ElementsAre("[pyZsdk] Library load error: failed to load libquarn.so",
                               "[pyZsdk] Missing shared library libquarn.so"));
  EXPECT_EQ(found, std::nullopt);
  EXPECT_EQ(zsdk::zsdk_lib(), nullptr);
  EXPECT_EQ(zsdk::library_name(), "libquarn.so");
  EXPECT_TRUE(zsdk::sensorList().empty());
  EXPECT_THAT(captureLines([] { zsdk::close(); }), IsEmpty());
}

}  // namespace
