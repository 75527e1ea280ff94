// The simulated sensors and the fleet that _Open hands out.
#pragma once

#include "firmware_update.h"
#include "registers.h"
#include "scenario.h"
#include "streaming.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quarn_sim {

struct SimSensor {
  SimSensor(SensorSetup sensorSetup, FirmwareUpdate firmwareUpdate);

  const SensorSetup setup;  // the ID bytes live here for the sensor's whole life

  std::mutex mutex;  // guards every field below except `streamer`
  RegisterStore registers;
  bool connected = false;
  FirmwareUpdate firmware;
  std::string data;  // the sensor data text
  std::vector<struct_DynSensorControlPoint> dscPoints;
  int lineSortingOrder = 0;
  double rateHz = 50.0;
  int32_t sensorRows = 1400;  // rows of the imager: the ROI moves within them

  Streamer streamer;  // has its own lock; never taken while holding `mutex`

  FrameGeometry frameGeometry();
  // How many dynamic sensor control points the sensor holds at most (caller
  // holds `mutex`, or the sensor is not shared yet).
  size_t dscCapacity() const;
  // The status a scenario forces on this function, or 0.
  int forcedStatus(const char* function) const;
};

class Fleet {
public:
  explicit Fleet(const FleetSetup& setup, const Fleet* previous);

  const std::vector<std::shared_ptr<SimSensor>>& sensors() const { return m_sensors; }
  // The first sensor with exactly these ID bytes.
  std::shared_ptr<SimSensor> find(const char* id) const;
  // The array handed out by _Open: one pointer per sensor, then a null.
  char** idArray() { return m_ids.data(); }
  const std::string& identity() const { return m_identity; }
  // Stops every delivery thread (joining all but the caller's own).
  void stopStreaming();

private:
  std::vector<std::shared_ptr<SimSensor>> m_sensors;
  std::vector<char*> m_ids;
  std::string m_identity;
};

// Library-wide state: the open fleet, if any.
namespace library {
// Closes any open fleet, reads the scenario and opens the new fleet. The
// status of _Open.
int open(int32_t& count, char**& ids);
// The one line of an _Open that ran out of memory.
void reportOpenOutOfMemory();
void close();
std::shared_ptr<SimSensor> find(const char* id);
std::optional<std::string> cameraId(int index);
}  // namespace library

}  // namespace quarn_sim
