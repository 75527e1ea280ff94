// Status codes, ROI operations and the records handed to Python.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "bindings.h"
#include "zsdk/dsc.h"
#include "zsdk/measurement.h"
#include "zsdk/saturation.h"

namespace zsdk::python {

// Registers the two record types and maps SaturationFileError onto a Python exception. The header
// gets a default constructor but only read-only fields, so a header built from Python keeps its
// default values.
void bindRecords(py::module_& m) {
  // Every field is read-only, so a copy kept after the callback cannot be altered from Python.
  // Both timestamp and receptionFrequency are derived from the same timingInfo member, each
  // returning a different field of it.
  py::class_<MeasurementDataHeader>(m, "MeasurementDataHeader",
                                    "Copy of a delivery's header; stays valid after the callback.")
      .def(py::init<>())
      .def_readonly("enabledFields", &MeasurementDataHeader::enabledFields,
                    "enabled_fields of the library's header.")
      .def_readonly("receptionQueueSize", &MeasurementDataHeader::receptionQueueSize,
                    "reception_queue_size of the library's header.")
      .def_property_readonly(
          "timestamp", [](const MeasurementDataHeader& h) { return h.timingInfo.timestamp; },
          "timingInfo read as a timestamp (uint64).")
      .def_property_readonly(
          "receptionFrequency",
          [](const MeasurementDataHeader& h) { return h.timingInfo.reception_frequency; },
          "timingInfo read as a reception frequency (float64).")
      .def_readonly("pointCloudIndex", &MeasurementDataHeader::pointCloudIndex,
                    "point_cloud_index: the frame's index.")
      .def_readonly("inputState", &MeasurementDataHeader::inputState,
                    "input_state_bitfield of the library's header.")
      .def_readonly("pulseWidth", &MeasurementDataHeader::pulseWidth,
                    "pulse_width_usec, widened to float64.")
      .def_readonly("mdLocation", &MeasurementDataHeader::mdLocation,
                    "md_location of the library's header.")
      .def("__repr__", [](const MeasurementDataHeader& h) {
        // Shows only three fields. For example, index 5, location 2 and timestamp 100 give
        // "MeasurementDataHeader(pointCloudIndex=5, mdLocation=2, timestamp=100)".
        return "MeasurementDataHeader(pointCloudIndex=" + std::to_string(h.pointCloudIndex) +
               ", mdLocation=" + std::to_string(h.mdLocation) +
               ", timestamp=" + std::to_string(h.timingInfo.timestamp) + ")";
      });

  // Unlike the header, every field is writable, and every constructor argument has a zero default,
  // so DynSensorControlPoint() is an all-zero point.
  py::class_<DynSensorControlPoint>(m, "DynSensorControlPoint", "One dynamic sensor control point.")
      .def(py::init([](std::uint32_t mdLocation, std::uint32_t roiHeight, std::uint32_t roiYOffset,
                       double pulseWidthUsec, std::uint32_t peakIntensityThreshold) {
             // The point is built by assigning each field by name, so the keyword order above need
             // not follow the struct's member order.
             DynSensorControlPoint p;
             p.mdLocation = mdLocation;
             p.roiHeight = roiHeight;
             p.roiYOffset = roiYOffset;
             p.pulseWidthUsec = pulseWidthUsec;
             p.peakIntensityThreshold = peakIntensityThreshold;
             return p;
           }),
           py::arg("mdLocation") = 0, py::arg("roiHeight") = 0, py::arg("roiYOffset") = 0,
           py::arg("pulseWidthUsec") = 0.0, py::arg("peakIntensityThreshold") = 0)
      .def_readwrite("mdLocation", &DynSensorControlPoint::mdLocation, "md_location (uint32).")
      .def_readwrite("roiHeight", &DynSensorControlPoint::roiHeight, "roi_height (uint32).")
      .def_readwrite("roiYOffset", &DynSensorControlPoint::roiYOffset, "roi_y_offset (uint32).")
      .def_readwrite("pulseWidthUsec", &DynSensorControlPoint::pulseWidthUsec,
                     "pulse_width_usec (float32 for the library).")
      .def_readwrite("peakIntensityThreshold", &DynSensorControlPoint::peakIntensityThreshold,
                     "peak_intensity_threshold (uint32).")
      .def("__eq__",
           [](const DynSensorControlPoint& a, const DynSensorControlPoint& b) {
             // Compares all five fields exactly, including pulseWidthUsec with ==, so two widths
             // that differ only by rounding make the points unequal.
             return a.mdLocation == b.mdLocation && a.roiHeight == b.roiHeight &&
                    a.roiYOffset == b.roiYOffset && a.pulseWidthUsec == b.pulseWidthUsec &&
                    a.peakIntensityThreshold == b.peakIntensityThreshold;
           })
      .def("__repr__", [](const DynSensorControlPoint& p) {
        // std::to_string prints floating values with six decimals, so a width of 12.5 appears as
        // "12.500000".
        return "DynSensorControlPoint(mdLocation=" + std::to_string(p.mdLocation) +
               ", roiHeight=" + std::to_string(p.roiHeight) +
               ", roiYOffset=" + std::to_string(p.roiYOffset) +
               ", pulseWidthUsec=" + std::to_string(p.pulseWidthUsec) +
               ", peakIntensityThreshold=" + std::to_string(p.peakIntensityThreshold) + ")";
      });

  // A SaturationFileError thrown in C++ reaches Python as zsdk.SaturationFileError, a subclass of
  // ValueError, so `except ValueError` also catches it.
  py::register_exception<SaturationFileError>(m, "SaturationFileError", PyExc_ValueError);
}

}  // namespace zsdk::python
