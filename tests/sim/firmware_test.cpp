// Firmware updates in real time, and every update knob.
#include "sim_fixture.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <filesystem>
#include <thread>

namespace simtest {
namespace {

using namespace std::chrono_literals;

// The tests expect sensor type 305 to accept this file and, once flashed, to report 2.5.0 as its
// version.
const std::string kG2File = std::string(SIM_FIRMWARE_DIR) + "/demo-g2-2.5.0.bin";
// The family cases below expect type 2720 to accept this .frm file and type 305 to refuse it with
// status 100.
const std::string kG3File = std::string(SIM_FIRMWARE_DIR) + "/demo-g3-3.1.0.frm";

// One reading of GetFirmwareUpdateProgress: the returned status and the value it wrote, or -1 if
// it wrote nothing.
struct Progress {
  int status;
  int value;
};

class Firmware : public SimTest {
protected:
  // One sensor "s" of type 305 (G2) with these update knobs.
  void openWithUpdate(const std::string& knobs, int32_t sensorType = 305) {
    // The knobs text is pasted raw into the JSON, so it must be a complete JSON object. The
    // starting version 1.0.0 lets the tests tell whether a flash changed the version.
    useScenario(R"({"sensors": [{"id": "s", "sensorType": )" + std::to_string(sensorType) +
                R"(, "firmwareVersion": "1.0.0", "update": )" + knobs + "}]}");
    // A fatal failure here only leaves this helper, because gtest's ASSERT returns from the
    // function that holds it.
    ASSERT_EQ(openOk().size(), 1u);
  }
  Progress progress() {
    int value = -1;
    const int status = q.GetFirmwareUpdateProgress("s", &value);
    return {status, value};
  }
  std::string version() {
    const char* text = nullptr;
    // A failed call yields "<failed>", so an equality check fails with readable output instead of
    // building a string from a null pointer.
    return q.GetDeviceVersion("s", &text) == 0 ? std::string(text) : "<failed>";
  }
  // Polls until the status is not 0 or the value reaches 100; every value seen.
  std::vector<int> pollToEnd(Progress& last) {
    // Only readings with status 0 are recorded. `last` keeps the final reading even when it is the
    // failing one, and on a timeout it keeps whatever the last poll saw, because waitFor's result
    // is ignored.
    std::vector<int> seen;
    waitFor([&] {
      last = progress();
      if (last.status == 0) seen.push_back(last.value);
      return last.status != 0 || last.value >= 100;
    });
    return seen;
  }
};

TEST_F(Firmware, RunsFromZeroTo100ThenRebootsIntoTheFilesVersion) {
  // A 300 ms run polled every few milliseconds yields many readings. The test needs at least
  // three, a first reading below 50 and no reading that drops.
  openWithUpdate(R"({"durationMs": 300, "rebootMs": 200})");
  EXPECT_EQ(progress().status, 0) << "an idle sensor answers";
  ASSERT_EQ(q.UpdateFirmware("s", kG2File.c_str()), 0);
  Progress last{};
  const auto seen = pollToEnd(last);
  ASSERT_EQ(last.status, 0);
  EXPECT_EQ(last.value, 100);
  ASSERT_GE(seen.size(), 3u);
  EXPECT_LT(seen.front(), 50);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  // Progress has reached 100, but the 200 ms reboot is still pending, so the sensor still reports
  // the old version.
  EXPECT_EQ(version(), "1.0.0") << "still rebooting";
  EXPECT_TRUE(waitFor([&] { return version() == "2.5.0"; }, 2s));
  EXPECT_EQ(progress().value, 100) << "the result stays after the reboot";
}

TEST_F(Firmware, ZeroDurationAndZeroRebootFinishAtOnce) {
  // With both times at zero, the update completes inside UpdateFirmware, so a single reading with
  // no polling already sees 100 and the new version.
  openWithUpdate(R"({"durationMs": 0, "rebootMs": 0, "newVersion": "9.9.9"})");
  ASSERT_EQ(q.UpdateFirmware("s", kG2File.c_str()), 0);
  const auto p = progress();
  EXPECT_EQ(p.status, 0);
  EXPECT_EQ(p.value, 100);
  EXPECT_EQ(version(), "9.9.9") << "newVersion wins over the file's version";
}

TEST_F(Firmware, RefusesTheFirstNStarts) {
  // The refusal count carries over between calls: the first two starts return 100 and the third is
  // accepted.
  openWithUpdate(R"({"refuseStarts": 2, "durationMs": 0})");
  EXPECT_EQ(q.UpdateFirmware("s", kG2File.c_str()), 100);
  EXPECT_EQ(q.UpdateFirmware("s", kG2File.c_str()), 100);
  EXPECT_EQ(q.UpdateFirmware("s", kG2File.c_str()), 0);
}

TEST_F(Firmware, FailsFromAPercentOnWithTheGivenStatus) {
  // Every value reported with status 0 stays below the 40 % mark. After that the status becomes
  // failStatus, 2.
  openWithUpdate(R"({"durationMs": 300, "failAtPercent": 40, "failStatus": 2, "rebootMs": 0})");
  ASSERT_EQ(q.UpdateFirmware("s", kG2File.c_str()), 0);
  Progress last{};
  const auto seen = pollToEnd(last);
  EXPECT_EQ(last.status, 2);
  ASSERT_FALSE(seen.empty());
  EXPECT_LT(seen.back(), 40);
  // Waiting 350 ms, longer than the whole 300 ms run, shows that a failed update never resumes or
  // finishes.
  std::this_thread::sleep_for(350ms);
  EXPECT_EQ(progress().status, 2) << "stays failed";
  EXPECT_EQ(version(), "1.0.0") << "a failed update changes no version";
}

TEST_F(Firmware, StallsAfter99) {
  // The run never reaches 100. pollToEnd ends only when the status turns to 2, and no version is
  // flashed.
  openWithUpdate(R"({"durationMs": 200, "stallAfter99": true, "rebootMs": 0})");
  ASSERT_EQ(q.UpdateFirmware("s", kG2File.c_str()), 0);
  Progress last{};
  const auto seen = pollToEnd(last);
  EXPECT_EQ(last.status, 2);
  ASSERT_FALSE(seen.empty());
  EXPECT_LE(seen.back(), 99);
  EXPECT_EQ(progress().status, 2);
  EXPECT_EQ(version(), "1.0.0");
}

TEST_F(Firmware, ReportsAbove100AtTheEnd) {
  // The last reading is 150 instead of 100, and 100 itself is never seen. The update still counts
  // as a success, so the file's version is applied.
  openWithUpdate(R"({"durationMs": 100, "reportAbove100": 150, "rebootMs": 0})");
  ASSERT_EQ(q.UpdateFirmware("s", kG2File.c_str()), 0);
  Progress last{};
  const auto seen = pollToEnd(last);
  EXPECT_EQ(last.status, 0);
  EXPECT_EQ(last.value, 150);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 100), 0) << "never 100 itself";
  EXPECT_EQ(version(), "2.5.0");
}

TEST_F(Firmware, ProgressSequenceRepeatsItsLastValue) {
  // Each progress call takes the next value of the sequence, and the last value repeats once the
  // sequence runs out: four reads give 10, 50, 100, 100. No waiting is needed.
  openWithUpdate(R"({"progressSequence": [10, 50, 100], "rebootMs": 0})");
  ASSERT_EQ(q.UpdateFirmware("s", kG2File.c_str()), 0);
  std::vector<int> seen;
  for (int k = 0; k < 4; ++k) {
    const auto p = progress();
    ASSERT_EQ(p.status, 0);
    seen.push_back(p.value);
  }
  EXPECT_THAT(seen, ::testing::ElementsAre(10, 50, 100, 100));
  EXPECT_EQ(version(), "2.5.0");
}

TEST_F(Firmware, FilesMustExistAndFitTheFamily) {
  const std::string noHeader = std::string(SIM_TEST_DATA_DIR) + "/no-header.bin";
  // A directory with a firmware-like name shows that an existing path must also be a regular file
  // to be accepted.
  const auto dirBin = tempPath("dir.bin");
  std::filesystem::create_directory(dirBin);
  struct Case {
    int32_t sensorType;
    std::string path;
    int status;
  };
  // Type 305 accepts only .bin and type 2720 only .frm, while 2710 accepts both. A missing path or
  // a directory is refused with 100, and a .bin without a header is accepted.
  const Case cases[] = {
      {305, kG2File, 0},
      {305, kG3File, 100},
      {2720, kG3File, 0},
      {2720, kG2File, 100},
      {2710, kG2File, 0},  // unknown family takes both
      {2710, kG3File, 0},
      {305, tempPath("missing.bin").string(), 100},
      {305, dirBin.string(), 100},
      {305, noHeader, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.sensorType) + " " + c.path);
    // Each case rewrites scenario.json with its own sensor type and calls Open again before trying
    // the update.
    openWithUpdate(R"({"durationMs": 0, "rebootMs": 0})", c.sensorType);
    EXPECT_EQ(q.UpdateFirmware("s", c.path.c_str()), c.status);
  }
}

TEST_F(Firmware, FileWithoutHeaderKeepsTheVersion) {
  // failStatus is set without failAtPercent, yet the update still returns 0 and reaches 100.
  openWithUpdate(R"({"durationMs": 0, "rebootMs": 0, "failStatus": 100})");
  const std::string plain = std::string(SIM_TEST_DATA_DIR) + "/no-header.bin";
  ASSERT_EQ(q.UpdateFirmware("s", plain.c_str()), 0);
  EXPECT_EQ(progress().value, 100);
  // The file has no header, so there is no version to take, and the sensor keeps 1.0.0.
  EXPECT_EQ(version(), "1.0.0");
}

TEST_F(Firmware, FlashedVersionSurvivesRediscoveryOfTheSameScenario) {
  openWithUpdate(R"({"durationMs": 0, "rebootMs": 0})");
  ASSERT_EQ(q.UpdateFirmware("s", kG2File.c_str()), 0);
  ASSERT_EQ(version(), "2.5.0");
  // The scenario file and QUARN_SIM_SCENARIO stay in place until TearDown, so openOk discovers the
  // same scenario again.
  q.Close();
  openOk();
  EXPECT_EQ(version(), "2.5.0");
}

}  // namespace
}  // namespace simtest
