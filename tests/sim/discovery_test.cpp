// Discovery: the default fleet, scenario fleets, bad scenario files, open knobs.
#include "sim_fixture.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

namespace simtest {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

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
};

TEST_F(Discovery, DefaultFleetHasFourSensorsOneRefusingConnection) {
  const auto ids = openOk();
  ASSERT_THAT(ids, ElementsAre("zq-305-0001", "zq-2700-0002", "zq-2720-0003", "zq-305-0004"));

  struct Expected {
    int connect;
    int32_t type;
    const char* version;
    const char* serial;
  };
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
  ASSERT_THAT(ids, ElementsAre("g2-a", "zq-2720-0002", "A\xff" "B", "g2-a"));
  EXPECT_EQ(version("g2-a"), "2.0.0");
  EXPECT_EQ(serial("g2-a"), "S-1") << "a duplicate ID reaches the first sensor that has it";
  EXPECT_EQ(version(ids[1]), "3.0.2");
  EXPECT_EQ(serial(ids[1]), "21050002");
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
  ASSERT_EQ(q.Open(&count, &array, 1000), 0);
  EXPECT_EQ(count, 0);
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(array[0], nullptr);
}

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

struct BadScenario {
  const char* name;
  const char* content;  // null: the file does not exist
  const char* field;    // what the message must name besides the file
};

void PrintTo(const BadScenario& c, std::ostream* os) { *os << c.name; }

class BadScenarioFile : public SimTest, public ::testing::WithParamInterface<BadScenario> {};

TEST_P(BadScenarioFile, OpenFailsWithOneLineNamingFileAndField) {
  const BadScenario& c = GetParam();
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

std::string badScenarioName(const ::testing::TestParamInfo<BadScenario>& param) {
  return param.param.name;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadScenarioFile,
    ::testing::Values(
        BadScenario{"Missing", nullptr, "cannot read"},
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
        BadScenario{"BadHexId", R"({"sensors": [{"idHex": "4100"}]})", "sensors[0].idHex"}),
    badScenarioName);

}  // namespace
}  // namespace simtest
