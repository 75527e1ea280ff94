// Registers: typed round-trips, the binding's register names, faults.
#include "sim_fixture.h"

#include <zsdk/param_names.h>

#include <gmock/gmock.h>

#include <cstdint>
#include <string>
#include <thread>
#include <variant>

namespace simtest {
namespace {

// Opens the scenario chosen by SimTest::SetUp, which clears QUARN_SIM_SCENARIO, and keeps the
// discovered IDs for the tests.
class Registers : public SimTest {
protected:
  void SetUp() override {
    // If the base SetUp fails, for example because the library did not load, the test stops here
    // instead of calling Open through a null pointer.
    ASSERT_NO_FATAL_FAILURE(SimTest::SetUp());
    ids = openOk();
    ASSERT_FALSE(ids.empty());
    // Points into ids.front(), so it stays valid only while `ids` is not modified.
    id = ids.front().c_str();
  }

  // Which typed getters read `name`: a mask of 1 string, 2 int, 4 float, 8 double.
  int readableAs(const char* name) const {
    // Each getter that answers 0 sets its bit in the mask. For example, "gain" is a float, so only
    // GetFloatParameter succeeds and the mask is 4.
    const char* s = nullptr;
    int32_t i = 0;
    float f = 0;
    double d = 0;
    return (q.GetStringParameter(id, name, &s) == 0 ? 1 : 0) |
           (q.GetIntParameter(id, name, &i) == 0 ? 2 : 0) |
           (q.GetFloatParameter(id, name, &f) == 0 ? 4 : 0) |
           (q.GetDoubleParameter(id, name, &d) == 0 ? 8 : 0);
  }

  std::vector<std::string> ids;
  const char* id = nullptr;
};

TEST_F(Registers, EveryNameOfTheBindingExistsWithExactlyOneType) {
  // Exactly one bit must be set. A name readable as both int and double would give 10, and an
  // unreadable name would give 0, and either fails.
  for (std::string_view name : zsdk::ParamNames::All) {
    const int mask = readableAs(std::string(name).c_str());
    EXPECT_TRUE(mask == 1 || mask == 2 || mask == 4 || mask == 8) << name << " mask " << mask;
  }
}

TEST_F(Registers, DefaultsTheBindingCachesAndRelies) {
  int32_t i = 0;
  float f = 0;
  EXPECT_EQ(q.GetIntParameter(id, "image_width", &i), 0);
  EXPECT_EQ(i, 2048);
  EXPECT_EQ(q.GetIntParameter(id, "image_height", &i), 0);
  EXPECT_EQ(i, 1400);
  EXPECT_EQ(q.GetIntParameter(id, "image_offsety", &i), 0);
  EXPECT_EQ(i, 0);
  EXPECT_EQ(q.GetFloatParameter(id, "gain", &f), 0);
  EXPECT_EQ(f, 2.0f);
  EXPECT_EQ(q.GetIntParameter(id, "dyn_sensor_ctrl_max_points", &i), 0);
  EXPECT_EQ(i, 10);
  // For flush_queue only the status is checked, not the value.
  EXPECT_EQ(q.GetIntParameter(id, "flush_queue", &i), 0);
}

TEST_F(Registers, EachTypeRoundTrips) {
  // The UTF-8 bytes go in unchanged and must come back byte for byte.
  EXPECT_EQ(q.SetStringParameter(id, "location", "hall 3 \xc3\xa9"), 0);
  const char* s = nullptr;
  ASSERT_EQ(q.GetStringParameter(id, "location", &s), 0);
  EXPECT_STREQ(s, "hall 3 \xc3\xa9");

  EXPECT_EQ(q.SetIntParameter(id, "exposure", -250), 0);
  int32_t i = 0;
  ASSERT_EQ(q.GetIntParameter(id, "exposure", &i), 0);
  EXPECT_EQ(i, -250);

  EXPECT_EQ(q.SetFloatParameter(id, "gain", 3.25f), 0);
  float f = 0;
  ASSERT_EQ(q.GetFloatParameter(id, "gain", &f), 0);
  EXPECT_EQ(f, 3.25f);

  EXPECT_EQ(q.SetDoubleParameter(id, "peak_x_unit", 0.1234567890123), 0);
  double d = 0;
  ASSERT_EQ(q.GetDoubleParameter(id, "peak_x_unit", &d), 0);
  // Exact equality holds because the value is stored and returned as a double, with no narrowing
  // to float.
  EXPECT_EQ(d, 0.1234567890123);

  // Registers belong to one sensor.
  ASSERT_EQ(q.GetIntParameter(ids[1].c_str(), "exposure", &i), 0);
  // The second sensor's exposure must not show the value set on the first sensor.
  EXPECT_NE(i, -250);
}

TEST_F(Registers, UnknownNameWrongTypeAndNullAreInvalid) {
  const char* s = nullptr;
  int32_t i = 0;
  float f = 0;
  double d = 0;
  struct Case {
    const char* what;
    int status;
  };
  // Every call runs while the array is built, in the order listed and before any check. The
  // refused sets therefore all happen before the reads at the end. "Image_Width" shows that names
  // are case-sensitive.
  const Case cases[] = {
      {"get int unknown", q.GetIntParameter(id, "no_such_register", &i)},
      {"set int unknown", q.SetIntParameter(id, "no_such_register", 1)},
      {"get string unknown", q.GetStringParameter(id, "Image_Width", &s)},
      {"get int of float", q.GetIntParameter(id, "gain", &i)},
      {"get double of float", q.GetDoubleParameter(id, "gain", &d)},
      {"set float of int", q.SetFloatParameter(id, "image_width", 5.0f)},
      {"get float of int", q.GetFloatParameter(id, "image_width", &f)},
      {"set string of int", q.SetStringParameter(id, "image_width", "5")},
      {"set double of string", q.SetDoubleParameter(id, "device_serial_number", 1.0)},
      {"null name", q.GetIntParameter(id, nullptr, &i)},
      {"null cell", q.GetIntParameter(id, "image_width", nullptr)},
      {"null value", q.SetStringParameter(id, "location", nullptr)},
      {"width 0", q.SetIntParameter(id, "image_width", 0)},
      {"height above the limit", q.SetIntParameter(id, "image_height", 100000)},
      // Each batch holds that many lines: a million would exhaust memory.
      {"batch of a million lines", q.SetIntParameter(id, "batch_length", 1000000)},
      {"batch just past the limit", q.SetIntParameter(id, "batch_length", 1025)},
      {"batch of no line", q.SetIntParameter(id, "batch_length", 0)},
      {"grabbing is read-only", q.SetIntParameter(id, "grabbing", 1)},
  };
  // 17 is the status for every kind of invalid call in this table.
  for (const auto& c : cases) EXPECT_EQ(c.status, 17) << c.what;
  ASSERT_EQ(q.GetIntParameter(id, "image_width", &i), 0);
  EXPECT_EQ(i, 2048) << "refused sets change nothing";
  // The default batch_length is 1. Together with the refusals of 0 and 1025, accepting 1024 fixes
  // the valid range at 1 to 1024 inclusive.
  ASSERT_EQ(q.GetIntParameter(id, "batch_length", &i), 0);
  EXPECT_EQ(i, 1);
  EXPECT_EQ(q.SetIntParameter(id, "batch_length", 1024), 0) << "the longest batch";
}

TEST_F(Registers, ScenarioRegistersKeepKnownTypesAndTypeNewOnesFromJson) {
  // Known names keep their own type, so the JSON integer 3 for gain reads back as the float 3.0.
  // New names take their type from the JSON value: string, integer or fractional number.
  useScenario(R"({"sensors": [{"id": "s",
      "registers": {"gain": 3, "image_width": 640, "my_text": "x", "my_int": 7, "my_real": 0.5},
      "failRegisters": {"exposure": 17, "temperature": 100}}]})");
  ASSERT_EQ(openOk().size(), 1u);
  float f = 0;
  int32_t i = 0;
  double d = 0;
  const char* s = nullptr;
  EXPECT_EQ(q.GetFloatParameter("s", "gain", &f), 0);
  EXPECT_EQ(f, 3.0f);
  EXPECT_EQ(q.GetIntParameter("s", "image_width", &i), 0);
  EXPECT_EQ(i, 640);
  EXPECT_EQ(q.GetStringParameter("s", "my_text", &s), 0);
  EXPECT_STREQ(s, "x");
  EXPECT_EQ(q.GetIntParameter("s", "my_int", &i), 0);
  EXPECT_EQ(i, 7);
  EXPECT_EQ(q.GetDoubleParameter("s", "my_real", &d), 0);
  EXPECT_EQ(d, 0.5);

  // Forced faults, on get and on set alike.
  EXPECT_EQ(q.GetIntParameter("s", "exposure", &i), 17);
  EXPECT_EQ(q.SetIntParameter("s", "exposure", 5), 17);
  EXPECT_EQ(q.GetFloatParameter("s", "temperature", &f), 100);
  EXPECT_EQ(q.SetFloatParameter("s", "temperature", 5), 100);
}

TEST_F(Registers, FailCallsForcesAStatusOnOneFunction) {
  // failCalls is keyed by the exported symbol name with its leading underscore, the same names
  // load() passes to dlsym.
  useScenario(R"({"sensors": [{"id": "s",
      "failCalls": {"_GetDeviceVersion": 2, "_Connect": 100, "_GetIntParameter": 17}}]})");
  openOk();
  const char* v = nullptr;
  int32_t i = 0;
  float f = 0;
  EXPECT_EQ(q.GetDeviceVersion("s", &v), 2);
  EXPECT_EQ(q.Connect("s", nullptr), 100);
  EXPECT_EQ(q.GetIntParameter("s", "image_width", &i), 17);
  EXPECT_EQ(q.GetFloatParameter("s", "gain", &f), 0) << "other functions answer";
}

TEST_F(Registers, TextResultStaysUntilTheNextTextResultOnTheSameThread) {
  const char* serial = nullptr;
  // A text result stays valid across later calls on the same thread that return no text.
  ASSERT_EQ(q.GetStringParameter(id, "device_serial_number", &serial), 0);
  int32_t i = 0;
  ASSERT_EQ(q.GetIntParameter(id, "image_width", &i), 0);  // no text result
  EXPECT_STREQ(serial, "21050001");

  // Another thread's text results are its own.
  std::string other;
  // The thread is joined before `other` is read. Its version text must leave this thread's serial
  // text untouched.
  std::thread([&] {
    const char* v = nullptr;
    if (q.GetDeviceVersion(id, &v) == 0) other = v;
  }).join();
  EXPECT_EQ(other, "2.4.1");
  EXPECT_STREQ(serial, "21050001");
}

}  // namespace
}  // namespace simtest
