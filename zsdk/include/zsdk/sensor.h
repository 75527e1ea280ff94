// The handle of one discovered sensor.
#pragma once

#include "zsdk/export.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "zsdk/atomic_optional.h"
#include "zsdk/atomic_shared_ptr.h"
#include "zsdk/dsc.h"
#include "zsdk/measurement.h"
#include "zsdk/periodic_thread.h"
#include "zsdk/saturation.h"

namespace zsdk {

namespace detail {
struct RawImageDelivery;  // the raw image proxy's access to a handle
}  // namespace detail

// Called with the sensor's ID text and a progress value: 0..100 while an
// update runs, a negated library status when a progress query failed.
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
// Identity is set once by discovery; the cached geometry, gain and the
// listener may be read on library and polling threads while the user's
// thread changes them, so they are held in atomic cells.
class ZSDK_EXPORT Sensor : public std::enable_shared_from_this<Sensor> {
 public:
  Sensor();
  // A handle named by the ID bytes the library handed out, as discovery makes
  // them. The identity never changes afterwards: polling threads read it.
  explicit Sensor(std::string idBytes);
  ~Sensor();
  Sensor(const Sensor&) = delete;
  Sensor& operator=(const Sensor&) = delete;

  // ---- identity
  // The ID text; empty on a handle that discovery has not named.
  const std::string& id() const {
    // Never destroyed: a polling thread may still ask during process exit.
    static const auto* unnamed = new std::string;
    return _idStr ? *_idStr : *unnamed;
  }
  const std::optional<std::string>& idBytes() const { return _idBStr; }
  const std::string& ipAddress() const { return _ipAddress; }

  // ---- cached values
  std::optional<std::int32_t> width() const { return m_width.load(); }
  std::optional<std::int32_t> height() const { return m_height.load(); }
  std::optional<double> gain() const;

  // ---- basic operations and registers
  bool connect();
  bool isConnected();
  std::string getSerialNumber();
  std::optional<std::string> getDeviceVersion();
  bool reboot();
  bool convertPixelsToMillimeters(double x_value, double z_value);
  std::optional<PixelsInMicrometers> pixelsToMicrometers(double x_value, double z_value);
  bool setLineSortingOrder(int order);
  bool setStringParameter(const std::string& param_name, const std::string& value);
  bool setIntParameter(const std::string& param_name, std::int32_t value);
  bool setFloatParameter(const std::string& param_name, double value);
  bool setDoubleParameter(const std::string& param_name, double value);
  std::optional<std::string> getStringParameter(const std::string& param_name);
  std::optional<std::int32_t> getIntParameter(const std::string& param_name);
  std::optional<double> getFloatParameter(const std::string& param_name);
  std::optional<double> getDoubleParameter(const std::string& param_name);

  // ---- firmware update
  void setFirmwareUpdateProgressListener(ProgressListener listenerFunction,
                                         double pollIntervalSec = 1);
  bool startFirmwareUpdate(const std::string& fileName);
  int getFirmwareUpdateProgress();
  double firmwareUpdateProgressListenerInterval() const;
  bool hasFirmwareUpdateProgressListener() const;
  std::shared_ptr<PeriodicThread> firmwareProgressThread() const;

  // ---- saturation correction
  void setSaturationCorrectionEnabled(bool enabled = true);
  bool isSaturationCorrectionEnabled() const;
  static int gainToIndex(double gain);
  static double gainIndexToGain(int index);
  // Throws SaturationFileError when the file cannot be read or is not JSON.
  bool fetchSaturationCorrectionValues(const std::string& fileName);
  ImageView applySaturationCorrection(ImageView image);
  std::shared_ptr<const SaturationTable> saturationValues() const;

  // ---- streaming
  bool startGrabbing();
  bool stopGrabbing();
  void setFlushQueueEnabled(bool enabled = true);
  bool isFlushQueueEnabled() const;
  bool setRawImageCallback(RawImageCallback callback);
  bool unsetRawImageCallback();
  bool setLineCallback(int layerId, LineCallback callback);
  bool unsetLineCallback();
  bool setProfileCallback(ProfileCallback callback);
  bool unsetProfileCallback();
  bool setFrameGrabbedCallback(FrameGrabbedCallback callback);
  bool setBatchCallback(int layerId, BatchCallback callback);

  // ---- sensor data, calibration, DSC, ROI
  bool writeSensorData(const std::string& data, int length);
  std::optional<SensorDataText> readSensorData();
  bool writeSensorDataFromFile(const std::string& path);
  bool readSensorDataToFile(const std::string& path);
  bool saveFieldCalibration(const std::string& fileName);
  std::optional<std::vector<DynSensorControlPoint>> dynamicSensorControlParameters();
  bool setDynamicSensorControlParameters(const std::vector<DynSensorControlPoint>& points);
  int adjustRoiAndFps(RoiOperation operation, int value);
  int maxDscPointCount() const { return m_maxDscPointCount.load(); }

 private:
  const char* idArg() const { return _idBStr ? _idBStr->c_str() : ""; }
  void refreshWidth();
  void refreshHeight();
  void refreshGain();
  bool _firmwareUpdateProgressPollThreadFunc();
  void keepUnheldPollThread(std::shared_ptr<PeriodicThread> thread);

  // identity, fixed at construction
  const std::optional<std::string> _idBStr;
  const std::optional<std::string> _idStr;
  std::string _ipAddress = "0.0.0.0";

  // cached registers; gain is always a float32 register value
  AtomicOptional<std::int32_t> m_width{2048};
  AtomicOptional<std::int32_t> m_height{1400};
  AtomicOptional<float> m_gain{2.0f};

  std::atomic<bool> m_flushQueueEnabled{true};
  std::atomic<bool> m_saturationCorrectionEnabled{false};
  std::atomic<int> m_maxDscPointCount{10};
  AtomicSharedPtr<const SaturationTable> m_saturationValues;
  std::atomic<bool> m_saturationWarned{false};  // one line, not one per image
  // Raw images dropped by the proxy: one bit per kind of drop, so each kind
  // logs once until an image of this sensor is delivered again.
  std::atomic<unsigned> m_rawImageDropsLogged{0};

  FrameGrabbedCallback m_frameGrabbedCallback = nullptr;
  BatchCallback m_batchCallback = nullptr;

  // listener and its interval are replaced together
  struct ListenerSlot {
    ProgressListener listener;
    double interval = 1;
  };
  AtomicSharedPtr<const ListenerSlot> m_firmwareUpdateProgressListener;
  // read from any thread through firmwareProgressThread()
  AtomicSharedPtr<PeriodicThread> m_firmwareProgressThread;
  // The polling threads of a handle not owned by a shared_ptr do not hold it,
  // so its destructor stops and joins all of them; ended ones are dropped at
  // the next start.
  std::mutex m_unheldPollThreadsMutex;
  std::vector<std::shared_ptr<PeriodicThread>> m_unheldPollThreads;

  friend class SensorTestAccess;
  friend struct detail::RawImageDelivery;
};

}  // namespace zsdk
