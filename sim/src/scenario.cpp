/*
 * Reads a JSON scenario file into a FleetSetup and reports the first fault it finds as one line on
 * stderr. Each reader checks an object's keys against a fixed list and converts values with typed
 * helpers that throw ScenarioError carrying the dotted path of the field, such as
 * "sensors[2].update.failStatus". loadScenario catches that error, JSON errors and allocation
 * failure, prints the line and yields no value. Every sensor starts from generatedSensor at its
 * index, and the file overrides only the fields it names. The fleet's identity joins the path and
 * the full file bytes, which Fleet compares when deciding whether flashed firmware carries over.
 */
#include "scenario.h"

#include "family.h"
#include "regular_file.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstdio>
#include <initializer_list>
#include <limits>
#include <new>

namespace quarn_sim {
namespace {

using nlohmann::json;

// A scenario fault: the field at fault (empty when the file as a whole is) and why.
struct ScenarioError {
  std::string field;
  std::string what;
};

// Thrown rather than returned: each reader unwinds straight to loadScenario, which turns it into
// the report line.
[[noreturn]] void fail(const std::string& field, const std::string& what) {
  throw ScenarioError{field, what};
}

// The names accepted as keys of "failCalls"; isPerSensorFunction scans this list.
constexpr std::array<std::string_view, 31> kPerSensorFunctions = {
    "_Connect", "_IsConnected", "_GetDeviceVersion", "_Reboot", "_ConvertPixelsToMicrometers",
    "_SetLineSortingOrder", "_GetStringParameter", "_SetStringParameter", "_GetIntParameter",
    "_SetIntParameter", "_GetFloatParameter", "_SetFloatParameter", "_GetDoubleParameter",
    "_SetDoubleParameter", "_UpdateFirmware", "_GetFirmwareUpdateProgress", "_StartGrabbing",
    "_StopGrabbing", "_SetRawImageCallback", "_SetLineCallback", "_SetProfileCallback",
    "_SetFrameGrabbedCallback", "_SetBatchCallback", "_WriteSensorData", "_ReadCameraData",
    "_WriteSensorDataFromFile", "_ReadSensorDataToFile", "_FieldCalibrationSave",
    "_GetDynamicSensorCtrlParameters", "_DynamicSensorCtrlParameters", "_AdjustRoiAndFps"};

void requireObject(const json& j, const std::string& field,
                   std::initializer_list<std::string_view> allowed) {
  // Null, arrays and scalars all fail here with the parent's path.
  if (!j.is_object()) fail(field, "expected an object");
  for (const auto& [key, value] : j.items()) {
    bool known = false;
    for (auto name : allowed) known = known || name == key;
    // Only the first unknown key is reported; at the top level the key stands alone without a
    // leading dot.
    if (!known) fail(field.empty() ? key : field + "." + key, "unknown field");
  }
}

std::string sub(const std::string& field, const char* key) {
  // Example: sub("update", "hangMs") gives "update.hangMs", and sub("", "open") gives "open".
  return field.empty() ? std::string(key) : field + "." + key;
}

int64_t integer(const json& j, const std::string& field, int64_t lo, int64_t hi) {
  // A float such as 3.0 is not an integer to the parser, so it fails here.
  if (!j.is_number_integer()) fail(field, "expected an integer");
  int64_t v = 0;
  // The parser stores a non-negative integer as unsigned; one above the int64 maximum is refused
  // before conversion instead of wrapping.
  if (j.is_number_unsigned()) {
    const auto u = j.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) fail(field, "out of range");
    v = static_cast<int64_t>(u);
  } else {
    v = j.get<int64_t>();
  }
  // Both bounds are inclusive.
  if (v < lo || v > hi)
    fail(field, "expected an integer from " + std::to_string(lo) + " to " + std::to_string(hi));
  return v;
}

int intField(const json& j, const std::string& field, int64_t lo = std::numeric_limits<int>::min(),
             int64_t hi = std::numeric_limits<int>::max()) {
  // The default bounds are int's own range, so the cast loses nothing.
  return static_cast<int>(integer(j, field, lo, hi));
}

double number(const json& j, const std::string& field) {
  // Integers pass too and are converted to double.
  if (!j.is_number()) fail(field, "expected a number");
  return j.get<double>();
}

bool boolean(const json& j, const std::string& field) {
  if (!j.is_boolean()) fail(field, "expected true or false");
  return j.get<bool>();
}

std::string text(const json& j, const std::string& field) {
  if (!j.is_string()) fail(field, "expected a string");
  return j.get<std::string>();
}

std::string idFromHex(const std::string& hex, const std::string& field) {
  // Two digits per byte, in either case; e.g. "0aFF" gives the bytes 0x0a and 0xff, while "abc"
  // fails for its odd length.
  if (hex.size() % 2 != 0) fail(field, "expected an even number of hex digits");
  std::string bytes;
  for (size_t i = 0; i < hex.size(); i += 2) {
    int value = 0;
    for (size_t k = i; k < i + 2; ++k) {
      const char c = hex[k];
      int d = -1;
      if (c >= '0' && c <= '9') d = c - '0';
      if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
      if (d < 0) fail(field, "expected hex digits");
      value = value * 16 + d;
    }
    // The ID is handed out as a C string and compared with strcmp, so a NUL byte would cut it
    // short.
    if (value == 0) fail(field, "an ID cannot hold a NUL byte");
    bytes.push_back(static_cast<char>(value));
  }
  return bytes;
}

RegisterValue registerValue(const RegisterStore& defaults, const std::string& name, const json& j,
                            const std::string& field) {
  RegisterValue value;
  // A register known to the defaults must match its type: "gain" is a float, so 2 or 2.5 is read
  // and stored as a float, while a string fails.
  if (const auto type = defaults.type(name)) {
    switch (*type) {
    case RegisterType::String: value = text(j, field); break;
    case RegisterType::Int: value = static_cast<int32_t>(intField(j, field)); break;
    case RegisterType::Float: value = static_cast<float>(number(j, field)); break;
    case RegisterType::Double: value = number(j, field); break;
    }
  } else if (j.is_string()) {
    value = j.get<std::string>();
  } else if (j.is_number_integer()) {
    value = static_cast<int32_t>(intField(j, field));
  } else if (j.is_number_float()) {
    value = j.get<double>();
  } else {
    fail(field, "expected a string or a number");
  }
  // The same range rules that set applies at run time.
  if (!RegisterStore::accepts(name, value)) fail(field, "value out of range");
  return value;
}

struct_DynSensorControlPoint dscPoint(const json& j, const std::string& field) {
  requireObject(j, field,
                {"mdLocation", "roiHeight", "roiYOffset", "pulseWidthUsec", "peakIntensityThreshold"});
  // Keys left out stay zero from the value-initialisation.
  struct_DynSensorControlPoint p{};
  const auto u32 = [&](const char* key, uint32_t& out) {
    if (j.contains(key))
      out = static_cast<uint32_t>(integer(j.at(key), sub(field, key), 0, 0xffffffffLL));
  };
  u32("mdLocation", p.md_location);
  u32("roiHeight", p.roi_height);
  u32("roiYOffset", p.roi_y_offset);
  u32("peakIntensityThreshold", p.peak_intensity_threshold);
  if (j.contains("pulseWidthUsec"))
    p.pulse_width_usec = static_cast<float>(number(j.at("pulseWidthUsec"), sub(field, "pulseWidthUsec")));
  return p;
}

void readUpdate(const json& j, const std::string& field, UpdateKnobs& u) {
  // Keys left out keep the knob defaults the sensor already has.
  requireObject(j, field,
                {"refuseStarts", "durationMs", "failAtPercent", "failStatus", "stallAfter99",
                 "reportAbove100", "rebootMs", "newVersion", "progressSequence", "hangAtPercent",
                 "hangMs"});
  const auto f = [&](const char* key) { return sub(field, key); };
  // A lower bound of 0 and no upper bound, so the range ends at int's maximum.
  if (j.contains("refuseStarts")) u.refuseStarts = intField(j["refuseStarts"], f("refuseStarts"), 0);
  if (j.contains("durationMs")) u.durationMs = intField(j["durationMs"], f("durationMs"), 0);
  // Percentages up to 1000 are accepted, above 100 as well.
  if (j.contains("failAtPercent"))
    u.failAtPercent = intField(j["failAtPercent"], f("failAtPercent"), 0, 1000);
  if (j.contains("failStatus")) {
    u.failStatus = intField(j["failStatus"], f("failStatus"));
    // 0 is success: the failed update would answer 0 without a progress for ever.
    if (u.failStatus == 0) fail(f("failStatus"), "expected a status other than 0");
  }
  if (j.contains("stallAfter99")) u.stallAfter99 = boolean(j["stallAfter99"], f("stallAfter99"));
  if (j.contains("reportAbove100")) u.reportAbove100 = intField(j["reportAbove100"], f("reportAbove100"));
  if (j.contains("hangAtPercent"))
    u.hangAtPercent = intField(j["hangAtPercent"], f("hangAtPercent"), 0, 1000);
  if (j.contains("hangMs")) u.hangMs = intField(j["hangMs"], f("hangMs"), 0);
  if (j.contains("rebootMs")) u.rebootMs = intField(j["rebootMs"], f("rebootMs"), 0);
  if (j.contains("newVersion")) u.newVersion = text(j["newVersion"], f("newVersion"));
  if (j.contains("progressSequence")) {
    const auto& seq = j["progressSequence"];
    const auto name = f("progressSequence");
    // Elements can be any int, including values outside 0 to 100.
    if (!seq.is_array() || seq.empty()) fail(name, "expected a non-empty array of integers");
    for (size_t i = 0; i < seq.size(); ++i)
      u.progressSequence.push_back(intField(seq[i], name + "[" + std::to_string(i) + "]"));
  }
}

void readStreaming(const json& j, const std::string& field, SensorSetup& s) {
  requireObject(j, field, {"width", "height", "lineLength", "pointCount", "rateHz"});
  const auto f = [&](const char* key) { return sub(field, key); };
  // Width and height are the image geometry registers under another name.
  if (j.contains("width"))
    s.registers.emplace_back("image_width", static_cast<int32_t>(intField(j["width"], f("width"), 1, kMaxImageSide)));
  // Appended after the generated registers and before any "registers" entries, so an explicit
  // image_height under "registers" overrides this one.
  if (j.contains("height"))
    s.registers.emplace_back("image_height",
                             static_cast<int32_t>(intField(j["height"], f("height"), 1, kMaxImageSide)));
  if (j.contains("lineLength"))
    s.streaming.lineLength = intField(j["lineLength"], f("lineLength"), 0, 1 << 20);
  if (j.contains("pointCount"))
    s.streaming.pointCount = intField(j["pointCount"], f("pointCount"), 0, 1 << 20);
  if (j.contains("rateHz")) {
    s.streaming.rateHz = number(j["rateHz"], f("rateHz"));
    // 0 is allowed; only negative rates are refused.
    if (s.streaming.rateHz < 0) fail(f("rateHz"), "expected a number of 0 or more");
  }
}

SensorSetup readSensor(const json& j, int index, const std::string& field) {
  requireObject(j, field,
                {"id", "idHex", "serial", "sensorType", "firmwareVersion", "refuseConnection",
                 "registers", "failRegisters", "failCalls", "update", "streaming", "dscPoints",
                 "dscReportCount"});
  const auto f = [&](const char* key) { return sub(field, key); };
  std::optional<int32_t> type;
  // A given type also changes the generated ID and the default firmware version, which both derive
  // from it.
  if (j.contains("sensorType")) type = intField(j["sensorType"], f("sensorType"));
  SensorSetup s = generatedSensor(index, type);
  // Reported on idHex whichever key comes first in the file.
  if (j.contains("id") && j.contains("idHex")) fail(f("idHex"), "give either id or idHex");
  if (j.contains("id")) {
    s.id = text(j["id"], f("id"));
    if (s.id.find('\0') != std::string::npos) fail(f("id"), "an ID cannot hold a NUL byte");
  }
  if (j.contains("idHex")) s.id = idFromHex(text(j["idHex"], f("idHex")), f("idHex"));
  if (j.contains("serial")) {
    s.serial = text(j["serial"], f("serial"));
    // The first entry is device_serial_number from generatedSensor; rewriting it keeps a single
    // entry instead of appending a second one.
    s.registers.front().second = s.serial;
  }
  if (j.contains("firmwareVersion")) s.firmwareVersion = text(j["firmwareVersion"], f("firmwareVersion"));
  if (j.contains("refuseConnection")) s.refuseConnection = boolean(j["refuseConnection"], f("refuseConnection"));
  if (j.contains("update")) readUpdate(j["update"], f("update"), s.update);
  if (j.contains("streaming")) readStreaming(j["streaming"], f("streaming"), s);
  // A default store, used only to look up each register's type.
  const RegisterStore defaults;
  if (j.contains("registers")) {
    const auto& regs = j["registers"];
    if (!regs.is_object()) fail(f("registers"), "expected an object");
    // Any name is allowed here, unlike the fixed objects; unknown names become new registers.
    for (const auto& [name, value] : regs.items())
      s.registers.emplace_back(name, registerValue(defaults, name, value, f("registers") + "." + name));
  }
  if (j.contains("failRegisters")) {
    const auto& regs = j["failRegisters"];
    if (!regs.is_object()) fail(f("failRegisters"), "expected an object");
    for (const auto& [name, value] : regs.items())
      s.failRegisters[name] = intField(value, f("failRegisters") + "." + name);
  }
  if (j.contains("failCalls")) {
    const auto& calls = j["failCalls"];
    if (!calls.is_object()) fail(f("failCalls"), "expected an object");
    for (const auto& [name, value] : calls.items()) {
      const auto field2 = f("failCalls") + "." + name;
      if (!isPerSensorFunction(name)) fail(field2, "not a per-sensor function of the library");
      s.failCalls[name] = intField(value, field2);
    }
  }
  if (j.contains("dscPoints")) {
    const auto& pts = j["dscPoints"];
    if (!pts.is_array()) fail(f("dscPoints"), "expected an array");
    // Every point is kept here; SimSensor later drops those past the sensor's capacity.
    for (size_t i = 0; i < pts.size(); ++i)
      s.dscPoints.push_back(dscPoint(pts[i], f("dscPoints") + "[" + std::to_string(i) + "]"));
  }
  if (j.contains("dscReportCount")) s.dscReportCount = intField(j["dscReportCount"], f("dscReportCount"));
  return s;
}

FleetSetup readFleet(const json& j) {
  requireObject(j, "", {"open", "count", "sensors"});
  FleetSetup fleet;
  if (j.contains("open")) {
    const auto& o = j["open"];
    requireObject(o, "open", {"fail", "status", "delayMs"});
    if (o.contains("fail")) fleet.open.fail = boolean(o["fail"], "open.fail");
    if (o.contains("status")) fleet.open.status = intField(o["status"], "open.status");
    if (o.contains("delayMs")) fleet.open.delayMs = intField(o["delayMs"], "open.delayMs", 0);
  }
  // The two are exclusive, and the error names "count".
  if (j.contains("count") && j.contains("sensors")) fail("count", "give either count or sensors");
  if (j.contains("count")) {
    // 0 gives an empty fleet; every generated sensor takes its defaults from its index alone.
    const int n = intField(j["count"], "count", 0, kMaxScenarioSensors);
    for (int i = 0; i < n; ++i) fleet.sensors.push_back(generatedSensor(i));
  } else if (j.contains("sensors")) {
    const auto& list = j["sensors"];
    if (!list.is_array()) fail("sensors", "expected an array");
    if (list.size() > kMaxScenarioSensors)
      fail("sensors", "expected at most " + std::to_string(kMaxScenarioSensors) + " sensors");
    for (size_t i = 0; i < list.size(); ++i)
      fleet.sensors.push_back(
          readSensor(list[i], static_cast<int>(i), "sensors[" + std::to_string(i) + "]"));
  } else {
    // Neither key gives the built-in sensors, including the fourth one that refuses connection,
    // while "open" still applies from the file.
    fleet.sensors = defaultFleet().sensors;
  }
  return fleet;
}

// Field names are the file's own keys: control bytes (a newline, say) would
// break the one-line report, and a quote would end the name early.
std::string quotedName(const std::string& name) {
  std::string out = "\"";
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    // Control bytes, DEL, quote and backslash become \xNN, e.g. a newline becomes \x0a; bytes from
    // 0x80 up pass through unchanged.
    if (byte < 0x20 || byte == 0x7f || c == '"' || c == '\\') {
      char escaped[5];
      // Five bytes hold "\x" and two hex digits plus the terminating NUL.
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

void reportError(const std::string& path, const ScenarioError& e) {
  std::string what = e.what;
  // A fault of the whole file has an empty field and gets no field prefix.
  if (!e.field.empty()) what = "field " + quotedName(e.field) + ": " + what;
  reportScenarioProblem(path, what);
}

}  // namespace

void reportScenarioProblem(const std::string& path, const std::string& what) {
  const std::string line = "quarn-sim: scenario file " + quotedName(path) + ": " + what + "\n";
  std::fputs(line.c_str(), stderr);
  // Flushed so the line appears even if the process ends soon after.
  std::fflush(stderr);
}

bool isPerSensorFunction(std::string_view name) {
  for (auto f : kPerSensorFunctions)
    if (f == name) return true;
  return false;
}

SensorSetup generatedSensor(int index, std::optional<int32_t> sensorType) {
  static constexpr std::array<int32_t, 3> kTypes = {305, 2700, 2720};
  SensorSetup s;
  // Without a given type the index cycles through the three types: index 4 gives 305.
  s.sensorType = sensorType.value_or(kTypes[static_cast<size_t>(index) % kTypes.size()]);
  char number[16];
  // Numbers count from 1 with four digits: index 0 gives "0001", so the ID "zq-305-0001" and the
  // serial "21050001".
  std::snprintf(number, sizeof number, "%04d", index + 1);
  s.id = "zq-" + std::to_string(s.sensorType) + "-" + number;
  s.serial = std::string("2105") + number;
  // The firmware version follows the family of the chosen type.
  s.firmwareVersion = defaultVersion(familyOfType(s.sensorType));
  // The serial first: an explicit "serial" rewrites this entry.
  s.registers.emplace_back("device_serial_number", s.serial);
  s.registers.emplace_back("sensor_type", s.sensorType);
  return s;
}

FleetSetup defaultFleet() {
  FleetSetup fleet;
  fleet.identity = "built-in default fleet";
  fleet.sensors = {generatedSensor(0, 305), generatedSensor(1, 2700), generatedSensor(2, 2720),
                   generatedSensor(3, 305)};
  fleet.sensors[3].refuseConnection = true;
  return fleet;
}

std::optional<FleetSetup> loadScenario(const std::string& path) {
  try {
    // A path that is no regular file, or a file above the bound, is reported as a fault of the
    // whole file.
    const FileRead file = readRegularFile(path, kMaxScenarioBytes);
    if (!file.ok) {
      reportError(path, {"", file.problem});
      return std::nullopt;
    }
    json j;
    try {
      // Comments are allowed in the file; with no callback and exceptions enabled, a syntax error
      // throws.
      j = json::parse(file.bytes, nullptr, true, /*ignore_comments=*/true);
    } catch (const json::exception& e) {
      reportError(path, {"", std::string("not valid JSON: ") + e.what()});
      return std::nullopt;
    }
    FleetSetup fleet = readFleet(j);
    // The same bytes at another path, or any edit at the same path, give a different identity.
    fleet.identity = "file " + path + "\n" + file.bytes;
    return fleet;
  } catch (const ScenarioError& e) {
    reportError(path, e);
  } catch (const json::exception& e) {
    // Covers JSON errors thrown while the readers access values after parsing.
    reportError(path, {"", e.what()});
  } catch (const std::bad_alloc&) {
    reportError(path, {"", "out of memory while reading the scenario"});
  }
  return std::nullopt;
}

}  // namespace quarn_sim
