// Sensor handle: connection, typed registers and the cached geometry.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "core_test_support.h"

using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;
using zsdk_test::captureLines;
using zsdk_test::SimTest;

namespace {

// Polling threads read a handle's identity without a lock, so it is set when
// the handle is made and can never change afterwards.
template <typename T>
concept RenamableHandle = requires(T& handle) { handle.setIdentity(std::string()); };
// The concept holds only if `setIdentity` can be called with a `std::string` on a non-const
// Sensor. Giving Sensor such a member therefore fails the build, not a run.
static_assert(!RenamableHandle<zsdk::Sensor>);

// idBytes keeps the raw bytes given at construction, and id() renders them as text. Here the byte
// 0xFF becomes the four characters \xFF, with upper-case hex. A default-made handle has no bytes
// at all and an empty id.
TEST(SensorIdentity, NamedAtConstructionOnly) {
  const zsdk::Sensor unnamed;
  EXPECT_EQ(unnamed.idBytes(), std::nullopt);
  EXPECT_EQ(unnamed.id(), "");
  const zsdk::Sensor named(std::string("zq\xff", 3));
  EXPECT_EQ(named.idBytes(), std::string("zq\xff", 3));
  EXPECT_EQ(named.id(), "zq\\xFF");
}

// One sensor whose registers differ from a fresh handle's cached values.
std::string scenario(const std::string& extra = "") {
  // `extra` is spliced in as one more field of the same sensor object, after the closed registers
  // object. For example, scenario(R"("refuseConnection": true)") ends with "my_text": "x"},
  // "refuseConnection": true}]}.
  return R"({"sensors": [{"id": "s1", "serial": "21050001", "firmwareVersion": "2.4.1",
      "registers": {"image_width": 1024, "image_height": 512, "gain": 3.5,
                    "my_double": 0.5, "my_text": "x"})" +
         (extra.empty() ? "" : ", " + extra) + "}]}";
}

using SensorTest = SimTest;

TEST_F(SensorTest, ConnectRereadsWidthHeightGainInOrder) {
  const auto sensor = discoverOne(scenario());
  ASSERT_NE(sensor, nullptr);
  // The snapshot leaves discovery's own library calls out, so only the calls made by connect are
  // compared.
  const auto before = traceSize();
  bool ok = false;
  // No output is expected: a successful connect, including its re-reads, writes no line.
  const auto out = captureLines([&] { ok = sensor->connect(); });
  EXPECT_TRUE(ok);
  EXPECT_THAT(out, IsEmpty());
  EXPECT_THAT(traceSince(before),
              ElementsAre(R"(_Connect id="s1")", R"(_GetIntParameter id="s1" name="image_width")",
                          R"(_GetIntParameter id="s1" name="image_height")",
                          R"(_GetFloatParameter id="s1" name="gain")"));
  EXPECT_EQ(sensor->width(), 1024);
  EXPECT_EQ(sensor->height(), 512);
  EXPECT_EQ(sensor->gain(), 3.5);
}

// The gain register fails with status 17 while width and height read normally.
TEST_F(SensorTest, ConnectWithUnreadableGainStillSucceeds) {
  const auto sensor = discoverOne(scenario(R"("failRegisters": {"gain": 17})"));
  ASSERT_NE(sensor, nullptr);
  bool ok = false;
  const auto out = captureLines([&] { ok = sensor->connect(); });
  EXPECT_TRUE(ok);
  // The failed re-read writes the getter's line but does not turn connect into a failure. The gain
  // cache ends up empty rather than keeping the fresh handle's 2.0.
  EXPECT_THAT(out, ElementsAre("[pyZsdk] Failed to get float parameter 'gain'"));
  EXPECT_EQ(sensor->gain(), std::nullopt);
  EXPECT_EQ(sensor->width(), 1024);
  EXPECT_EQ(sensor->height(), 512);
}

// When the connection is refused, connect stops after _Connect and reads nothing. Width, height
// and gain keep the fresh-handle values 2048, 1400 and 2.0, not the scenario's 1024, 512 and 3.5.
TEST_F(SensorTest, RefusedConnectKeepsCacheAndReadsNothing) {
  const auto sensor = discoverOne(scenario(R"("refuseConnection": true)"));
  ASSERT_NE(sensor, nullptr);
  const auto before = traceSize();
  bool ok = true;
  const auto out = captureLines([&] { ok = sensor->connect(); });
  EXPECT_FALSE(ok);
  EXPECT_THAT(out, ElementsAre("[pyZsdk] Failed to connect sensor"));
  EXPECT_THAT(traceSince(before), ElementsAre(R"(_Connect id="s1")"));
  EXPECT_EQ(sensor->width(), 2048);
  EXPECT_EQ(sensor->height(), 1400);
  EXPECT_EQ(sensor->gain(), 2.0);
}

// Kind selects the typed getter or setter a row exercises.
enum class Kind { Int, Float, Double, String };

// One setter call per row, with everything it must leave behind: the returned bool, the lines
// written, the library calls made, and the three cached values read afterwards.
struct SetterCase {
  const char* name;
  Kind kind;
  double number;
  const char* text;
  const char* failRegisters;  // scenario field, or "" for none
  bool result;
  std::vector<std::string> lines;
  std::vector<std::string> calls;  // trace lines of the set and its re-read
  std::optional<std::int32_t> width;
  std::optional<std::int32_t> height;
  std::optional<double> gain;
};

bool callSetter(zsdk::Sensor& s, const SetterCase& c) {
  switch (c.kind) {
    // The number is cast for the int setter, so 1000.0 is passed as 1000.
    case Kind::Int: return s.setIntParameter(c.name, static_cast<std::int32_t>(c.number));
    case Kind::Float: return s.setFloatParameter(c.name, c.number);
    case Kind::Double: return s.setDoubleParameter(c.name, c.number);
    case Kind::String: return s.setStringParameter(c.name, c.text);
  }
  // Reached only for a Kind value outside the four enumerators.
  return false;
}

// Which setter re-reads which cached value, and what a failure leaves.
TEST_F(SensorTest, SetterRereadRules) {
  // These are what a handle holds before any connect or re-read, as the refused-connect test also
  // shows.
  const std::optional<std::int32_t> W = 2048, H = 1400;  // fresh-handle cache
  const std::optional<double> G = 2.0;
  // Which names trigger a re-read: image_width and image_offsetx re-read image_width; image_height
  // and image_offsety re-read image_height; gain re-reads gain. Any other name re-reads nothing.
  // The cache takes the sensor's value, not the value set: after offsetx is set to 8, width
  // becomes 1024 from the register.
  const SetterCase cases[] = {
      {"image_width", Kind::Int, 1000, "", "", true, {},
       {R"(_SetIntParameter id="s1" name="image_width" value=1000)",
        R"(_GetIntParameter id="s1" name="image_width")"}, 1000, H, G},
      {"image_offsetx", Kind::Int, 8, "", "", true, {},
       {R"(_SetIntParameter id="s1" name="image_offsetx" value=8)",
        R"(_GetIntParameter id="s1" name="image_width")"}, 1024, H, G},
      {"image_height", Kind::Int, 700, "", "", true, {},
       {R"(_SetIntParameter id="s1" name="image_height" value=700)",
        R"(_GetIntParameter id="s1" name="image_height")"}, W, 700, G},
      {"image_offsety", Kind::Int, 4, "", "", true, {},
       {R"(_SetIntParameter id="s1" name="image_offsety" value=4)",
        R"(_GetIntParameter id="s1" name="image_height")"}, W, 512, G},
      {"flush_queue", Kind::Int, 0, "", "", true, {},
       {R"(_SetIntParameter id="s1" name="flush_queue" value=0)"}, W, H, G},
      {"gain", Kind::Float, 3.25, "", "", true, {},
       {R"(_SetFloatParameter id="s1" name="gain" value=3.25)",
        R"(_GetFloatParameter id="s1" name="gain")"}, W, H, 3.25},
      {"agc_gain", Kind::Float, 1.5, "", "", true, {},
       {R"(_SetFloatParameter id="s1" name="agc_gain" value=1.5)"}, W, H, G},
      {"my_double", Kind::Double, 0.75, "", "", true, {},
       {R"(_SetDoubleParameter id="s1" name="my_double" value=0.75)"}, W, H, G},
      {"my_text", Kind::String, 0, "y", "", true, {},
       {R"(_SetStringParameter id="s1" name="my_text" value="y")"}, W, H, G},
      // a failed set re-reads nothing and keeps the cache
      {"image_width", Kind::Int, 1000, "", R"("failRegisters": {"image_width": 17})", false,
       {"[pyZsdk] Failed to set int parameter 'image_width'"},
       {R"(_SetIntParameter id="s1" name="image_width" value=1000)"}, W, H, G},
      {"gain", Kind::Float, 3.25, "", R"("failRegisters": {"gain": 2})", false,
       {"[pyZsdk] Failed to set float parameter 'gain'"},
       {R"(_SetFloatParameter id="s1" name="gain" value=3.25)"}, W, H, G},
      {"my_double", Kind::Double, 0.75, "", R"("failRegisters": {"my_double": 100})", false,
       {"[pyZsdk] Failed to set double parameter 'my_double'"},
       {R"(_SetDoubleParameter id="s1" name="my_double" value=0.75)"}, W, H, G},
      {"my_text", Kind::String, 0, "y", R"("failRegisters": {"my_text": 17})", false,
       {"[pyZsdk] Failed to set string parameter 'my_text'"},
       {R"(_SetStringParameter id="s1" name="my_text" value="y")"}, W, H, G},
      // the set succeeds, its re-read fails: the cached value is gone
      {"image_offsetx", Kind::Int, 8, "", R"("failRegisters": {"image_width": 17})", true,
       {"[pyZsdk] Failed to get int parameter 'image_width'"},
       {R"(_SetIntParameter id="s1" name="image_offsetx" value=8)",
        R"(_GetIntParameter id="s1" name="image_width")"}, std::nullopt, H, G},
  };
  // Each row discovers its sensor again from its own scenario. The expectations use the
  // fresh-handle values, so no cache state carries from one row to the next.
  for (const auto& c : cases) {
    // The same register name appears both with and without failing registers; the suffix keeps the
    // two traces apart.
    SCOPED_TRACE(std::string(c.name) + (c.failRegisters[0] ? " with failing registers" : ""));
    const auto sensor = discoverOne(scenario(c.failRegisters));
    ASSERT_NE(sensor, nullptr);
    const auto before = traceSize();
    // Priming `result` with the opposite of the expected value catches a setter that never
    // returned into it.
    bool result = !c.result;
    const auto out = captureLines([&] { result = callSetter(*sensor, c); });
    EXPECT_EQ(result, c.result);
    EXPECT_THAT(out, ElementsAreArray(c.lines));
    EXPECT_THAT(traceSince(before), ElementsAreArray(c.calls));
    EXPECT_EQ(sensor->width(), c.width);
    EXPECT_EQ(sensor->height(), c.height);
    EXPECT_EQ(sensor->gain(), c.gain);
  }
}

using Value = std::variant<std::monostate, std::int32_t, double, std::string>;

// Wraps each typed getter's optional in one variant. An empty optional becomes monostate, so "no
// value" compares equal to Value{} whichever getter failed.
Value callGetter(zsdk::Sensor& s, Kind kind, const std::string& name) {
  switch (kind) {
    case Kind::Int:
      if (auto v = s.getIntParameter(name)) return *v;
      break;
    case Kind::Float:
      if (auto v = s.getFloatParameter(name)) return *v;
      break;
    case Kind::Double:
      if (auto v = s.getDoubleParameter(name)) return *v;
      break;
    case Kind::String:
      if (auto v = s.getStringParameter(name)) return *v;
      break;
  }
  // Reached when the getter returned no value.
  return std::monostate{};
}

// Sets register `name` of the given kind to 7 (a text to "y"). The name stays
// a std::string all the way, so a NUL in it is passed on.
bool callSetterNamed(zsdk::Sensor& s, Kind kind, const std::string& name) {
  switch (kind) {
    case Kind::Int: return s.setIntParameter(name, 7);
    case Kind::Float: return s.setFloatParameter(name, 7);
    case Kind::Double: return s.setDoubleParameter(name, 7);
    case Kind::String: return s.setStringParameter(name, "y");
  }
  return false;
}

// Values come back typed; unknown names and wrong types give no value and the
// getter's line. Names the table does not know go to the library unchanged.
TEST_F(SensorTest, TypedGetters) {
  // Rows list the kind, the name, the expected value or monostate, the expected failure line, and
  // the one library call the getter must make.
  const struct {
    Kind kind;
    const char* name;
    Value value;
    const char* line;  // "" when none
    const char* call;
  } cases[] = {
      {Kind::Int, "image_width", std::int32_t{1024}, "",
       R"(_GetIntParameter id="s1" name="image_width")"},
      {Kind::Float, "gain", 3.5, "", R"(_GetFloatParameter id="s1" name="gain")"},
      {Kind::Double, "my_double", 0.5, "", R"(_GetDoubleParameter id="s1" name="my_double")"},
      {Kind::String, "my_text", std::string("x"), "",
       R"(_GetStringParameter id="s1" name="my_text")"},
      {Kind::Int, "no_such_reg", std::monostate{}, "[pyZsdk] Failed to get int parameter 'no_such_reg'",
       R"(_GetIntParameter id="s1" name="no_such_reg")"},
      {Kind::Float, "image_width", std::monostate{},
       "[pyZsdk] Failed to get float parameter 'image_width'",
       R"(_GetFloatParameter id="s1" name="image_width")"},
      {Kind::Double, "gain", std::monostate{}, "[pyZsdk] Failed to get double parameter 'gain'",
       R"(_GetDoubleParameter id="s1" name="gain")"},
      {Kind::String, "image_width", std::monostate{},
       "[pyZsdk] Failed to get string parameter 'image_width'",
       R"(_GetStringParameter id="s1" name="image_width")"},
  };
  // One sensor serves every row. Each row compares only the trace entries made after its own
  // snapshot.
  const auto sensor = discoverOne(scenario());
  ASSERT_NE(sensor, nullptr);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = traceSize();
    Value got;
    const auto out = captureLines([&] { got = callGetter(*sensor, c.kind, c.name); });
    // Variant equality checks the alternative before the value. A getter must therefore return its
    // own type: an int 1024 would not equal a double 1024.
    EXPECT_EQ(got, c.value);
    if (c.line[0] != '\0') {
      EXPECT_THAT(out, ElementsAre(c.line));
    } else {
      EXPECT_THAT(out, IsEmpty());
    }
    // Exactly one library call per getter, even for unknown names and wrong types. The name is not
    // filtered before it reaches the library.
    EXPECT_THAT(traceSince(before), ElementsAre(c.call));
  }
}

// Register names that no sensor has, each in the failure line of a getter
// or setter: control characters are escaped so the name cannot end its line
// or forge another, a backslash is doubled only where it would read as an
// escape, and other text, UTF-8 included, stays as it is.
TEST_F(SensorTest, RegisterNamesInLinesKeepTheirLineWhole) {
  // Worked cases: a backslash followed by the letter n is doubled to two backslashes then n,
  // because it would otherwise read as the newline escape. In backslash-s and in a trailing
  // backslash, the backslash stays single. A backslash before a real newline becomes two
  // backslashes followed by the newline's own escape, backslash n. The two UTF-8 bytes pass
  // through unchanged.
  const struct {
    Kind kind;
    bool set;
    std::string name;
    const char* line;
  } cases[] = {
      {Kind::Int, false, "no\n[pyZsdk] forged",
       "Failed to get int parameter 'no\\n[pyZsdk] forged'"},
      {Kind::Int, true, "a\r\nb", "Failed to set int parameter 'a\\r\\nb'"},
      {Kind::Float, false, "tab\there", "Failed to get float parameter 'tab\\there'"},
      {Kind::Float, true, "\x01\x1b[31m\x7f",
       "Failed to set float parameter '\\x01\\x1B[31m\\x7F'"},
      {Kind::Double, false, "back\\slash", "Failed to get double parameter 'back\\slash'"},
      {Kind::Double, true, "a\\nb", "Failed to set double parameter 'a\\\\nb'"},
      {Kind::String, false, "a\\\nb", "Failed to get string parameter 'a\\\\\\nb'"},
      {Kind::String, true, "\xC3\xBC" "ber\\", "Failed to set string parameter '\xC3\xBC" "ber\\'"},
  };
  const auto sensor = discoverOne(scenario());
  ASSERT_NE(sensor, nullptr);
  for (const auto& c : cases) {
    // PrintToString shows the control characters escaped, so the trace label stays readable.
    SCOPED_TRACE(testing::PrintToString(c.name));
    std::vector<std::string> out;
    if (c.set) {
      // Every one of these names fails, so the setter must return false and write exactly one
      // line.
      out = captureLines([&] { EXPECT_FALSE(callSetterNamed(*sensor, c.kind, c.name)); });
    } else {
      out = captureLines([&] { EXPECT_EQ(callGetter(*sensor, c.kind, c.name), Value{}); });
    }
    // The name sits between quotes after the binding's prefix, and the whole message arrives as a
    // single captured line.
    EXPECT_THAT(out, ElementsAre(std::string("[pyZsdk] ") + c.line));
  }
}

// The window writes its own lines through the same writer, with sensor IDs,
// versions and paths in them: each stays one line as well.
TEST(LineWriter, ControlCharactersInALineAreEscaped) {
  // Unlike the binding's own messages, the expected output has no "[pyZsdk] " prefix: the text is
  // written as given, with only its control characters escaped.
  const auto out = captureLines([] {
    zsdk::writeLine("Connecting to sensor with ID a\nConnected OK\r\x1b[2K\x7f");
  });
  // The carriage return becomes \r, and bytes without a short escape become \x with two upper-case
  // hex digits, here 1B and 7F.
  EXPECT_THAT(out, ElementsAre("Connecting to sensor with ID a\\nConnected OK\\r\\x1B[2K\\x7F"));
}

// A name holding a NUL would reach the library cut short while the cache
// checks see the whole name ("image_width\0x" would set the width and leave
// the cached one stale): every getter and setter refuses it with one line and
// calls nothing.
TEST_F(SensorTest, RegisterNamesHoldingNulAreRefused) {
  using namespace std::string_literals;
  // In the refusal line the NUL shows as \x00, and any characters around it are escaped as in the
  // other lines, such as the newline after "gain".
  const struct {
    Kind kind;
    bool set;
    std::string name;
    const char* line;
  } cases[] = {
      {Kind::Int, true, "image_width\0x"s,
       "Refused to set int parameter 'image_width\\x00x': the name holds a NUL byte"},
      {Kind::Int, true, "image_offsety\0"s,
       "Refused to set int parameter 'image_offsety\\x00': the name holds a NUL byte"},
      {Kind::Float, true, "gain\0\n"s,
       "Refused to set float parameter 'gain\\x00\\n': the name holds a NUL byte"},
      {Kind::Double, true, "my_double\0"s,
       "Refused to set double parameter 'my_double\\x00': the name holds a NUL byte"},
      {Kind::String, true, "\0my_text"s,
       "Refused to set string parameter '\\x00my_text': the name holds a NUL byte"},
      {Kind::Int, false, "image_width\0x"s,
       "Refused to get int parameter 'image_width\\x00x': the name holds a NUL byte"},
      {Kind::Float, false, "gain\0"s,
       "Refused to get float parameter 'gain\\x00': the name holds a NUL byte"},
      {Kind::Double, false, "my_double\0"s,
       "Refused to get double parameter 'my_double\\x00': the name holds a NUL byte"},
      {Kind::String, false, "my_text\0"s,
       "Refused to get string parameter 'my_text\\x00': the name holds a NUL byte"},
  };
  // Each row gets its own connected sensor, so the cache holds the sensor's 1024, 512 and 3.5. A
  // cache left stale by the refused call would then differ from what the registers read.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.name) + (c.set ? " set" : " get"));
    const auto sensor = discoverOne(scenario());
    ASSERT_NE(sensor, nullptr);
    // The connect's calls and lines happen before the snapshot and are discarded. The assertion
    // here only stops the lambda, not the row.
    captureLines([&] { ASSERT_TRUE(sensor->connect()); });
    const auto before = traceSize();
    std::vector<std::string> out;
    if (c.set) {
      out = captureLines([&] { EXPECT_FALSE(callSetterNamed(*sensor, c.kind, c.name)); });
    } else {
      out = captureLines([&] { EXPECT_EQ(callGetter(*sensor, c.kind, c.name), Value{}); });
    }
    EXPECT_THAT(out, ElementsAre(std::string("[pyZsdk] ") + c.line));
    // A refused name never reaches the library: not a single call is traced.
    EXPECT_THAT(traceSince(before), IsEmpty());
    // the sensor's registers and the cache still agree
    EXPECT_EQ(sensor->getIntParameter("image_width"), 1024);
    EXPECT_EQ(sensor->getIntParameter("image_height"), 512);
    EXPECT_EQ(sensor->getFloatParameter("gain"), 3.5);
    EXPECT_EQ(sensor->getDoubleParameter("my_double"), 0.5);
    EXPECT_EQ(sensor->getStringParameter("my_text"), "x");
    EXPECT_EQ(sensor->width(), 1024);
    EXPECT_EQ(sensor->height(), 512);
    EXPECT_EQ(sensor->gain(), 3.5);
  }
}

// The serial number is read through the string register device_serial_number. An empty reported
// serial counts as a failure and returns "". An unreadable register writes the getter's line
// followed by the serial line.
TEST_F(SensorTest, SerialNumber) {
  const struct {
    const char* label;
    std::string json;
    std::string serial;
    std::vector<std::string> lines;
  } cases[] = {
      {"reported", scenario(), "21050001", {}},
      {"empty", R"({"sensors": [{"id": "s1", "serial": ""}]})", "",
       {"[pyZsdk] Failed to get sensor serial number"}},
      {"unreadable", scenario(R"("failRegisters": {"device_serial_number": 2})"), "",
       {"[pyZsdk] Failed to get string parameter 'device_serial_number'",
        "[pyZsdk] Failed to get sensor serial number"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto sensor = discoverOne(c.json);
    ASSERT_NE(sensor, nullptr);
    // The "unset" sentinel shows whether the call assigned anything at all.
    std::string serial = "unset";
    const auto out = captureLines([&] { serial = sensor->getSerialNumber(); });
    EXPECT_EQ(serial, c.serial);
    EXPECT_THAT(out, ElementsAreArray(c.lines));
  }
}

// The version comes back as an optional string taken from the scenario's firmwareVersion.
TEST_F(SensorTest, DeviceVersion) {
  auto sensor = discoverOne(scenario());
  ASSERT_NE(sensor, nullptr);
  EXPECT_EQ(sensor->getDeviceVersion(), "2.4.1");

  // `failCalls` names a library function for the simulator to fail with the given status. The
  // version is then empty, and exactly one line is written.
  sensor = discoverOne(scenario(R"("failCalls": {"_GetDeviceVersion": 2})"));
  ASSERT_NE(sensor, nullptr);
  std::optional<std::string> version = "unset";
  const auto out = captureLines([&] { version = sensor->getDeviceVersion(); });
  EXPECT_EQ(version, std::nullopt);
  EXPECT_THAT(out, ElementsAre("[pyZsdk] Failed to get device version"));
}

// Operations that only report the library's status, each with its failure
// line; reboot ignores the status altogether.
TEST_F(SensorTest, StatusOnlyOperations) {
  // Each row names the library function, the call that reaches it, the one trace entry expected,
  // and the line written when it fails.
  const struct {
    const char* function;
    std::function<bool(zsdk::Sensor&)> call;
    const char* trace;
    const char* failureLine;  // nullptr: succeeds whatever the status
  } cases[] = {
      {"_IsConnected", [](zsdk::Sensor& s) { return s.isConnected(); }, R"(_IsConnected id="s1")",
       "[pyZsdk] Failed to get sensor connection status"},
      {"_ConvertPixelsToMicrometers",
       [](zsdk::Sensor& s) { return s.convertPixelsToMillimeters(1.5, 2.25); },
       R"(_ConvertPixelsToMicrometers id="s1" x=1.5 z=2.25)",
       "[pyZsdk] Failed to convert pixels to millimeters"},
      {"_SetLineSortingOrder", [](zsdk::Sensor& s) { return s.setLineSortingOrder(1); },
       R"(_SetLineSortingOrder id="s1" order=1)", "[pyZsdk] Failed to set line sorting order"},
      {"_Reboot", [](zsdk::Sensor& s) { return s.reboot(); }, R"(_Reboot id="s1")", nullptr},
  };
  for (const auto& c : cases) {
    // Each operation runs twice, once on a sensor whose scenario fails that function with status
    // 100. The single expected trace entry shows the call is made exactly once either way.
    for (const bool fail : {false, true}) {
      SCOPED_TRACE(std::string(c.function) + (fail ? " failing" : " succeeding"));
      const auto sensor = discoverOne(
          scenario(fail ? std::string(R"("failCalls": {")") + c.function + R"(": 100})" : ""));
      ASSERT_NE(sensor, nullptr);
      // Connect first so the operation runs on a connected handle; connect's own lines are
      // discarded.
      captureLines([&] { ASSERT_TRUE(sensor->connect()); });
      const auto before = traceSize();
      bool result = false;
      const auto out = captureLines([&] { result = c.call(*sensor); });
      EXPECT_THAT(traceSince(before), ElementsAre(c.trace));
      // Reboot has no failure line, so it must return true and stay silent even when its library
      // call fails.
      if (!fail || c.failureLine == nullptr) {
        EXPECT_TRUE(result);
        EXPECT_THAT(out, IsEmpty());
      } else {
        EXPECT_FALSE(result);
        EXPECT_THAT(out, ElementsAre(c.failureLine));
      }
    }
  }
}

// The library writes the converted values back into the two cells; the
// simulator scales by its unit registers (millimetres per pixel, times 1000).
TEST_F(SensorTest, PixelsToMicrometersReturnsWhatTheLibraryWroteBack) {
  // Worked numbers: x = 10 pixels × 0.02 × 1000 = 200, and z = 3 × 0.5 × 1000 = 1500. Whole-number
  // doubles appear in the trace without decimals, as x=10 z=3.
  const auto sensor = discoverOne(scenario(R"("registers": {"peak_x_unit": 0.02, "peak_y_unit": 0.5})"));
  ASSERT_NE(sensor, nullptr);
  const auto before = traceSize();
  std::optional<zsdk::PixelsInMicrometers> result;
  const auto out = captureLines([&] { result = sensor->pixelsToMicrometers(10.0, 3.0); });
  ASSERT_TRUE(result.has_value());
  EXPECT_DOUBLE_EQ(result->x, 200.0);
  EXPECT_DOUBLE_EQ(result->z, 1500.0);
  EXPECT_THAT(out, IsEmpty());
  EXPECT_THAT(traceSince(before), ElementsAre(R"(_ConvertPixelsToMicrometers id="s1" x=10 z=3)"));

  // On failure the result is empty and one line is written, naming micrometers rather than the
  // millimetre wording used by convertPixelsToMillimeters.
  const auto failing = discoverOne(scenario(R"("failCalls": {"_ConvertPixelsToMicrometers": 17})"));
  ASSERT_NE(failing, nullptr);
  const auto lines = captureLines([&] { result = failing->pixelsToMicrometers(10.0, 3.0); });
  EXPECT_FALSE(result.has_value());
  EXPECT_THAT(lines, ElementsAre("[pyZsdk] Failed to convert pixels to micrometers"));
}

}  // namespace
