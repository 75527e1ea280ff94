// Sensor data storage, field calibration, dynamic sensor control and ROI.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "format_line.h"
#include "quarn_library.h"
#include "zsdk/log.h"
#include "zsdk/param_names.h"
#include "sensor_impl.h"
#include "zsdk/sensor.h"

namespace zsdk {

namespace {

using detail::formatLine;

constexpr int kDefaultDscCapacity = 10;
// The capacity register is a small sensor-side count; a larger value is a
// faulty read and must not make us allocate without bound.
constexpr int kMaxDscCapacity = 65536;

}  // namespace

// ---- sensor data and calibration

bool Sensor::writeSensorData(const std::string& data, int length) {
  // The library reads `length` bytes of the text: never let it read past it.
  if (length < 0 || static_cast<std::size_t>(length) > data.size()) {
    log(formatLine("Refused to write sensor data: length %d does not fit the %zu bytes of data",
                   length, data.size()));
    return false;
  }
  if (ZSDK_CALL(WriteSensorData, m_impl->idArg(), data.c_str(), length) != SUCCESS) {
    log("Failed to write sensor data");
    return false;
  }
  return true;
}

std::optional<SensorDataText> Sensor::readSensorData() {
  const char* text = nullptr;
  std::int32_t length = 0;
  if (ZSDK_CALL(ReadCameraData, m_impl->idArg(), &text, &length) != SUCCESS) {
    log("Failed to read sensor data");
    return std::nullopt;
  }
  // The text runs to its NUL; the length is handed back beside it as reported.
  return SensorDataText{text != nullptr ? std::string(text) : std::string(), length};
}

bool Sensor::writeSensorDataFromFile(const std::string& path) {
  if (ZSDK_CALL(WriteSensorDataFromFile, m_impl->idArg(), path.c_str()) != SUCCESS) {
    log("Failed to write sensor data");
    return false;
  }
  return true;
}

bool Sensor::readSensorDataToFile(const std::string& path) {
  if (ZSDK_CALL(ReadSensorDataToFile, m_impl->idArg(), path.c_str()) != SUCCESS) {
    log("Failed to read sensor data to file");
    return false;
  }
  return true;
}

bool Sensor::saveFieldCalibration(const std::string& fileName) {
  if (ZSDK_CALL(FieldCalibrationSave, m_impl->idArg(), fileName.c_str()) != SUCCESS) {
    log("Failed to save calibration");
    return false;
  }
  return true;
}

// ---- dynamic sensor control

std::optional<std::vector<DynSensorControlPoint>> Sensor::dynamicSensorControlParameters() {
  // A failed read has logged its own line; the default capacity still works.
  const std::optional<std::int32_t> registered =
      getIntParameter(ParamNames::DynSensorCtrlMaxNumPoints);
  const int capacity =
      registered ? std::clamp(*registered, 0, kMaxDscCapacity) : kDefaultDscCapacity;
  m_impl->m_maxDscPointCount.store(capacity, std::memory_order_relaxed);

  std::int32_t count = capacity;
  std::vector<struct_DynSensorControlPoint> points(static_cast<std::size_t>(capacity));
  if (ZSDK_CALL(GetDynamicSensorCtrlParameters, m_impl->idArg(), &count, points.data()) !=
      SUCCESS) {
    log("Failed to get dynamic sensor control (DSC) parameters");
    return std::nullopt;
  }
  if (count > capacity) {
    // Only the capacity's entries exist; anything reported beyond is not there.
    log(formatLine("Dynamic sensor control (DSC) read reported %d points, keeping the %d that "
                   "fit",
                   count, capacity));
    count = capacity;
  }
  std::vector<DynSensorControlPoint> result;
  result.reserve(static_cast<std::size_t>(std::max(count, 0)));
  for (std::int32_t i = 0; i < count; ++i) {
    result.emplace_back(points[static_cast<std::size_t>(i)]);
  }
  return result;
}

bool Sensor::setDynamicSensorControlParameters(const std::vector<DynSensorControlPoint>& points) {
  std::vector<struct_DynSensorControlPoint> array;
  array.reserve(points.size());
  for (const auto& point : points) array.push_back(point.toCStruct());
  const auto count = static_cast<std::int32_t>(array.size());
  if (ZSDK_CALL(DynamicSensorCtrlParameters, m_impl->idArg(), count, array.data()) != SUCCESS) {
    log("Failed to set dynamic sensor control (DSC) parameters");
    return false;
  }
  return true;
}

// ---- ROI and frame rate

int Sensor::adjustRoiAndFps(RoiOperation operation, int value) {
  std::int32_t output = 0;
  if (ZSDK_CALL(AdjustRoiAndFps, m_impl->idArg(), static_cast<int>(operation), value, &output) !=
      SUCCESS) {
    log(formatLine("adjustRoiAndFps(%s, %d) failed", roiOperationName(operation), value));
    return 0;
  }
  // The ROI may have changed the image size: refresh the cached geometry
  // that the raw image proxy shapes images with.
  m_impl->refreshWidth(*this);
  m_impl->refreshHeight(*this);
  return output;
}

}  // namespace zsdk
