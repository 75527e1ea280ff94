// SensorData: initial values, status-text rules, and race-free sharing.
#include "sensor_data.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace {

// A default-constructed record has empty texts, update and enabled off, progress 0 and the status
// Disconnected. Its family is Unknown, whose integer value is -1.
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

// Statuses 0 to 9 each have their own text, and 10 and -1 fall back to "Unknown status". Progress
// is set to 42 in every case, but only status 4 (Updating) shows it in the text.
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
    record.setUpdateProgress(42);
    record.setStatus(static_cast<SensorData::Status>(c.status));
    EXPECT_EQ(record.statusStr(), c.text) << "status " << c.status;
    // The status reads back as the same integer even when it lies outside the named values, so the
    // stored value is not clamped.
    EXPECT_EQ(static_cast<int>(record.status()), c.status);
  }
}

// Progress is stored whatever the status is, but it appears in the text only while the status is
// Updating.
TEST(SensorDataTest, ProgressShowsOnlyWhileUpdating) {
  SensorData record;
  record.setStatus(SensorData::QUEUED_FOR_UPDATE);
  record.setUpdateProgress(55);
  EXPECT_EQ(record.statusStr(), "Queued for update");
  EXPECT_EQ(record.updateProgress(), 55);

  record.setStatus(SensorData::UPDATING);
  EXPECT_EQ(record.statusStr(), "Updating: 55%");

  record.setUpdateProgress(-2);  // a failed progress query, negated status
  // A negative progress is printed as it stands, with no clamping to 0.
  EXPECT_EQ(record.statusStr(), "Updating: -2%");

  record.setUpdateProgress(100);
  record.setStatus(SensorData::UPDATE_COMPLETED_AND_REBOOTED);
  record.setUpdateProgress(7);
  // After completion, a new progress value is stored but leaves the completed text unchanged.
  EXPECT_EQ(record.statusStr(), "Completed, sensor rebooted");
}

// None of these setters recompute the status text, so it stays "Connected" throughout.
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

// A whole progress report: the outcome is judged against the progress held
// before it, and progress, status and text change in one step.
TEST(SensorDataTest, ProgressReportIsAppliedWhole) {
  using Outcome = tolvane::ReportOutcome;
  // Each case gives a starting status and progress, a family and a report, then the expected
  // outcome and resulting state. A report of -2 counts as a timeout only for family G2 right after
  // progress 99. With 98 before it, or with family G3 or Unknown, it is a failure. Any other
  // negative report also fails. 100 or more completes, 150 included. Values from 0 to 99 keep the
  // update in progress.
  const struct {
    SensorData::Status status;
    int progress;
    SensorData::Family family;
    int report;
    Outcome outcome;
    SensorData::Status after;
    const char* text;
  } cases[] = {
      {SensorData::UPDATING, 99, SensorData::G2, -2, Outcome::TimedOut,
       SensorData::UPDATE_TIMEOUT_ERROR, "Timeout, restart sensor"},
      {SensorData::UPDATING, 98, SensorData::G2, -2, Outcome::Failed, SensorData::UPDATE_FAILED,
       "Update failed"},
      {SensorData::UPDATING, 99, SensorData::G3, -2, Outcome::Failed, SensorData::UPDATE_FAILED,
       "Update failed"},
      {SensorData::UPDATING, 99, SensorData::Unknown, -2, Outcome::Failed,
       SensorData::UPDATE_FAILED, "Update failed"},
      {SensorData::UPDATING, 99, SensorData::G2, -17, Outcome::Failed, SensorData::UPDATE_FAILED,
       "Update failed"},
      {SensorData::UPDATING, 50, SensorData::G2, -100, Outcome::Failed, SensorData::UPDATE_FAILED,
       "Update failed"},
      {SensorData::UPDATING, 70, SensorData::G3, 100, Outcome::Completed,
       SensorData::UPDATE_COMPLETED_AND_REBOOTED, "Completed, sensor rebooted"},
      {SensorData::UPDATING, 70, SensorData::G2, 150, Outcome::Completed,
       SensorData::UPDATE_COMPLETED_AND_REBOOTED, "Completed, sensor rebooted"},
      {SensorData::UPDATING, 0, SensorData::G2, 35, Outcome::InProgress, SensorData::UPDATING,
       "Updating: 35%"},
      // A report for a row that is not updating keeps its state and text.
      {SensorData::QUEUED_FOR_UPDATE, 0, SensorData::G2, 35, Outcome::InProgress,
       SensorData::QUEUED_FOR_UPDATE, "Queued for update"},
  };
  for (const auto& c : cases) {
    SensorData record;
    record.setFamily(c.family);
    // The starting state is set in one call, so the record begins with matching progress, status
    // and text.
    record.setProgressAndStatus(c.progress, c.status);
    const auto applied = record.applyProgressReport(c.report);
    const auto snapshot = record.statusSnapshot();
    const std::string label = std::to_string(c.report) + " after " + std::to_string(c.progress);
    EXPECT_EQ(applied.outcome, c.outcome) << label;
    // `previousProgress` is the progress held before the report, which is the value the timeout
    // rule is judged against.
    EXPECT_EQ(applied.previousProgress, c.progress) << label;
    EXPECT_EQ(snapshot.status, c.after) << label;
    EXPECT_EQ(snapshot.statusStr, c.text) << label;
    // The raw report is stored as the new progress, even 150 or a negative value.
    EXPECT_EQ(snapshot.updateProgress, c.report) << label;
  }
}

// Setting progress 0 together with Updating replaces the earlier 40. The chain then goes 0, then
// 35, then 99, and finally -2. The -2 is a timeout because the report before it was 99 and the
// family is G2.
TEST(SensorDataTest, EachReportComparesWithTheOneBefore) {
  SensorData record;
  record.setFamily(SensorData::G2);
  record.setProgressAndStatus(40, SensorData::QUEUED_FOR_UPDATE);
  record.setProgressAndStatus(0, SensorData::UPDATING);  // a start accepted
  EXPECT_EQ(record.statusStr(), "Updating: 0%");
  EXPECT_EQ(record.applyProgressReport(35).previousProgress, 0);
  EXPECT_EQ(record.applyProgressReport(99).previousProgress, 35);
  const auto last = record.applyProgressReport(-2);
  EXPECT_EQ(last.previousProgress, 99);
  EXPECT_EQ(last.outcome, tolvane::ReportOutcome::TimedOut);
  EXPECT_EQ(record.updateProgress(), -2);
}

// Setting both values at once rebuilds the text even when the status stays the same. For example,
// 55 followed by 0 changes "Updating: 55%" to "Updating: 0%".
TEST(SensorDataTest, ProgressAndStatusSetTogetherRecomputeTheText) {
  SensorData record;
  record.setProgressAndStatus(55, SensorData::UPDATING);
  EXPECT_EQ(record.statusStr(), "Updating: 55%");
  record.setProgressAndStatus(0, SensorData::UPDATING);  // same status, new progress
  EXPECT_EQ(record.statusStr(), "Updating: 0%");
  record.setProgressAndStatus(0, SensorData::QUEUED_FOR_UPDATE);  // a refused start, tried again
  EXPECT_EQ(record.statusStr(), "Queued for update");
  EXPECT_EQ(record.updateProgress(), 0);
}

// Filling in the queried details also resets progress from 7 to 0 and enables the row. It leaves
// the update flag off and the status Connected.
TEST(SensorDataTest, QueriedDetailsFillTheRowAndEnableIt) {
  SensorData record;
  record.setStatus(SensorData::CONNECTED);
  record.setUpdateProgress(7);
  record.setQueriedDetails("21050003", "QVR2720", "3.0.2", SensorData::G3);
  EXPECT_EQ(record.serial(), "21050003");
  EXPECT_EQ(record.model(), "QVR2720");
  EXPECT_EQ(record.currentFw(), "3.0.2");
  EXPECT_EQ(record.family(), SensorData::G3);
  EXPECT_EQ(record.updateProgress(), 0);
  EXPECT_TRUE(record.isEnabled());
  EXPECT_FALSE(record.update());
  EXPECT_EQ(record.status(), SensorData::CONNECTED);
  EXPECT_EQ(record.statusStr(), "Connected");
}

// Runs `write` on a second thread while this one reads the record: counts
// reads that pair a status with another status's text, or that see a text
// `readOk` refuses. The sanitizer builds must see no race either.
template <class Write, class ReadOk>
int badReadsWhile(const SensorData& record, Write write, ReadOk readOk) {
  // `done` is atomic because the writer thread sets it while this thread reads it.
  std::atomic<bool> done{false};
  std::thread writer([&] {
    write();
    done = true;
  });
  int bad = 0;
  // The do-while makes at least one read even if the writer has already finished.
  do {
    const auto snapshot = record.statusSnapshot();
    // The text is rebuilt from the snapshot's own status and progress. Any difference means the
    // snapshot paired one state's status with another state's text.
    if (snapshot.statusStr != SensorData::statusText(snapshot.status, snapshot.updateProgress)) {
      ++bad;
    }
    if (!readOk(record)) ++bad;
  } while (!done);
  // Joining before returning keeps the record and the lambdas alive until the writer has finished.
  writer.join();
  return bad;
}

// The writer keeps switching the status and progress, and swaps the serial between a long text and
// a short one. A partly written serial would match neither string, nor the initial empty one.
TEST(SensorDataTest, StatusAndTextAreSeenTogetherAcrossThreads) {
  SensorData record;
  record.setStatus(SensorData::QUEUED_FOR_UPDATE);
  const int bad = badReadsWhile(
      record,
      [&] {
        for (int i = 0; i < 2000; ++i) {
          record.setStatus(SensorData::UPDATING);
          record.setUpdateProgress(i % 100);
          // Each loop ends on Update failed for even `i` and on Queued for update for odd `i`.
          record.setStatus(i % 2 == 0 ? SensorData::UPDATE_FAILED : SensorData::QUEUED_FOR_UPDATE);
          record.setSerial(i % 2 == 0 ? "a-fairly-long-serial-number-text" : "x");
        }
      },
      [](const SensorData& r) {
        const wxString serial = r.serial();
        return serial == "" || serial == "x" || serial == "a-fairly-long-serial-number-text";
      });
  EXPECT_EQ(bad, 0);
}

// The progress-polling thread applies reports while the GUI thread paints.
TEST(SensorDataTest, ProgressReportsAreSeenWholeAcrossThreads) {
  SensorData record;
  record.setFamily(SensorData::G2);
  record.setProgressAndStatus(0, SensorData::UPDATING);
  const int ends[] = {-2, 100, -100};  // timed out (after 99), completed, failed
  const int bad = badReadsWhile(
      record,
      [&] {
        // Each loop starts a fresh update and reports some progress, then 99. It then ends with
        // -2, 100 or -100 in turn, and -2 is a timeout because it follows 99 on a G2 record.
        for (int i = 0; i < 2000; ++i) {
          record.setProgressAndStatus(0, SensorData::UPDATING);
          record.applyProgressReport(i % 100);
          record.applyProgressReport(99);
          record.applyProgressReport(ends[i % 3]);
        }
      },
      [](const SensorData& r) {
        // An ended update never shows a progress that does not end it.
        const auto snapshot = r.statusSnapshot();
        // Any status other than Updating must come with the one report value that ends it that
        // way. For example, Completed must show progress 100.
        return snapshot.status == SensorData::UPDATING ||
               (snapshot.status == SensorData::UPDATE_TIMEOUT_ERROR &&
                snapshot.updateProgress == -2) ||
               (snapshot.status == SensorData::UPDATE_COMPLETED_AND_REBOOTED &&
                snapshot.updateProgress == 100) ||
               (snapshot.status == SensorData::UPDATE_FAILED && snapshot.updateProgress == -100);
      });
  EXPECT_EQ(bad, 0);
  // The last loop has `i` = 1999, and 1999 % 3 is 1, which selects 100 from `ends`.
  EXPECT_EQ(record.status(), SensorData::UPDATE_COMPLETED_AND_REBOOTED);  // the last report: 100
}

}  // namespace
