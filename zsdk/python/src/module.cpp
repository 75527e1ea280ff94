// The zsdk Python module: the binding's operations under their own names.
#include <pybind11/pybind11.h>

#include "bindings.h"

PYBIND11_MODULE(_zsdk, m) {
  m.doc() =
      "zsdk: optical line sensors from Python (discovery, registers, firmware update, "
      "streaming with NumPy arrays, saturation correction, storage, DSC and ROI).";
  // Classes before the functions that take or return them, so that help()
  // shows their Python names.
  zsdk::python::bindRecords(m);
  auto sensor = zsdk::python::bindSensor(m);
  zsdk::python::bindStreaming(m, sensor);
  zsdk::python::bindStreams(m);
  zsdk::python::bindLibrary(m);
}
