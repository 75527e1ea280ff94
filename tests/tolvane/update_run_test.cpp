// Whole update runs against the simulator: discovery, a firmware file from
// the command line's path, Select all, Apply updates, and every row's end.
#include <wx/app.h>

#include "window_fixture.h"

namespace {

using UpdateRunTest = WindowTest;

TEST_F(UpdateRunTest, DiscoverOpenSelectAllApplyEndsEveryRow) {
  // Four sensors: one updates, one fails at 30 %, one of type 2720 is taken as G3, and one refuses
  // to connect.
  useScenario("mixed", R"({ "sensors": [
    { "id": "g2-ok",   "sensorType": 305,  "update": { "progressSequence": [40, 100] } },
    { "id": "g2-fail", "sensorType": 2700, "update": { "progressSequence": [30], "failAtPercent": 30 } },
    { "id": "g3-ok",   "sensorType": 2720 },
    { "id": "g2-gone", "sensorType": 305, "refuseConnection": true }
  ] })");
  discover();
  // The sensor that refuses to connect still gets a row.
  ASSERT_EQ(frame->sensorGrid->GetNumberRows(), 4);
  EXPECT_EQ(cell(0, Col::COL_MODEL), "QVR305");
  EXPECT_EQ(cell(2, Col::COL_MODEL), "QVR2720");
  EXPECT_EQ(row(2)->family(), SensorData::G3);
  EXPECT_EQ(statusText(), "Discovered 4 sensors");

  ASSERT_TRUE(frame->setFirmwareFile(firmwareFile("fw.bin")));
  EXPECT_FALSE(row(2)->isEnabled()) << "a .bin file greys the G3 row";

  wxCommandEvent selectAll(wxEVT_MENU, frame->selectAllMenuItem->GetId());
  // The menu event goes straight through the frame's handler, as a click on Select all would.
  frame->GetEventHandler()->ProcessEvent(selectAll);
  EXPECT_TRUE(frame->applyUpdatesMenuItem->IsEnabled());
  applyUpdates();
  EXPECT_EQ(statusText(), "Updating firmware...");
  // The end states are read only after the run has ended.
  waitForRunEnd();

  EXPECT_EQ(row(0)->status(), SensorData::UPDATE_COMPLETED_AND_REBOOTED);
  EXPECT_EQ(row(1)->status(), SensorData::UPDATE_FAILED);
  // The greyed G3 row is not updated and stays connected; the refusing sensor stays disconnected.
  EXPECT_EQ(row(2)->status(), SensorData::CONNECTED);
  EXPECT_EQ(row(3)->status(), SensorData::DISCONNECTED);
  EXPECT_EQ(cell(0, Col::COL_STATUS_STR), "Completed, sensor rebooted");
  EXPECT_TRUE(frame->applyUpdatesMenuItem->IsEnabled()) << "the failed row stays ticked";
}

}  // namespace
