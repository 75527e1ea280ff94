// The 35 functions of the library contract. Each one traces its call, finds
// its sensor and hands the work to the sensor model; no exception leaves one.
//
// Statuses: 0 success; 2 (NOT_CONNECTED) for an ID that no open sensor has,
// for every call on a sensor that refuses connections, and for _IsConnected
// before a successful _Connect; 17 (PARAM_VALUE_INVALID) for a null pointer
// where a value is needed and for values out of range; 100 (ERROR) for
// refused firmware starts, files that cannot be read or written, and a call
// that fails inside, such as running out of memory (with one line on standard
// error). A scenario's "failCalls" and "failRegisters" come before everything
// else.
#include "family.h"
#include "fleet.h"
#include "regular_file.h"
#include "roi.h"
#include "text_results.h"
#include "trace.h"

#include <quarn_api.h>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>
#include <cstdio>
#include <cstring>
#include <new>
#include <sstream>
#include <type_traits>

// Names such as _Open are reserved in C++: the functions get ordinary names and
// are exported under the contract's names. A signature that drifts from the
// contract fails the static_assert below.
#define QUARN_SIM_DECLARE(name, args) \
  extern "C" __attribute__((visibility("default"))) int sim_##name args __asm__("_" #name);
// Expands once per contract entry into an extern "C" declaration named sim_<name>; the asm label
// makes the exported symbol the contract's own name, so callers of the library never see the sim_
// names.
QUARN_API_FUNCTIONS(QUARN_SIM_DECLARE)
#undef QUARN_SIM_DECLARE

#define QUARN_SIM_CHECK(name, args)                                              \
  static_assert(std::is_same_v<decltype(sim_##name), quarn_##name##_fn>, \
                "sim_" #name " differs from the contract");
QUARN_API_FUNCTIONS(QUARN_SIM_CHECK)
#undef QUARN_SIM_CHECK

using namespace quarn_sim;

namespace {

// Short names for the contract's status codes; apart from scenario-forced statuses, which are
// returned as the scenario gives them, each function here returns one of these four.
constexpr int kOk = QUARN_STATUS_SUCCESS;
constexpr int kNotConnected = QUARN_STATUS_NOT_CONNECTED;
constexpr int kInvalid = QUARN_STATUS_PARAM_VALUE_INVALID;
constexpr int kError = QUARN_STATUS_ERROR;

// 1 << 20 is 1048576 bytes; both _WriteSensorData and _WriteSensorDataFromFile reject anything
// longer with PARAM_VALUE_INVALID.
constexpr size_t kMaxSensorData = 1 << 20;  // the sensor's user flash

using SensorPtr = std::shared_ptr<SimSensor>;

// Runs `body(sensor)` for the open sensor with that ID, after the checks that
// every per-sensor call shares.
template <typename Body> int perSensor(const char* function, const char* id, Body body) {
  // The local shared_ptr keeps the sensor object alive for the whole body, whatever else happens
  // to the fleet meanwhile.
  const SensorPtr sensor = library::find(id);
  // An unknown ID and a refusing sensor give the same NOT_CONNECTED, before any argument of the
  // call is looked at.
  if (!sensor || sensor->setup.refuseConnection) return kNotConnected;
  // A nonzero forced status from the scenario wins over the body, so even a call with bad
  // arguments returns the forced status.
  if (const int forced = sensor->forcedStatus(function)) return forced;
  return body(sensor);
}

// Returns 0 (kOk) when the register is not listed in failRegisters, so callers can test the result
// as a plain condition.
int registerFault(const SimSensor& sensor, const char* name) {
  auto it = sensor.setup.failRegisters.find(name);
  return it == sensor.setup.failRegisters.end() ? kOk : it->second;
}

// Shared by the four typed getters; the name check runs inside perSensor, so an unknown ID
// outranks a null name, and a register fault outranks the lookup itself.
template <typename T>
int getRegister(const char* function, const char* id, const char* name, T& out) {
  return perSensor(function, id, [&](const SensorPtr& s) {
    if (!name) return kInvalid;
    if (const int fault = registerFault(*s, name)) return fault;
    std::lock_guard lock(s->mutex);
    return s->registers.get(name, out);
  });
}

// Shared by the four typed setters; the value type decides which register type is stored, so the
// int setter passes an int32_t.
template <typename T>
int setRegister(const char* function, const char* id, const char* name, T value) {
  return perSensor(function, id, [&](const SensorPtr& s) {
    if (!name) return kInvalid;
    if (const int fault = registerFault(*s, name)) return fault;
    // Only Start/StopGrabbing change this register, through put, which bypasses this check; a
    // client may read it but not write it.
    if (std::strcmp(name, "grabbing") == 0) return kInvalid;  // follows Start/StopGrabbing
    std::lock_guard lock(s->mutex);
    const int status = s->registers.set(name, std::move(value));
    // Runs after any successful set, not only height or offset, so the imager size is rechecked on
    // every change.
    if (status == kOk) {
      // A taller image than the imager had makes the imager taller.
      const int32_t rows =
          s->registers.intOr("image_height", 1) + s->registers.intOr("image_offsety", 0);
      // sensorRows only grows: with 1024 rows, height 800 and offset 400 give 1200, and sensorRows
      // becomes 1200 if kMaxImageSide allows it; a later smaller ROI leaves it at 1200.
      s->sensorRows = std::max(s->sensorRows, std::min(rows, kMaxImageSide));
    }
    return status;
  });
}

// The handler of every call. A C caller cannot catch a C++ exception, and one
// that reaches the top of a caller's thread ends the whole process, so the
// call fails with one line instead. Nothing here allocates: the likeliest
// cause is a failed allocation.
int failedCall(const char* function) noexcept {
  // Writes one line straight to standard error and flushes it, so the line appears even if the
  // process ends soon after.
  const auto report = [function](const char* what) {
    std::fprintf(stderr, "quarn-sim: %s: %s\n", function, what);
    std::fflush(stderr);
  };
  // A bare throw rethrows the exception being handled, so this function must only be called from
  // inside a catch block; called elsewhere it would terminate the process.
  try {
    throw;
  } catch (const std::bad_alloc&) {
    report("out of memory");
  } catch (const std::exception& e) {
    report(e.what());
  } catch (...) {
    report("unknown exception");
  }
  // Every caught exception, of any kind, becomes the contract's generic ERROR status.
  return kError;
}

// Writes the whole text through a raw descriptor; openRegularForWrite's problem text is not used,
// a failed open just returns false.
bool writeFile(const char* path, const std::string& content) {
  std::string problem;
  const int fd = openRegularForWrite(path, problem);
  if (fd < 0) return false;
  std::size_t done = 0;
  while (done < content.size()) {
    // write may store fewer bytes than asked; the loop continues from where it stopped until every
    // byte is written.
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    // A write interrupted by a signal is retried; any other failure, or a zero-byte write, ends
    // the loop.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  // Success needs both the full length written and a clean close; an empty content writes nothing
  // and depends only on close.
  return ::close(fd) == 0 && done == content.size();
}

}  // namespace

// ---- opening and closing ---------------------------------------------------

int sim_Open(int32_t* count, char*** idArray, int timeoutMsec) try {
  // Trace settings are configured before the first trace line, so this call's own line already
  // follows them.
  configureTrace();
  TraceLine("_Open").integerAt("count", count).integer("timeoutMsec", timeoutMsec).emit();
  // Both pointers are required because library::open reads the expected count and returns the ID
  // array through them.
  if (!count || !idArray) return kInvalid;
  // The expected count and the timeout do not change what a simulated fleet finds.
  return library::open(*count, *idArray);
} catch (const std::bad_alloc&) {
  // Out of memory during _Open is reported by the library's own routine; the catch order matters,
  // since catch (...) would otherwise take it.
  library::reportOpenOutOfMemory();
  return kError;
} catch (...) {
  return failedCall("_Open");
}

// Closing succeeds unconditionally unless library::close throws.
int sim_Close(void) try {
  TraceLine("_Close").emit();
  library::close();
  return kOk;
} catch (...) {
  return failedCall("_Close");
}

// Index-based, not ID-based, so it skips perSensor: there is no sensor lookup or forced status.
int sim_GetCameraID(int index, const char** idText) try {
  TraceLine("_GetCameraID").integer("index", index).emit();
  if (!idText) return kInvalid;
  const auto id = library::cameraId(index);
  // An index with no camera yields an empty optional and is treated as an invalid value, not as
  // NOT_CONNECTED.
  if (!id) return kInvalid;
  *idText = keepText(*id);
  return kOk;
} catch (...) {
  return failedCall("_GetCameraID");
}

// Any nonzero value enables logging; the setting changes before this call's trace line is emitted.
int sim_SetQuarnApiLoggingEnabled(int enabled) try {
  setStdoutLogging(enabled != 0);
  TraceLine("_SetQuarnApiLoggingEnabled").integer("enabled", enabled).emit();
  return kOk;
} catch (...) {
  return failedCall("_SetQuarnApiLoggingEnabled");
}

// ---- sensor handle and registers ----------------------------------------

int sim_Connect(const char* id, uint8_t* address) try {
  // No argument check on address: it is optional, and when given it must have room for four bytes.
  TraceLine("_Connect").text("id", id).emit();
  return perSensor("_Connect", id, [&](const SensorPtr& s) {
    std::lock_guard lock(s->mutex);
    s->connected = true;
    if (address) {
      // Every simulated sensor reports the same fixed address.
      const uint8_t ip[4] = {10, 0, 0, 1};
      std::memcpy(address, ip, sizeof ip);
    }
    return kOk;
  });
} catch (...) {
  return failedCall("_Connect");
}

// Only the connected flag set by _Connect makes this succeed; nothing in this file clears it
// again.
int sim_IsConnected(const char* id) try {
  TraceLine("_IsConnected").text("id", id).emit();
  return perSensor("_IsConnected", id, [&](const SensorPtr& s) {
    std::lock_guard lock(s->mutex);
    return s->connected ? kOk : kNotConnected;
  });
} catch (...) {
  return failedCall("_IsConnected");
}

// The version depends on the current time, since an update that finished and outlived its reboot
// time switches the reported version.
int sim_GetDeviceVersion(const char* id, const char** version) try {
  TraceLine("_GetDeviceVersion").text("id", id).emit();
  return perSensor("_GetDeviceVersion", id, [&](const SensorPtr& s) {
    if (!version) return kInvalid;
    std::lock_guard lock(s->mutex);
    *version = keepText(s->firmware.version(Clock::now()));
    return kOk;
  });
} catch (...) {
  return failedCall("_GetDeviceVersion");
}

// Checks the sensor and its forced status only; no sensor state changes.
int sim_Reboot(const char* id) try {
  TraceLine("_Reboot").text("id", id).emit();
  return perSensor("_Reboot", id, [](const SensorPtr&) { return kOk; });
} catch (...) {
  return failedCall("_Reboot");
}

// Converts in place: with the default units, x = 100 pixels becomes 100 * 0.05 * 1000 = 5000
// micrometres and z = 20 steps becomes 20 * 0.01 * 1000 = 200 micrometres.
int sim_ConvertPixelsToMicrometers(const char* id, float* x, float* z) try {
  TraceLine("_ConvertPixelsToMicrometers").text("id", id).realAt("x", x).realAt("z", z).emit();
  return perSensor("_ConvertPixelsToMicrometers", id, [&](const SensorPtr& s) {
    if (!x || !z) return kInvalid;
    std::lock_guard lock(s->mutex);
    // The peak units are millimetres per pixel along x and per height step along z.
    double xUnit = 0.05;
    double zUnit = 0.01;
    // When the registers supply a value it replaces the default; z is scaled by the peak_y_unit
    // register.
    s->registers.get("peak_x_unit", xUnit);
    s->registers.get("peak_y_unit", zUnit);
    *x = static_cast<float>(static_cast<double>(*x) * xUnit * 1000.0);
    *z = static_cast<float>(static_cast<double>(*z) * zUnit * 1000.0);
    return kOk;
  });
} catch (...) {
  return failedCall("_ConvertPixelsToMicrometers");
}

int sim_SetLineSortingOrder(const char* id, int order) try {
  TraceLine("_SetLineSortingOrder").text("id", id).integer("order", order).emit();
  return perSensor("_SetLineSortingOrder", id, [&](const SensorPtr& s) {
    // Only 0 and 1 are accepted; any other order, such as 2, leaves the stored order unchanged.
    if (order != 0 && order != 1) return kInvalid;  // 0 ascending x, 1 descending x
    std::lock_guard lock(s->mutex);
    s->lineSortingOrder = order;
    return kOk;
  });
} catch (...) {
  return failedCall("_SetLineSortingOrder");
}

int sim_GetStringParameter(const char* id, const char* name, const char** value) try {
  TraceLine("_GetStringParameter").text("id", id).text("name", name).emit();
  // The output pointer is checked before perSensor, so a null pointer gives PARAM_VALUE_INVALID
  // even for an unknown ID, unlike the other getters.
  if (!value) return kInvalid;
  std::string text;
  const int status = getRegister("_GetStringParameter", id, name, text);
  // The caller's pointer is written only on success; on failure it keeps whatever it held.
  if (status == kOk) *value = keepText(std::move(text));
  return status;
} catch (...) {
  return failedCall("_GetStringParameter");
}

int sim_SetStringParameter(const char* id, const char* name, const char* value) try {
  TraceLine("_SetStringParameter").text("id", id).text("name", name).text("value", value).emit();
  // A null value is rejected before the sensor lookup, then copied into a std::string for the
  // register.
  if (!value) return kInvalid;
  return setRegister("_SetStringParameter", id, name, std::string(value));
} catch (...) {
  return failedCall("_SetStringParameter");
}

int sim_GetIntParameter(const char* id, const char* name, int32_t* value) try {
  TraceLine("_GetIntParameter").text("id", id).text("name", name).emit();
  if (!value) return kInvalid;
  // The pointer is known non-null here, so it is passed on by reference; like the string getter, a
  // null pointer beats an unknown ID.
  return getRegister("_GetIntParameter", id, name, *value);
} catch (...) {
  return failedCall("_GetIntParameter");
}

int sim_SetIntParameter(const char* id, const char* name, int value) try {
  TraceLine("_SetIntParameter").text("id", id).text("name", name).integer("value", value).emit();
  // Converted to int32_t so the template stores the same type the int getter reads.
  return setRegister("_SetIntParameter", id, name, int32_t{value});
} catch (...) {
  return failedCall("_SetIntParameter");
}

int sim_GetFloatParameter(const char* id, const char* name, float* value) try {
  TraceLine("_GetFloatParameter").text("id", id).text("name", name).emit();
  if (!value) return kInvalid;
  return getRegister("_GetFloatParameter", id, name, *value);
} catch (...) {
  return failedCall("_GetFloatParameter");
}

int sim_SetFloatParameter(const char* id, const char* name, float value) try {
  TraceLine("_SetFloatParameter").text("id", id).text("name", name).real("value", value).emit();
  return setRegister("_SetFloatParameter", id, name, value);
} catch (...) {
  return failedCall("_SetFloatParameter");
}

int sim_GetDoubleParameter(const char* id, const char* name, double* value) try {
  TraceLine("_GetDoubleParameter").text("id", id).text("name", name).emit();
  if (!value) return kInvalid;
  return getRegister("_GetDoubleParameter", id, name, *value);
} catch (...) {
  return failedCall("_GetDoubleParameter");
}

int sim_SetDoubleParameter(const char* id, const char* name, double value) try {
  TraceLine("_SetDoubleParameter").text("id", id).text("name", name).real("value", value).emit();
  return setRegister("_SetDoubleParameter", id, name, value);
} catch (...) {
  return failedCall("_SetDoubleParameter");
}

// ---- firmware ------------------------------------------------------------

int sim_UpdateFirmware(const char* id, const char* path) try {
  TraceLine("_UpdateFirmware").text("id", id).text("path", path).emit();
  return perSensor("_UpdateFirmware", id, [&](const SensorPtr& s) {
    if (!path) return kInvalid;
    std::lock_guard lock(s->mutex);
    // The family comes from the sensor_type register; a missing type defaults to -1, whose text
    // "-1" has '-' before its last digit, giving the unknown family, which accepts both firmware
    // extensions.
    const Family family = familyOfType(s->registers.intOr("sensor_type", -1));
    // Returns the firmware model's status directly: 0 on a started update, 100 on a refused one.
    return s->firmware.start(family, path, Clock::now());
  });
} catch (...) {
  return failedCall("_UpdateFirmware");
}

int sim_GetFirmwareUpdateProgress(const char* id, int* progress) try {
  TraceLine("_GetFirmwareUpdateProgress").text("id", id).emit();
  return perSensor("_GetFirmwareUpdateProgress", id, [&](const SensorPtr& s) {
    if (!progress) return kInvalid;
    std::chrono::milliseconds hang{0};
    {
      std::lock_guard lock(s->mutex);
      // Only the hang duration is read under the lock; the knob is checked again after the sleep.
      hang = s->firmware.queryHang();
    }
    // Outside the sensor's lock: only this query hangs, not the sensor's other calls.
    if (hang.count() > 0) std::this_thread::sleep_for(hang);
    std::lock_guard lock(s->mutex);
    // Progress is measured at the time after any hang, so a timed update may have moved on during
    // the sleep.
    return s->firmware.progress(Clock::now(), *progress);
  });
} catch (...) {
  return failedCall("_GetFirmwareUpdateProgress");
}

// ---- measurement -----------------------------------------------------------

int sim_StartGrabbing(const char* id) try {
  TraceLine("_StartGrabbing").text("id", id).emit();
  return perSensor("_StartGrabbing", id, [&](const SensorPtr& s) {
    // The geometry lambda captures a raw pointer, so the lambda itself holds no ownership of the
    // sensor.
    SimSensor* raw = s.get();
    {
      // Marked before the first delivery: a callback that stops its sensor
      // at once must find the register set, and leave it cleared.
      std::lock_guard lock(s->mutex);
      // The lock is released before the streamer starts, so a first delivery that calls back into
      // this sensor, for example to stop it, can take the lock.
      s->registers.put("grabbing", int32_t{1});
    }
    // Starting twice keeps the running acquisition.
    s->streamer.start(s, s->setup.id.c_str(), [raw] { return raw->frameGeometry(); });
    return kOk;
  });
} catch (...) {
  return failedCall("_StartGrabbing");
}

int sim_StopGrabbing(const char* id) try {
  TraceLine("_StopGrabbing").text("id", id).emit();
  return perSensor("_StopGrabbing", id, [&](const SensorPtr& s) {
    // The streamer stops before the register clears, so grabbing reads 1 for as long as deliveries
    // can still run.
    s->streamer.stop();  // stopping a sensor that does not grab is no fault
    std::lock_guard lock(s->mutex);
    s->registers.put("grabbing", int32_t{0});
    return kOk;
  });
} catch (...) {
  return failedCall("_StopGrabbing");
}

int sim_SetRawImageCallback(const char* id, quarn_raw_image_callback callback) try {
  TraceLine("_SetRawImageCallback").text("id", id).callback("callback", callback).emit();
  return perSensor("_SetRawImageCallback", id, [&](const SensorPtr& s) {
    // No argument check here: a null callback goes to the streamer unchanged, and no sensor lock
    // is taken.
    s->streamer.setRawImage(callback);
    return kOk;
  });
} catch (...) {
  return failedCall("_SetRawImageCallback");
}

int sim_SetLineCallback(const char* id, int layerId, quarn_line_callback callback) try {
  TraceLine("_SetLineCallback").text("id", id).integer("layerId", layerId).callback("callback", callback).emit();
  return perSensor("_SetLineCallback", id, [&](const SensorPtr& s) {
    // layerId is passed on without a range check; the streamer decides what it means.
    s->streamer.setLine(layerId, callback);
    return kOk;
  });
} catch (...) {
  return failedCall("_SetLineCallback");
}

int sim_SetProfileCallback(const char* id, quarn_profile_callback callback) try {
  TraceLine("_SetProfileCallback").text("id", id).callback("callback", callback).emit();
  return perSensor("_SetProfileCallback", id, [&](const SensorPtr& s) {
    s->streamer.setProfile(callback);
    return kOk;
  });
} catch (...) {
  return failedCall("_SetProfileCallback");
}

int sim_SetFrameGrabbedCallback(const char* id, quarn_frame_grabbed_callback callback) try {
  TraceLine("_SetFrameGrabbedCallback").text("id", id).callback("callback", callback).emit();
  return perSensor("_SetFrameGrabbedCallback", id, [&](const SensorPtr& s) {
    s->streamer.setFrameGrabbed(callback);
    return kOk;
  });
} catch (...) {
  return failedCall("_SetFrameGrabbedCallback");
}

int sim_SetBatchCallback(const char* id, int layerId, quarn_batch_callback callback) try {
  TraceLine("_SetBatchCallback").text("id", id).integer("layerId", layerId).callback("callback", callback).emit();
  return perSensor("_SetBatchCallback", id, [&](const SensorPtr& s) {
    // Like the line callback, the layer ID is not checked here.
    s->streamer.setBatch(layerId, callback);
    return kOk;
  });
} catch (...) {
  return failedCall("_SetBatchCallback");
}

// ---- sensor data, calibration, dynamic sensor control, ROI -----------------

int sim_WriteSensorData(const char* id, const char* data, int length) try {
  TraceLine("_WriteSensorData").text("id", id).text("data", data).integer("length", length).emit();
  return perSensor("_WriteSensorData", id, [&](const SensorPtr& s) {
    // A negative length is rejected; a length of 0 is allowed and clears the stored data.
    if (!data || length < 0) return kInvalid;
    // Never past the text's end, whatever length the caller claims.
    const size_t n = strnlen(data, static_cast<size_t>(length));
    // The limit applies to the bytes actually stored, so an overstated length with short text
    // still passes.
    if (n > kMaxSensorData) return kInvalid;
    std::lock_guard lock(s->mutex);
    s->data.assign(data, n);
    return kOk;
  });
} catch (...) {
  return failedCall("_WriteSensorData");
}

int sim_ReadCameraData(const char* id, const char** data, int32_t* length) try {
  TraceLine("_ReadCameraData").text("id", id).emit();
  return perSensor("_ReadCameraData", id, [&](const SensorPtr& s) {
    if (!data || !length) return kInvalid;
    std::lock_guard lock(s->mutex);
    *length = static_cast<int32_t>(s->data.size());
    *data = keepText(s->data);
    return kOk;
  });
} catch (...) {
  return failedCall("_ReadCameraData");
}

int sim_WriteSensorDataFromFile(const char* id, const char* path) try {
  TraceLine("_WriteSensorDataFromFile").text("id", id).text("path", path).emit();
  return perSensor("_WriteSensorDataFromFile", id, [&](const SensorPtr& s) {
    if (!path) return kInvalid;
    // Unlike _WriteSensorData, file bytes are stored whole, NULs included.
    FileRead file = readRegularFile(path, kMaxSensorData);
    // Too large is checked first, giving PARAM_VALUE_INVALID; any other read failure gives ERROR.
    if (file.tooLarge) return kInvalid;
    if (!file.ok) return kError;
    std::lock_guard lock(s->mutex);
    s->data = std::move(file.bytes);
    return kOk;
  });
} catch (...) {
  return failedCall("_WriteSensorDataFromFile");
}

int sim_ReadSensorDataToFile(const char* id, const char* path) try {
  TraceLine("_ReadSensorDataToFile").text("id", id).text("path", path).emit();
  return perSensor("_ReadSensorDataToFile", id, [&](const SensorPtr& s) {
    if (!path) return kInvalid;
    std::string content;
    {
      std::lock_guard lock(s->mutex);
      // The data is copied under the lock and written to disk after releasing it, so slow file
      // output does not block the sensor's other calls.
      content = s->data;
    }
    return writeFile(path, content) ? kOk : kError;
  });
} catch (...) {
  return failedCall("_ReadSensorDataToFile");
}

int sim_FieldCalibrationSave(const char* id, const char* fileName) try {
  TraceLine("_FieldCalibrationSave").text("id", id).text("fileName", fileName).emit();
  return perSensor("_FieldCalibrationSave", id, [&](const SensorPtr& s) {
    if (!fileName) return kInvalid;
    std::ostringstream text;
    {
      std::lock_guard lock(s->mutex);
      // Missing registers fall back to an empty serial, type -1, width and height 0 and gain 0, so
      // the file is written even for a sparse register set.
      text << "QUARN-SIM-CALIBRATION\n"
           << "serial=" << s->registers.stringOr("device_serial_number", "") << '\n'
           << "sensor_type=" << s->registers.intOr("sensor_type", -1) << '\n'
           << "image_width=" << s->registers.intOr("image_width", 0) << '\n'
           << "image_height=" << s->registers.intOr("image_height", 0) << '\n'
           << "gain=" << s->registers.floatOr("gain", 0.0f) << '\n';
    }
    // As in _ReadSensorDataToFile, the file is written outside the lock.
    return writeFile(fileName, text.str()) ? kOk : kError;
  });
} catch (...) {
  return failedCall("_FieldCalibrationSave");
}

int sim_GetDynamicSensorCtrlParameters(const char* id, int32_t* count,
                                       struct_DynSensorControlPoint* points) try {
  TraceLine("_GetDynamicSensorCtrlParameters").text("id", id).integerAt("count", count).emit();
  return perSensor("_GetDynamicSensorCtrlParameters", id, [&](const SensorPtr& s) {
    // count is in-out: on entry it is the room in points, so 0 with a null array is allowed and
    // copies nothing.
    if (!count || *count < 0 || (*count > 0 && !points)) return kInvalid;
    std::lock_guard lock(s->mutex);
    const size_t held = std::min(s->dscPoints.size(), s->dscCapacity());
    // With 5 held points, capacity 4 and room for 10, held is 4 and n is 4; with room for 2, n is
    // 2.
    const size_t n = std::min(held, static_cast<size_t>(*count));
    std::copy_n(s->dscPoints.begin(), n, points);
    *count = s->setup.dscReportCount.value_or(static_cast<int32_t>(n));
    return kOk;
  });
} catch (...) {
  return failedCall("_GetDynamicSensorCtrlParameters");
}

int sim_DynamicSensorCtrlParameters(const char* id, int32_t count,
                                    struct_DynSensorControlPoint* points) try {
  TraceLine("_DynamicSensorCtrlParameters").text("id", id).integer("count", count).emit();
  return perSensor("_DynamicSensorCtrlParameters", id, [&](const SensorPtr& s) {
    // A count of 0 with a null array is allowed and clears the stored points.
    if (count < 0 || (count > 0 && !points)) return kInvalid;
    std::lock_guard lock(s->mutex);
    // Points beyond what the sensor holds are ignored.
    const size_t n = std::min(static_cast<size_t>(count), s->dscCapacity());
    s->dscPoints.assign(points, points + n);
    return kOk;
  });
} catch (...) {
  return failedCall("_DynamicSensorCtrlParameters");
}

int sim_AdjustRoiAndFps(const char* id, int operation, int input, int32_t* output) try {
  TraceLine("_AdjustRoiAndFps").text("id", id).integer("operation", operation).integer("input", input).emit();
  return perSensor("_AdjustRoiAndFps", id, [&](const SensorPtr& s) {
    if (!output) return kInvalid;
    std::lock_guard lock(s->mutex);
    // The ROI starts from the current registers, with height 1, offset 0 and zero position 0 when
    // they are missing.
    RoiState roi{s->sensorRows, s->registers.intOr("image_height", 1),
                 s->registers.intOr("image_offsety", 0),
                 s->registers.intOr("image_height_zero_position", 0), s->rateHz};
    int32_t out = 0;
    const int status = adjustRoi(roi, operation, input, out);
    // On failure nothing is written back: registers, rate and output stay as they were.
    if (status != kOk) return status;
    // Only height, offset and rate are written back; the zero position is read but never changed
    // here.
    s->registers.put("image_height", roi.height);
    s->registers.put("image_offsety", roi.offsetY);
    s->rateHz = roi.rateHz;
    *output = out;
    return kOk;
  });
} catch (...) {
  return failedCall("_AdjustRoiAndFps");
}
