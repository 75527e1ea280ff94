// SensorData: initial values, status-text rules, and race-free sharing.
#include "sensor_data.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// A fresh record holds empty texts, no update or enabled flag, status DISCONNECTED, progress 0,
// and family Unknown, whose value is -1.
TEST(SensorDataTest, NewRecordIsDisconnectedAndEmpty) {
  SensorData record;
  EXPECT_EQ(record.id(), "");
  EXPECT_EQ(record.serial(), "");
  EXPECT_EQ(record.model(), "");
  EXPECT_EQ(record.currentFw(), "");
  EXPECT_FALSE(record.update());
  EXPECT_FALSE(record.isEnabled());
  EXPECT_EQ(record.status(), SensorData::DISCONNECTED);
  EXPECT_EQ(record.statusStr(), "Disconnected");
  EXPECT_EQ(record.updateProgress(), 0);
  EXPECT_EQ(record.family(), SensorData::Unknown);
  EXPECT_EQ(static_cast<int>(record.family()), -1);
}

// Statuses 0 to 9 each have their text; 10 and -1 lie outside the enum and fall to "Unknown
// status".
TEST(SensorDataTest, EveryStatusShowsItsText) {
  const struct {
    int status;
    const char* text;
  } cases[] = {
      {0, "Disconnected"},
      {1, "Connecting..."},
      {2, "Connected"},
      {3, "Queued for update"},
      {4, "Updating: 42%"},
      {5, "Update completed"},
      {6, "Completed, sensor rebooted"},
      {7, "Update canceled"},
      {8, "Timeout, restart sensor"},
      {9, "Update failed"},
      {10, "Unknown status"},
      {-1, "Unknown status"},
  };
  for (const auto& c : cases) {
    SensorData record;
    // The progress is set before the status, so only status 4, UPDATING, shows the 42.
    record.setUpdateProgress(42);
    record.setStatus(static_cast<SensorData::Status>(c.status));
    EXPECT_EQ(record.statusStr(), c.text) << "status " << c.status;
    // An out-of-range value is stored as given, not clamped.
    EXPECT_EQ(static_cast<int>(record.status()), c.status);
  }
}

// Progress is kept in any status but appears in the text only while UPDATING.
TEST(SensorDataTest, ProgressShowsOnlyWhileUpdating) {
  SensorData record;
  record.setStatus(SensorData::QUEUED_FOR_UPDATE);
  record.setUpdateProgress(55);
  EXPECT_EQ(record.statusStr(), "Queued for update");
  EXPECT_EQ(record.updateProgress(), 55);

  record.setStatus(SensorData::UPDATING);
  EXPECT_EQ(record.statusStr(), "Updating: 55%");

  // A negative progress is shown as it is.
  record.setUpdateProgress(-2);  // a failed progress query, negated status
  EXPECT_EQ(record.statusStr(), "Updating: -2%");

  record.setUpdateProgress(100);
  record.setStatus(SensorData::UPDATE_COMPLETED_AND_REBOOTED);
  // After the completed status, a later progress leaves the text unchanged.
  record.setUpdateProgress(7);
  EXPECT_EQ(record.statusStr(), "Completed, sensor rebooted");
}

// Setting identity fields, family and flags keeps the text that setStatus produced.
TEST(SensorDataTest, PlainSettersStoreWithoutTouchingTheStatusText) {
  SensorData record;
  record.setStatus(SensorData::CONNECTED);
  record.setId("zq-305-0001");
  record.setSerial("21050001");
  record.setModel("QVR305");
  record.setCurrentFw("2.4.1");
  record.setFamily(SensorData::G2);
  record.setEnabled(true);
  record.setUpdate(true);
  EXPECT_EQ(record.statusStr(), "Connected");
  EXPECT_EQ(record.id(), "zq-305-0001");
  EXPECT_EQ(record.serial(), "21050001");
  EXPECT_EQ(record.model(), "QVR305");
  EXPECT_EQ(record.currentFw(), "2.4.1");
  EXPECT_EQ(record.family(), SensorData::G2);
  EXPECT_TRUE(record.isEnabled());
  EXPECT_TRUE(record.update());
}

// A polling thread writes status and progress while the GUI thread reads:
// every snapshot must pair a status with the text computed for it, and the
// sanitizer builds must see no race.
TEST(SensorDataTest, StatusAndTextAreSeenTogetherAcrossThreads) {
  SensorData record;
  record.setStatus(SensorData::QUEUED_FOR_UPDATE);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 2000; ++i) {
      record.setStatus(SensorData::UPDATING);
      record.setUpdateProgress(i % 100);
      // Each pass goes through UPDATING with a new progress and then ends as FAILED or QUEUED, so
      // status and text change often.
      record.setStatus(i % 2 == 0 ? SensorData::UPDATE_FAILED : SensorData::QUEUED_FOR_UPDATE);
      // The serial swaps between a long and a short text, so a torn read would show as some third
      // value.
      record.setSerial(i % 2 == 0 ? "a-fairly-long-serial-number-text" : "x");
    }
    done = true;
  });
  int mismatches = 0;
  // If the writer finishes before the first read, nothing is checked and the test passes.
  while (!done) {
    const auto snapshot = record.statusSnapshot();
    // The text is recomputed from the snapshot's own status and progress, so a text from one write
    // paired with a status from another counts as a mismatch.
    if (snapshot.statusStr != SensorData::statusText(snapshot.status, snapshot.updateProgress)) {
      ++mismatches;
    }
    const wxString serial = record.serial();
    // The empty serial is allowed because the record starts without one, before the writer's first
    // setSerial.
    if (serial != "" && serial != "x" && serial != "a-fairly-long-serial-number-text") ++mismatches;
  }
  writer.join();
  EXPECT_EQ(mismatches, 0);
}

}  // namespace
