// The parts of the zsdk Python module, each bound in a file of its own.
#pragma once

#include <pybind11/pybind11.h>

#include "zsdk/registry.h"
#include "zsdk/sensor.h"

namespace zsdk::python {

namespace py = pybind11;

void bindRecords(py::module_& m);
void bindLibrary(py::module_& m);
py::class_<Sensor, SensorPtr> bindSensor(py::module_& m);
void bindStreaming(py::module_& m, py::class_<Sensor, SensorPtr>& sensor);
void bindBenchHooks(py::module_& m);

}  // namespace zsdk::python
