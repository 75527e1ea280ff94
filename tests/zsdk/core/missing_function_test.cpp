// Runs against a library that lacks most functions of the contract.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "core_test_support.h"

using testing::ElementsAre;
using testing::ElementsAreArray;
using zsdk_test::captureLines;

namespace {

// Discovery needs only the library's open and close functions, which this library has, so it still
// finds the one sensor. Each case then calls an operation whose library function is absent.
TEST(MissingFunction, OperationFailsWithLineNamingIt) {
  zsdk::initialize();
  ASSERT_NE(zsdk::zsdk_lib(), nullptr);
  const auto found = zsdk::discover();
  ASSERT_TRUE(found.has_value());
  ASSERT_EQ(found->size(), 1u);
  const auto sensor = found->front();
  EXPECT_EQ(sensor->id(), "partial-1");

  // Each row pairs a call with the bool it must return and the exact lines it must write. A
  // missing function first writes a line naming that export, and most operations then add their
  // usual failure line; reboot writes only the first line and still returns true.
  const struct {
    const char* label;
    std::function<bool()> call;
    bool result;
    std::vector<std::string> lines;
  } cases[] = {
      {"reboot", [&] { return sensor->reboot(); }, true,
       {"[pyZsdk] Library function _Reboot is missing"}},
      {"connect", [&] { return sensor->connect(); }, false,
       {"[pyZsdk] Library function _Connect is missing", "[pyZsdk] Failed to connect sensor"}},
      {"getIntParameter", [&] { return sensor->getIntParameter("image_width").has_value(); },
       false,
       {"[pyZsdk] Library function _GetIntParameter is missing",
        "[pyZsdk] Failed to get int parameter 'image_width'"}},
      {"getFirmwareUpdateProgress", [&] { return sensor->getFirmwareUpdateProgress() == -100; },
       true,
       {"[pyZsdk] Library function _GetFirmwareUpdateProgress is missing",
        "[pyZsdk] Error getting firmware update progress"}},
      {"getSensorId", [] { return zsdk::getSensorId(0).has_value(); }, false,
       {"[pyZsdk] Library function _GetCameraID is missing", "[pyZsdk] Failed to get sensor ID"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Starting from the opposite of the expected result makes a call that never assigns `result`
    // fail the check.
    bool result = !c.result;
    const auto out = captureLines([&] { result = c.call(); });
    EXPECT_EQ(result, c.result);
    EXPECT_THAT(out, ElementsAreArray(c.lines));
  }
  EXPECT_EQ(sensor->width(), 2048) << "a failed connect keeps the cache";
}

}  // namespace
