// Discovery: the default fleet, scenario fleets, bad scenario files, open knobs.
#include "sim_fixture.h"

#include <gmock/gmock.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace simtest {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Each helper returns a sentinel ("<failed>" or -12345) when the call's status is not 0.
// Expectations can then check the value and the success in one comparison.
class Discovery : public SimTest {
protected:
  std::string version(const std::string& id) {
    const char* text = nullptr;
    return q.GetDeviceVersion(id.c_str(), &text) == 0 ? std::string(text) : "<failed>";
  }
  int32_t intRegister(const std::string& id, const char* name) {
    int32_t value = -12345;
    return q.GetIntParameter(id.c_str(), name, &value) == 0 ? value : -12345;
  }
  std::string serial(const std::string& id) {
    const char* text = nullptr;
    return q.GetStringParameter(id.c_str(), "device_serial_number", &text) == 0 ? std::string(text)
                                                                                 : "<failed>";
  }
  // _Open with the scenario at `path`: the status, and what it wrote on standard error.
  std::pair<int, std::string> openFile(const std::filesystem::path& path, std::vector<std::string>& ids) {
    // The overwrite flag 1 replaces any scenario set earlier. Standard error is captured only
    // around the open, so the string holds only what that open wrote.
    setenv("QUARN_SIM_SCENARIO", path.c_str(), 1);
    ::testing::internal::CaptureStderr();
    const int status = open(ids);
    return {status, ::testing::internal::GetCapturedStderr()};
  }
};

// The default fleet has four sensors. Every sensor reports 2 from IsConnected until it is
// connected, and afterwards IsConnected reports the same status that Connect returned. GetCameraID
// by index follows the open order, and indexes 4 and -1 are out of range.
TEST_F(Discovery, DefaultFleetHasFourSensorsOneRefusingConnection) {
  const auto ids = openOk();
  ASSERT_THAT(ids, ElementsAre("zq-305-0001", "zq-2700-0002", "zq-2720-0003", "zq-305-0004"));

  struct Expected {
    int connect;
    int32_t type;
    const char* version;
    const char* serial;
  };
  // The fourth row's type, version and serial are never compared, because the loop continues
  // before those checks for a sensor that refused.
  const Expected expected[] = {{0, 305, "2.4.1", "21050001"},
                               {0, 2700, "2.4.1", "21050002"},
                               {0, 2720, "3.0.2", "21050003"},
                               {2, 0, "", ""}};
  for (size_t i = 0; i < ids.size(); ++i) {
    SCOPED_TRACE(ids[i]);
    const char* byIndex = nullptr;
    ASSERT_EQ(q.GetCameraID(static_cast<int>(i), &byIndex), 0);
    EXPECT_EQ(std::string(byIndex), ids[i]);
    EXPECT_EQ(q.IsConnected(ids[i].c_str()), 2) << "connected before _Connect";
    // This Connect passes a four-byte address buffer, while other tests pass null; both forms are
    // expected to work.
    uint8_t address[4] = {};
    EXPECT_EQ(q.Connect(ids[i].c_str(), address), expected[i].connect);
    EXPECT_EQ(q.IsConnected(ids[i].c_str()), expected[i].connect);
    if (expected[i].connect != 0) {
      // A sensor that refuses the connection answers nothing at all.
      EXPECT_EQ(version(ids[i]), "<failed>");
      EXPECT_EQ(serial(ids[i]), "<failed>");
      continue;
    }
    EXPECT_EQ(intRegister(ids[i], "sensor_type"), expected[i].type);
    EXPECT_EQ(version(ids[i]), expected[i].version);
    EXPECT_EQ(serial(ids[i]), expected[i].serial);
  }
  const char* none = nullptr;
  EXPECT_EQ(q.GetCameraID(4, &none), 17);
  EXPECT_EQ(q.GetCameraID(-1, &none), 17);
}

TEST_F(Discovery, ScenarioSensorsReplaceTheDefaultFleet) {
  useScenario(R"({
    // comments are allowed
    "sensors": [
      {"id": "g2-a", "serial": "S-1", "sensorType": 305, "firmwareVersion": "2.0.0"},
      {"sensorType": 2720},
      {"idHex": "41ff42"},
      {"id": "g2-a", "serial": "S-dup"}
    ]})");
  const auto ids = openOk();
  // An omitted ID is built from the type and the list position, as in zq-2720-0002. The literal is
  // split after \xff so that "B" is not read as a further hex digit. A duplicate "g2-a" stays in
  // the list.
  ASSERT_THAT(ids, ElementsAre("g2-a", "zq-2720-0002", "A\xff" "B", "g2-a"));
  EXPECT_EQ(version("g2-a"), "2.0.0");
  EXPECT_EQ(serial("g2-a"), "S-1") << "a duplicate ID reaches the first sensor that has it";
  EXPECT_EQ(version(ids[1]), "3.0.2");
  EXPECT_EQ(serial(ids[1]), "21050002");
  // The third sensor names no type, so it takes the type of its position: 305, 2700, 2720,
  // repeating, gives 2720.
  EXPECT_EQ(intRegister(ids[2], "sensor_type"), 2720) << "generated types cycle 305, 2700, 2720";
}

TEST_F(Discovery, CountGeneratesSensorsAndZeroIsAnEmptyFleet) {
  useScenario(R"({"count": 5})");
  EXPECT_THAT(openOk(), ElementsAre("zq-305-0001", "zq-2700-0002", "zq-2720-0003", "zq-305-0004",
                                    "zq-2700-0005"));
  EXPECT_EQ(q.Connect("zq-305-0004", nullptr), 0) << "generated sensors all connect";

  useScenario(R"({"count": 0})");
  int32_t count = 9;
  char** array = nullptr;
  // count starts at 9, so reading 0 afterwards shows that Open wrote it. The array still holds one
  // entry, the null terminator.
  ASSERT_EQ(q.Open(&count, &array, 1000), 0);
  EXPECT_EQ(count, 0);
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(array[0], nullptr);
}

// Each Open rereads the scenario and replaces the fleet. Close forgets every sensor, so IDs and
// indexes from before no longer answer.
TEST_F(Discovery, OpenRereadsTheScenarioAndCloseForgetsTheSensors) {
  useScenario(R"({"sensors": [{"id": "first"}]})");
  EXPECT_THAT(openOk(), ElementsAre("first"));
  EXPECT_EQ(q.Connect("first", nullptr), 0);

  useScenario(R"({"sensors": [{"id": "second"}]})");
  EXPECT_THAT(openOk(), ElementsAre("second"));
  EXPECT_EQ(q.Connect("first", nullptr), 2) << "the earlier fleet is gone";
  EXPECT_EQ(q.IsConnected("second"), 2) << "a new fleet starts unconnected";

  EXPECT_EQ(q.Close(), 0);
  EXPECT_EQ(q.Connect("second", nullptr), 2);
  const char* id = nullptr;
  EXPECT_EQ(q.GetCameraID(0, &id), 17);
  EXPECT_EQ(q.Close(), 0) << "closing twice is harmless";
}

// An ID that is not in the fleet, differs only in case, is empty or is null gets 2 from every kind
// of call tried.
TEST_F(Discovery, UnknownIdIsNotConnected) {
  openOk();
  int32_t value = 0;
  const char* text = nullptr;
  int progress = 0;
  EXPECT_EQ(q.Connect("zq-305-9999", nullptr), 2);
  EXPECT_EQ(q.GetIntParameter("ZQ-305-0001", "image_width", &value), 2) << "IDs compare exactly";
  EXPECT_EQ(q.GetDeviceVersion("", &text), 2);
  EXPECT_EQ(q.GetFirmwareUpdateProgress(nullptr, &progress), 2);
  EXPECT_EQ(q.StartGrabbing("nope"), 2);
}

// open.fail makes Open return open.status, and 100 when no status is given. Even with count 2
// nothing becomes reachable. open.delayMs holds Open back at least that long before it succeeds.
TEST_F(Discovery, OpenKnobsFailAndDelay) {
  useScenario(R"({"open": {"fail": true, "status": 7}, "count": 2})");
  std::vector<std::string> ids;
  EXPECT_EQ(open(ids), 7);
  EXPECT_EQ(q.Connect("zq-305-0001", nullptr), 2) << "a failed open opens nothing";

  useScenario(R"({"open": {"fail": true}})");
  EXPECT_EQ(open(ids), 100) << "the default failure status";

  useScenario(R"({"open": {"delayMs": 300}, "count": 1})");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(open(ids), 0);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
  EXPECT_THAT(ids, ElementsAre("zq-305-0001"));
}

TEST_F(Discovery, NullArgumentsToOpenAreRefused) {
  char** array = nullptr;
  int32_t count = 0;
  EXPECT_EQ(q.Open(nullptr, &array, 1000), 17);
  EXPECT_EQ(q.Open(&count, nullptr, 1000), 17);
}

// Every .json file in the scenario folder must open without writing to standard error; only
// open-fails.json expects 100. Requiring at least 10 files keeps the loop from passing when it
// finds nothing.
TEST_F(Discovery, EveryExampleScenarioLoads) {
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(SIM_SCENARIO_DIR)) {
    if (entry.path().extension() != ".json") continue;
    ++files;
    const std::string name = entry.path().filename().string();
    SCOPED_TRACE(name);
    setenv("QUARN_SIM_SCENARIO", entry.path().c_str(), 1);
    std::vector<std::string> ids;
    ::testing::internal::CaptureStderr();
    const int status = open(ids);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(status, name == "open-fails.json" ? 100 : 0);
  }
  EXPECT_GE(files, 10);
}

// 4 << 20 is 4194304 bytes, the 4 MiB named in the refusal messages.
constexpr std::size_t kMaxScenarioBytes = 4u << 20;  // as documented

// sensorList(3) gives {"sensors": [{},{},{}]}: n empty sensor objects that take generated
// defaults.
std::string sensorList(int n) {
  std::string text = R"({"sensors": [)";
  for (int i = 0; i < n; ++i) text += i == 0 ? "{}" : ",{}";
  return text + "]}";
}

// A scenario that is no regular file, or too large, is refused at once with
// a line that says what is wrong: a named pipe would block _Open for ever and
// /dev/zero or a huge file would exhaust memory.
TEST_F(Discovery, ScenarioThatIsNoRegularFileOrTooLargeIsRefusedAtOnce) {
  const auto folder = tempPath("folder.json");
  std::filesystem::create_directory(folder);
  const auto fifo = tempPath("fifo.json");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const auto huge = tempPath("huge.json");
  std::ofstream(huge) << "{}";
  // At 1 GiB the file is far past the bound; only its reported size matters, because the check
  // refuses it before reading.
  std::filesystem::resize_file(huge, std::uintmax_t{1} << 30);  // sparse: takes no room
  // Valid JSON one byte past the bound.
  const auto pastBound = writeFile("past-bound.json", "{}" + std::string(kMaxScenarioBytes - 1, ' '));

  const struct {
    std::filesystem::path path;
    const char* says;
  } cases[] = {{folder, "\": is a folder\n"},
               {fifo, "\": is a named pipe\n"},
               {"/dev/zero", "\": is a character device\n"},
               {huge, "\": is larger than 4 MiB\n"},
               {pastBound, "\": is larger than 4 MiB\n"}};
  // Each case must fail with 100 and write exactly the one line that quotes the path and gives the
  // reason.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    std::vector<std::string> ids;
    const auto [status, err] = openFile(c.path, ids);
    EXPECT_EQ(status, 100);
    EXPECT_EQ(err, "quarn-sim: scenario file \"" + c.path.string() + c.says);
  }
}

// Both bounds are inclusive: a file of exactly 4 MiB opens, and so do 10000 sensors. The 10000th
// ID keeps all five digits and, since 10000 leaves 1 when divided by 3, takes type 305.
TEST_F(Discovery, ScenarioBoundsAdmitTheirLimit) {
  // Exactly the most bytes, padded with blanks.
  std::string full = R"({"count": 2})";
  full.resize(kMaxScenarioBytes, ' ');
  std::vector<std::string> ids;
  auto [status, err] = openFile(writeFile("full.json", full), ids);
  EXPECT_EQ(status, 0) << err;
  EXPECT_EQ(ids.size(), 2u);

  // std::tie assigns new values through the structured bindings, so the second open reuses status
  // and err.
  std::tie(status, err) = openFile(writeFile("most.json", sensorList(10000)), ids);
  EXPECT_EQ(status, 0) << err;
  EXPECT_EQ(ids.size(), 10000u);
  EXPECT_EQ(ids.back(), "zq-305-10000");
}

// std::bad_alloc must not reach a C caller: _Open fails with one line.
TEST_F(Discovery, OutOfMemoryFailsTheOpenWithOneLine) {
#ifdef SIMTEST_SANITIZED
  GTEST_SKIP() << "a sanitizer's shadow memory does not fit under an address space limit";
#else
  // 10,000 sensors take some 180 MB: the open starts and runs out early or late.
  const auto path = useScenario(R"({"count": 10000})");
  const std::string oneLine = "^quarn-sim: scenario file \"" + path.string() + "\": out of memory[^\n]*\n$";
  // The test runs with two amounts of headroom, so the open fails both near its start and late in
  // building the fleet. Either way the pattern admits only one line, though it may carry more
  // after "out of memory".
  for (const std::size_t headroomMiB : {2u, 64u}) {
    SCOPED_TRACE(headroomMiB);
    EXPECT_EXIT(exitAfterRunningUnderMemoryCap(headroomMiB,
                                               [&] {
                                                 int32_t count = 0;
                                                 char** array = nullptr;
                                                 return q.Open(&count, &array, 1000) == 100;
                                               }),
                ::testing::ExitedWithCode(0), oneLine);
  }
#endif
}

// Each case names a scenario that must be refused: its name labels the test, and field is text the
// error must contain.
struct BadScenario {
  const char* name;
  const char* content;  // null: the file does not exist
  const char* field;    // what the message must name besides the file
};

// PrintTo makes googletest show a case by its name instead of dumping the struct's bytes.
void PrintTo(const BadScenario& c, std::ostream* os) { *os << c.name; }

// This is built once at namespace scope because its c_str() is stored in a parameter and must
// outlive it. 10001 is one past the most sensors allowed.
const std::string kTooManySensors = sensorList(10001);

class BadScenarioFile : public SimTest, public ::testing::WithParamInterface<BadScenario> {};

// Each bad file must make Open return 100 and write exactly one line naming the path and the
// field. No fleet may remain afterwards.
TEST_P(BadScenarioFile, OpenFailsWithOneLineNamingFileAndField) {
  const BadScenario& c = GetParam();
  // With a null content the path is in the temporary folder but the file is never created.
  const auto path = c.content ? writeFile("bad.json", c.content) : tempPath("missing.json");
  setenv("QUARN_SIM_SCENARIO", path.c_str(), 1);
  std::vector<std::string> ids;
  ::testing::internal::CaptureStderr();
  const int status = open(ids);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 100);
  EXPECT_THAT(err, HasSubstr(path.string()));
  EXPECT_THAT(err, HasSubstr(c.field));
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  EXPECT_EQ(q.Connect("zq-305-0001", nullptr), 2) << "no fleet after a bad scenario";
}

// The case name becomes the test's suffix; googletest requires these names to be unique and made
// of letters, digits and underscores.
std::string badScenarioName(const ::testing::TestParamInfo<BadScenario>& param) {
  return param.param.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadScenarioFile,
    ::testing::Values(
        BadScenario{"Missing", nullptr, "cannot read the file: No such file or directory"},
        BadScenario{"NotJson", "{\"count\": 3,", "not valid JSON"},
        BadScenario{"TopLevelArray", "[1, 2]", "expected an object"},
        BadScenario{"WrongType", R"({"sensors": [{"id": "a"}, {"sensorType": "305"}]})",
                    "sensors[1].sensorType"},
        BadScenario{"UnknownField", R"({"sensors": [{"id": "a", "colour": 1}]})", "sensors[0].colour"},
        BadScenario{"UnknownTopField", R"({"sensor": []})", "\"sensor\""},
        BadScenario{"CountAndSensors", R"({"count": 1, "sensors": []})", "\"count\""},
        BadScenario{"NegativeDelay", R"({"open": {"delayMs": -1}})", "open.delayMs"},
        BadScenario{"KnownRegisterKeepsItsType", R"({"sensors": [{"registers": {"gain": "high"}}]})",
                    "sensors[0].registers.gain"},
        BadScenario{"GeometryOutOfRange", R"({"sensors": [{"streaming": {"width": 0}}]})",
                    "sensors[0].streaming.width"},
        BadScenario{"FailCallsNamesAFunction", R"({"sensors": [{"failCalls": {"_Open": 2}}]})",
                    "sensors[0].failCalls._Open"},
        BadScenario{"UpdateKnobType", R"({"sensors": [{"update": {"stallAfter99": 1}}]})",
                    "sensors[0].update.stallAfter99"},
        BadScenario{"EmptySequence", R"({"sensors": [{"update": {"progressSequence": []}}]})",
                    "sensors[0].update.progressSequence"},
        BadScenario{"BadHexId", R"({"sensors": [{"idHex": "4100"}]})", "sensors[0].idHex"},
        // 0 is success: the failed update would answer 0 with no progress for ever.
        BadScenario{"FailStatusZero",
                    R"({"sensors": [{"update": {"failAtPercent": 10, "failStatus": 0}}]})",
                    "sensors[0].update.failStatus"},
        BadScenario{"TooManySensors", kTooManySensors.c_str(), "\"sensors\": expected at most 10000"},
        BadScenario{"TooManyGeneratedSensors", R"({"count": 10001})", "\"count\""},
        BadScenario{"BatchLengthPastItsMaximum",
                    R"({"sensors": [{"registers": {"batch_length": 1025}}]})",
                    "sensors[0].registers.batch_length"}),
    badScenarioName);

}  // namespace
}  // namespace simtest
