// The handle of one discovered sensor.
#pragma once

#include "zsdk/export.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zsdk/dsc.h"
#include "zsdk/measurement.h"
#include "zsdk/periodic_thread.h"
#include "zsdk/saturation.h"

namespace zsdk {

namespace detail {
struct RawImageDelivery;  // the raw image proxy's access to a handle
}  // namespace detail

// Called with the sensor's ID text and a progress value: 0..100 while an
// update runs, a negated library status when a progress query failed. Runs on
// the handle's progress-polling thread, never on the caller's; the ID text is
// valid for the duration of the call.
using ProgressListener = std::function<void(const std::string& sensorId, int progress)>;

// Text read back by readSensorData, with the length the library reported.
struct SensorDataText {
  std::string data;
  std::int32_t length = 0;
};

// Coordinates converted by the library, in its unit: micrometres.
struct PixelsInMicrometers {
  double x = 0;
  double z = 0;
};

// One handle per discovered sensor. Handles are shared (std::shared_ptr):
// callers may keep one after a later discovery replaced it in the registry.
// Every operation that fails writes one line through zsdk::log before it
// returns its failure value; none throws unless it says so. The operations may
// be called from any thread; the cached values and the listener are read on
// library and polling threads while another thread changes them, each whole.
class ZSDK_EXPORT Sensor : public std::enable_shared_from_this<Sensor> {
 public:
  // A handle that discovery has not named: empty ID, default cache.
  Sensor();
  // A handle named by the ID bytes the library handed out, as discovery makes
  // them. The identity never changes afterwards: polling threads read it.
  explicit Sensor(std::string idBytes);
  // Stops and joins the polling threads that do not hold the handle.
  ~Sensor();
  Sensor(const Sensor&) = delete;
  Sensor& operator=(const Sensor&) = delete;

  // ---- identity
  // The ID text (decodeIdText of the ID bytes); empty on an unnamed handle.
  // The reference stays valid as long as the handle.
  const std::string& id() const;
  // The ID bytes exactly as the library handed them out; none when unnamed.
  const std::optional<std::string>& idBytes() const;
  // Always "0.0.0.0": the library does not report it.
  const std::string& ipAddress() const;

  // ---- cached values: 2048, 1400 and 2.0 on a new handle; refreshed by
  // connect(), the setters of their registers and adjustRoiAndFps(); no value
  // after a refresh whose read failed.
  std::optional<std::int32_t> width() const;
  std::optional<std::int32_t> height() const;
  std::optional<double> gain() const;

  // ---- basic operations and registers
  // Connects, then re-reads width, height and gain. False when refused; true
  // whatever the re-reads gave.
  bool connect();
  // True when the library reports the sensor connected; false (with a line)
  // also when the query failed.
  bool isConnected();
  // The serial number; an empty text when it cannot be read or is empty.
  std::string getSerialNumber();
  // The firmware version text; no value on failure.
  std::optional<std::string> getDeviceVersion();
  // Asks the sensor to reboot; always true, whatever the library answers.
  bool reboot();
  // Asks the library to convert; only the success flag (see pixelsToMicrometers).
  bool convertPixelsToMillimeters(double x_value, double z_value);
  // The two coordinates converted by the library (micrometres); no value on failure.
  std::optional<PixelsInMicrometers> pixelsToMicrometers(double x_value, double z_value);
  // False when the library refuses the order.
  bool setLineSortingOrder(int order);
  // Typed register writes; false when the library refuses (or the name holds
  // a NUL byte). "image_width"/"image_offsetx" re-read the cached width,
  // "image_height"/"image_offsety" the height, "gain" (float) the gain.
  bool setStringParameter(const std::string& param_name, const std::string& value);
  bool setIntParameter(const std::string& param_name, std::int32_t value);
  bool setFloatParameter(const std::string& param_name, double value);  // sent as float32
  bool setDoubleParameter(const std::string& param_name, double value);
  // Typed register reads; no value when the library refuses.
  std::optional<std::string> getStringParameter(const std::string& param_name);
  std::optional<std::int32_t> getIntParameter(const std::string& param_name);
  std::optional<double> getFloatParameter(const std::string& param_name);  // a float32 widened
  std::optional<double> getDoubleParameter(const std::string& param_name);

  // ---- firmware update
  // Stores the listener (empty: none) and its polling interval, clamped to
  // 0.3..30 s. A change reaches a running polling thread at its next period;
  // the interval only the next start.
  void setFirmwareUpdateProgressListener(ProgressListener listenerFunction,
                                         double pollIntervalSec = 1);
  // Starts the update from `fileName`. With a listener set, also starts a
  // polling thread that calls it once per interval (the first call one interval
  // after the start) until a value below 0 or of 100 or more, which is its last.
  // The process waits for polling threads at exit. False when the library
  // refuses the start, the path holds a NUL byte or no thread can be started.
  bool startFirmwareUpdate(const std::string& fileName);
  // The progress 0..100 (not clamped), or the negated status of a failed query.
  int getFirmwareUpdateProgress();
  // The stored interval (1 without a listener ever set).
  double firmwareUpdateProgressListenerInterval() const;
  bool hasFirmwareUpdateProgressListener() const;
  // The most recently started polling thread; null before the first.
  std::shared_ptr<PeriodicThread> firmwareProgressThread() const;

  // ---- saturation correction
  void setSaturationCorrectionEnabled(bool enabled = true);
  bool isSaturationCorrectionEnabled() const;
  // gain - 2, truncated toward zero; and back, index + 2.
  static int gainToIndex(double gain);
  static double gainIndexToGain(int index);
  // Reads the per-gain tables. False (with a line) when the file is missing or
  // its lists have the wrong sizes; throws SaturationFileError when it cannot
  // be read or is not JSON. A failed fetch keeps the previous tables.
  bool fetchSaturationCorrectionValues(const std::string& fileName);
  // Corrects columns 0..2047 in place by the table of the cached gain when
  // the correction is on, and returns the same view. Without a table, or with
  // a gain outside 2..8, the image stays as it is (one line).
  ImageView applySaturationCorrection(ImageView image);
  // The tables of the latest successful fetch; null before one.
  std::shared_ptr<const SaturationTable> saturationValues() const;

  // ---- streaming. Callbacks run on the sensor library's delivery thread;
  // see measurement.h for how long their data stays valid.
  // Start and stop acquisition; with flush-queue mode on, each also writes
  // "flush_queue". False when the library refuses.
  bool startGrabbing();
  bool stopGrabbing();
  void setFlushQueueEnabled(bool enabled = true);
  bool isFlushQueueEnabled() const;
  // The module-wide callback of each kind (one for all sensors) is replaced
  // first, whatever the library answers, then this sensor's deliveries are
  // registered; false when the library refuses. An unset clears the
  // module-wide callback, stops acquisition, then removes the registration.
  bool setRawImageCallback(RawImageCallback callback);
  bool unsetRawImageCallback();
  bool setLineCallback(int layerId, LineCallback callback);
  bool unsetLineCallback();
  bool setProfileCallback(ProfileCallback callback);
  bool unsetProfileCallback();
  // The C callback goes to the library as it is and is called by it directly.
  bool setFrameGrabbedCallback(FrameGrabbedCallback callback);
  bool setBatchCallback(int layerId, BatchCallback callback);

  // ---- sensor data, calibration, DSC, ROI; false or no value on failure
  bool writeSensorData(const std::string& data, int length);
  std::optional<SensorDataText> readSensorData();
  bool writeSensorDataFromFile(const std::string& path);
  bool readSensorDataToFile(const std::string& path);
  bool saveFieldCalibration(const std::string& fileName);
  // The valid DSC points (possibly none), read with the capacity of register
  // "dyn_sensor_ctrl_max_points" (10 when it cannot be read).
  std::optional<std::vector<DynSensorControlPoint>> dynamicSensorControlParameters();
  bool setDynamicSensorControlParameters(const std::vector<DynSensorControlPoint>& points);
  // The library's output value, after which width and height are re-read; 0
  // on failure (a success may give 0 too).
  int adjustRoiAndFps(RoiOperation operation, int value);
  // The DSC capacity of the latest read (10 before the first).
  int maxDscPointCount() const;

 private:
  struct Impl;
  const std::unique_ptr<Impl> m_impl;
  friend struct detail::RawImageDelivery;
};

}  // namespace zsdk
