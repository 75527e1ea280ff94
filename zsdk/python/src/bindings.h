// The parts of the zsdk Python module, each bound in a file of its own.
#pragma once

#include <pybind11/pybind11.h>

#include <string>

#include "zsdk/registry.h"
#include "zsdk/sensor.h"

namespace zsdk::python {

namespace py = pybind11;

void bindRecords(py::module_& m);
void bindLibrary(py::module_& m);
py::class_<Sensor, SensorPtr> bindSensor(py::module_& m);
void bindStreaming(py::module_& m, py::class_<Sensor, SensorPtr>& sensor);
void bindStreams(py::module_& m);

// Sensor data bytes as text: UTF-8, other bytes as surrogate escapes.
py::object sensorDataText(const std::string& bytes);

// True when a later discovery replaced the handle (it is not in the registry).
bool fromEarlierDiscovery(const SensorPtr& sensor);
// Says once per handle of an earlier discovery that its callbacks must be set again.
void noteEarlierDiscovery(const SensorPtr& sensor);

// Why an iterator or stream ended without being closed by its owner.
enum class EndReason { LibraryClosed, SensorGone };

// An iterator or stream that closing the library or a new discovery ends.
// Made, ended and destroyed with the interpreter lock held.
class Endable {
 public:
  Endable();
  virtual ~Endable();
  Endable(const Endable&) = delete;
  Endable& operator=(const Endable&) = delete;
  virtual const SensorPtr& endableSensor() const = 0;
  // Ends it without calling the library: the library has forgotten it.
  virtual void end(EndReason reason) = 0;
};
// Ends every open one (LibraryClosed), or those whose handle left the
// registry (SensorGone).
void endStreams(EndReason reason);

// Raises zsdk.Error or one of its subclasses (by class name), carrying the
// sensor's ID and the library's status.
[[noreturn]] void raiseError(const char* type, const std::string& message,
                             const std::string* sensorId, std::optional<int> status);

}  // namespace zsdk::python
