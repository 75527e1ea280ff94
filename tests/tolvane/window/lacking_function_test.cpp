// The window against a sensor library that lacks one function of the
// contract: the simulator built without _GetFirmwareUpdateProgress, alone on
// the library search path of this executable.
#include <dlfcn.h>
#include <zsdk/registry.h>

#include "update_test_support.h"

namespace {

using LackingFunctionTest = UpdateTest;

// Discovery and starts work; each started update cannot be followed, so it
// ends failed with a line naming the missing function, and the run goes on
// to the next sensor and ends. The window stays usable.
TEST_F(LackingFunctionTest, UpdatesThatCannotBeFollowedEndFailedAndTheRunGoesOn) {
  void* const library = zsdk::zsdk_lib();
  ASSERT_NE(library, nullptr);
  ASSERT_EQ(::dlsym(library, "_GetFirmwareUpdateProgress"), nullptr)
      << "the simulator on the search path is the whole one";
  ASSERT_NE(::dlsym(library, "_UpdateFirmware"), nullptr);

  scenario(R"({ "sensors": [ { "id": "first",  "sensorType": 305 },
                             { "id": "second", "sensorType": 305 } ] })");
  TraceWatcher& trace = traceCalls();
  const std::string fw = discoverOpenAndSelectAll("lacking.bin");
  ASSERT_EQ(frame->sensorGrid->GetNumberRows(), 2);
  for (int r = 0; r < 2; ++r) {
    EXPECT_EQ(cell(r, Col::COL_MODEL), "QVR305");
    EXPECT_EQ(cell(r, Col::COL_STATUS_STR), "Connected");
  }

  CapturedStdout captured;
  applyUpdates();
  ASSERT_NO_FATAL_FAILURE(runToEnd());
  const auto lines = captured.lines();
  EXPECT_EQ(CapturedStdout::windowLinesOf(lines),
            (std::vector<std::string>{"Going to update firmware for sensor with ID first",
                                      "Going to update firmware for sensor with ID second",
                                      "startNextSensorUpdate()",
                                      "Starting firmware update for sensor with ID first",
                                      "ERROR: firmware update failed for sensor first",
                                      "startNextSensorUpdate()",
                                      "Starting firmware update for sensor with ID second",
                                      "ERROR: firmware update failed for sensor second",
                                      "startNextSensorUpdate()"}));
  std::vector<std::string> binding;
  for (const auto& line : lines) {
    if (line.rfind("[pyZsdk] ", 0) == 0) binding.push_back(line);
  }
  const std::vector<std::string> perSensor{
      "[pyZsdk] Started firmware update with file " + fw,
      "[pyZsdk] Firmware update progress listener set, starting progress-polling thread",
      "[pyZsdk] Library function _GetFirmwareUpdateProgress is missing",
      "[pyZsdk] Error getting firmware update progress"};
  std::vector<std::string> expected = perSensor;
  expected.insert(expected.end(), perSensor.begin(), perSensor.end());
  EXPECT_EQ(binding, expected);

  for (int r = 0; r < 2; ++r) {
    SCOPED_TRACE(r);
    EXPECT_EQ(row(r)->status(), SensorData::UPDATE_FAILED);
    EXPECT_EQ(cell(r, Col::COL_STATUS_STR), "Update failed");
    EXPECT_EQ(row(r)->updateProgress(), -100);
    EXPECT_EQ(trace.calls("_UpdateFirmware", row(r)->id().utf8_string()).size(), 1u);
  }
  EXPECT_EQ(statusText(), "Update finished");
  EXPECT_TRUE(frame->applyUpdatesMenuItem->IsEnabled()) << "the failed rows can be tried again";

  discover();
  EXPECT_EQ(frame->sensorGrid->GetNumberRows(), 2) << "and a new discovery works";
}

}  // namespace
