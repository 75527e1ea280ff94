/*
 * Drives one sensor of an opened simulator through the C API and aborts on any result the API's
 * contract rules out. loadSensorDriver resolves every function listed by QUARN_API_FUNCTIONS from
 * the loaded library into g_api and writes two firmware files, and it must run before driveSensor.
 * expectationsOf reads the statuses and progress values that the scenario's first sensor may
 * force, along with its streaming sizes, and Run accepts these besides the documented ones.
 * driveSensor then reads registers, updates firmware and streams briefly, while the C callbacks
 * reach the run through atomic globals and check IDs, lengths and the start-to-stop window.
 */
#include "scenario_sensor_driver.h"

#include <dlfcn.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <quarn_api.h>

#include "fuzz_support.h"

namespace tolvane_fuzz {
namespace {

using nlohmann::json;

// One function pointer per API entry, generated from QUARN_API_FUNCTIONS so the struct follows the
// contract's list; all stay null until loadSensorDriver.
struct Api {
#define TOLVANE_FUZZ_FIELD(name, args) quarn_##name##_fn* name = nullptr;
  QUARN_API_FUNCTIONS(TOLVANE_FUZZ_FIELD)
#undef TOLVANE_FUZZ_FIELD
};

Api g_api;

// Streams that would take long per frame are left out of a run: the raw
// image past 1 Mi pixels, lines or profiles past 256 Ki values, batches past
// 1 Mi values. The simulator allows more; a fuzz input must stay fast.
constexpr std::int64_t kMaxRawPixels = std::int64_t{1} << 20;
constexpr std::int64_t kMaxLineValues = std::int64_t{1} << 18;
constexpr std::int64_t kMaxBatchValues = std::int64_t{1} << 20;
// Streaming stops waiting after three deliveries of any callback kind or after kStreamFor,
// whichever comes first.
constexpr int kDeliveriesWanted = 3;
constexpr auto kStreamFor = std::chrono::milliseconds(3);

// ---- callbacks -------------------------------------------------------------
// Plain C functions: they reach the run through these globals.

std::atomic<const char*> g_expectedId{nullptr};
// Set before StartGrabbing, so a callback fired during the start call itself is accepted, and
// cleared only after the stop returns.
std::atomic<bool> g_window{false};  // between a successful start and the stop's return
std::atomic<int> g_deliveries{0};
// Written only when the raw callback is registered: width times height, the byte count onRaw
// compares with *size.
std::atomic<std::int64_t> g_rawBytes{0};  // what a raw image must hold

// Every callback passes here. The ID must be the very pointer handed out by _Open, compared by
// address and not as a string, and the count is what the stream loop waits on.
void delivered(const char* id) {
  require(g_window.load(), "a callback ran outside start and stop");
  require(id == g_expectedId.load(), "a callback got another ID pointer than _Open handed out");
  ++g_deliveries;
}

// Reading the last byte lets AddressSanitizer check the claimed length.
template <typename T>
void touch(const T* data, std::int64_t count) {
  // An empty payload needs no buffer, so a null pointer is accepted only when count is zero or
  // negative.
  if (count <= 0) return;
  require(data != nullptr, "a callback got no data for a non-empty length");
  // The byte just before data+count is the last one the callback claims, and volatile keeps the
  // read from being dropped. Example: 4 floats read byte 15 of a 16-byte buffer.
  const auto* end = reinterpret_cast<const volatile unsigned char*>(data + count);
  (void)end[-1];
}

void onRaw(const char* id, std::uint8_t* image, std::int32_t* size, struct_HEADER* header) {
  delivered(id);
  require(size != nullptr && header != nullptr, "raw image without size or header");
  require(*size == g_rawBytes.load(), "raw image size is not width times height");
  touch(image, *size);
}

void onLine(const char* id, std::int32_t, float* heights, float* intensities, std::int32_t length,
            double, struct_HEADER* header) {
  delivered(id);
  require(header != nullptr && length >= 0, "line without header or with a negative length");
  touch(heights, length);
  touch(intensities, length);
}

void onProfile(const char* id, struct_POINT* points, std::int32_t* count, struct_HEADER* header) {
  delivered(id);
  require(count != nullptr && header != nullptr && *count >= 0, "profile without a sound count");
  touch(points, *count);
}

// The frame notice carries its ID through a char**, so delivered checks *id, and info must point
// at a text too.
void onFrame(char** id, char** info, std::int32_t* index, double* seconds) {
  require(id != nullptr && info != nullptr && *info != nullptr && index != nullptr &&
              seconds != nullptr,
          "frame-grabbed notice with a null argument");
  delivered(*id);
}

void onBatch(char** id, std::int32_t, float* heights, float* intensities, std::int32_t length,
             std::int32_t lines, double, struct_HEADER* header) {
  require(id != nullptr && header != nullptr, "batch without ID or header");
  delivered(*id);
  // A batch holds lines rows of length values each, so both buffers are touched up to
  // length*lines, computed in 64 bits: length 100000 and 30000 lines give 3e9, past INT32_MAX.
  require(length >= 0 && lines >= 1, "batch of no line or a negative length");
  touch(heights, std::int64_t{length} * lines);
  touch(intensities, std::int64_t{length} * lines);
}

// ---- the run ---------------------------------------------------------------

class Run {
 public:
  Run(const char* id, const SensorExpectations& expect) : m_id(id), m_expect(expect) {}

  // Every status must be documented (0, 2, 17, 100) or forced by the scenario.
  int check(int status, const char* call) const {
    // Forced statuses come from the scenario's failCalls, failRegisters and update.failStatus,
    // gathered by expectationsOf.
    const bool documented = status == 0 || status == 2 || status == 17 || status == 100;
    if (!documented && m_expect.forcedStatuses.count(status) == 0)
      broken("a call returned an undocumented status", std::string(call) + " -> " + std::to_string(status));
    return status;
  }

  std::optional<std::int32_t> intRegister(const char* name) {
    std::int32_t value = 0;
    // A permitted non-zero status yields nullopt, so the register counts as unknown for the range
    // checks and for sizing the stream.
    if (check(g_api.GetIntParameter(m_id, name, &value), "_GetIntParameter") != 0) return std::nullopt;
    return value;
  }

  void registers() {
    std::uint8_t address[4] = {};
    // The address buffer is zeroed and never inspected; only the status is checked.
    check(g_api.Connect(m_id, address), "_Connect");
    check(g_api.IsConnected(m_id), "_IsConnected");
    version();
    m_width = intRegister("image_width");
    m_height = intRegister("image_height");
    m_batchLength = intRegister("batch_length");
    intRegister("sensor_type");
    // Ranges are checked only for registers that were read.
    if (m_width) require(*m_width >= 1 && *m_width <= 8192, "image_width outside 1..8192");
    if (m_height) require(*m_height >= 1 && *m_height <= 8192, "image_height outside 1..8192");
    if (m_batchLength) require(*m_batchLength >= 1 && *m_batchLength <= 1024, "batch_length outside 1..1024");
    float gain = 0;
    check(g_api.GetFloatParameter(m_id, "gain", &gain), "_GetFloatParameter");
    double unit = 0;
    check(g_api.GetDoubleParameter(m_id, "peak_x_unit", &unit), "_GetDoubleParameter");
    const char* serial = nullptr;
    if (check(g_api.GetStringParameter(m_id, "device_serial_number", &serial), "_GetStringParameter") == 0)
      require(serial != nullptr, "_GetStringParameter succeeded without a text");
    struct_DynSensorControlPoint points[16] = {};
    // count enters as the capacity of points, 16.
    std::int32_t count = 16;
    check(g_api.GetDynamicSensorCtrlParameters(m_id, &count, points), "_GetDynamicSensorCtrlParameters");
  }

  void firmwareUpdate(const std::string& g2File, const std::string& g3File) {
    // A 100 from the G2 file leads to a second try with the G3 file; any other status, 0 included,
    // ends the attempts.
    if (check(g_api.UpdateFirmware(m_id, g2File.c_str()), "_UpdateFirmware") == 100) check(g_api.UpdateFirmware(m_id, g3File.c_str()), "_UpdateFirmware");
    for (int i = 0; i < 4; ++i) {
      // A value no knob produces: a success must replace it.
      constexpr int kUnset = -987654321;
      int progress = kUnset;
      // A refused query skips the range check for that poll.
      if (check(g_api.GetFirmwareUpdateProgress(m_id, &progress), "_GetFirmwareUpdateProgress") != 0)
        continue;
      // Values from the scenario's progressSequence and reportAbove100 are accepted even outside
      // 0..100.
      const bool allowed = (progress >= 0 && progress <= 100) || m_expect.progressValues.count(progress) != 0;
      require(allowed, "progress outside 0..100 and the scenario's values", std::to_string(progress));
    }
    // The version is read again after the update, so the query is checked in the post-flash state
    // as well.
    version();
  }

  void stream() {
    // An unknown width defaults to 2048, and the line and point counts default to the width unless
    // the scenario sets its own.
    const std::int64_t width = m_width.value_or(2048);
    const std::int64_t lineLength = m_expect.lineLength.value_or(width);
    const std::int64_t pointCount = m_expect.pointCount.value_or(width);
    // Each stream kind is registered only when its size is known and within the limits above.
    // Example: width 4096 and height 512 give 2097152 pixels, past kMaxRawPixels, so no raw
    // callback is set.
    const bool raw = m_width && m_height && width * *m_height <= kMaxRawPixels;
    const bool lines = lineLength <= kMaxLineValues;
    // Batches need batch_length to have been read: 2048 values times 512 lines is exactly 1048576,
    // still allowed.
    const bool batches = m_batchLength && lineLength * *m_batchLength <= kMaxBatchValues;
    // The globals are set before any callback is registered, so a callback that fires at once sees
    // this run's ID and a zero count.
    g_expectedId = m_id;
    g_deliveries = 0;
    if (raw) g_rawBytes = width * *m_height;
    if (raw) check(g_api.SetRawImageCallback(m_id, onRaw), "_SetRawImageCallback");
    if (lines) check(g_api.SetLineCallback(m_id, 1, onLine), "_SetLineCallback");
    if (pointCount <= kMaxLineValues) check(g_api.SetProfileCallback(m_id, onProfile), "_SetProfileCallback");
    if (batches) check(g_api.SetBatchCallback(m_id, 2, onBatch), "_SetBatchCallback");
    // The frame notice is always registered, since it has no payload to size.
    check(g_api.SetFrameGrabbedCallback(m_id, onFrame), "_SetFrameGrabbedCallback");

    g_window = true;
    if (check(g_api.StartGrabbing(m_id), "_StartGrabbing") != 0) {
      // Nothing may be delivered after a refused start; the next stop or
      // _Close would show a late callback.
      g_window = false;
      return;
    }
    const auto until = std::chrono::steady_clock::now() + kStreamFor;
    // Polls every 100 microseconds; ending with fewer than three deliveries is not a failure.
    while (g_deliveries < kDeliveriesWanted && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    // A scenario may make the stop fail; _Close stops every sensor.
    if (check(g_api.StopGrabbing(m_id), "_StopGrabbing") != 0) g_api.Close();
    // The window closes only after the stop or _Close returns, so a callback that runs during the
    // stop still counts as inside it.
    g_window = false;
  }

 private:
  void version() {
    const char* text = nullptr;
    if (check(g_api.GetDeviceVersion(m_id, &text), "_GetDeviceVersion") == 0)
      require(text != nullptr, "_GetDeviceVersion succeeded without a text");
  }

  const char* m_id;
  // A reference to the caller's expectations, so a Run must not outlive them; driveSensor keeps
  // both on one stack frame.
  const SensorExpectations& m_expect;
  // Empty when the register read failed with a permitted status.
  std::optional<std::int32_t> m_width;
  std::optional<std::int32_t> m_height;
  std::optional<std::int32_t> m_batchLength;
};

// Firmware files of our own format, one per family, made once per process.
struct FirmwareFiles {
  ScratchFile g2{".bin"};
  ScratchFile g3{".frm"};
  FirmwareFiles() {
    const std::string g2Text = "QUARN-SIM-FIRMWARE family=G2 version=2.5.0\n";
    const std::string g3Text = "QUARN-SIM-FIRMWARE family=G3 version=3.1.0\n";
    g2.write(reinterpret_cast<const std::uint8_t*>(g2Text.data()), g2Text.size());
    g3.write(reinterpret_cast<const std::uint8_t*>(g3Text.data()), g3Text.size());
  }
};

FirmwareFiles& firmwareFiles() {
  // Built on first use inside loadSensorDriver, so both files are written once per process, before
  // any input.
  static FirmwareFiles files;
  return files;
}

// Only integers within int32 are kept, since API statuses and progress values are ints;
// non-integers and values such as 5000000000 are ignored.
void addInt(std::set<int>& to, const json& value) {
  if (!value.is_number_integer()) return;
  const auto v = value.get<std::int64_t>();
  if (v >= INT32_MIN && v <= INT32_MAX) to.insert(static_cast<int>(v));
}

}  // namespace

// Any missing or malformed part leaves the matching expectations empty, which only narrows what
// Run accepts; only the first entry of sensors is read.
SensorExpectations expectationsOf(const json& scenario) {
  SensorExpectations expect;
  if (!scenario.is_object()) return expect;
  const auto sensors = scenario.find("sensors");
  if (sensors == scenario.end() || !sensors->is_array() || sensors->empty()) return expect;
  const json& s = sensors->front();
  if (!s.is_object()) return expect;
  // The statuses of both fault maps join one set without their call or register names, so a forced
  // status is accepted from any call.
  for (const char* key : {"failCalls", "failRegisters"}) {
    const auto faults = s.find(key);
    if (faults != s.end() && faults->is_object())
      for (const auto& [name, status] : faults->items()) addInt(expect.forcedStatuses, status);
  }
  const auto update = s.find("update");
  if (update != s.end() && update->is_object()) {
    // contains is checked first because operator[] on a const json requires the key to exist.
    if (update->contains("failStatus")) addInt(expect.forcedStatuses, (*update)["failStatus"]);
    if (update->contains("reportAbove100")) addInt(expect.progressValues, (*update)["reportAbove100"]);
    const auto sequence = update->find("progressSequence");
    if (sequence != update->end() && sequence->is_array())
      for (const auto& value : *sequence) addInt(expect.progressValues, value);
  }
  const auto streaming = s.find("streaming");
  if (streaming != s.end() && streaming->is_object()) {
    // Each optional is set only from an integer value, written through the pointer paired with its
    // key.
    for (const auto& [key, cell] : {std::pair{"lineLength", &expect.lineLength},
                                    std::pair{"pointCount", &expect.pointCount}}) {
      const auto value = streaming->find(key);
      if (value != streaming->end() && value->is_number_integer()) *cell = value->get<std::int64_t>();
    }
  }
  return expect;
}

void loadSensorDriver(void* library) {
// Each name is looked up with a leading underscore, so StartGrabbing is resolved as
// _StartGrabbing; a missing one exits with status 1 before any input runs.
#define TOLVANE_FUZZ_RESOLVE(name, args)                                                      \
  g_api.name = reinterpret_cast<quarn_##name##_fn*>(dlsym(library, "_" #name));              \
  if (g_api.name == nullptr) {                                                                \
    std::fprintf(stderr, "fuzz_scenario_file: libquarn.so lacks _" #name "\n");               \
    std::exit(1);                                                                             \
  }
  QUARN_API_FUNCTIONS(TOLVANE_FUZZ_RESOLVE)
#undef TOLVANE_FUZZ_RESOLVE
  firmwareFiles();
}

// The order matters: registers fills the width, height and batch length that stream sizes its
// callbacks with, and the firmware update runs before streaming.
void driveSensor(const char* id, const SensorExpectations& expect) {
  Run run(id, expect);
  run.registers();
  run.firmwareUpdate(firmwareFiles().g2.path(), firmwareFiles().g3.path());
  run.stream();
}

}  // namespace tolvane_fuzz
