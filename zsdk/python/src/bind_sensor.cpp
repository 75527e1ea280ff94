// The Sensor handle: identity, registers, firmware update, saturation
// correction, storage, calibration, DSC and ROI.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <memory>
#include <string>

#include "bindings.h"
#include "python_gate.h"

namespace zsdk::python {

namespace {


// Gives the integer 0, not None, when there is no text, which keeps getDeviceVersion's
// 0-on-failure result. A present but empty text still becomes "".
py::object textOrZero(const std::optional<std::string>& text) {
  if (!text) return py::int_(0);
  return py::str(*text);
}

// The image must be the very bytes to correct: any other array would be
// converted to a copy and corrected there, silently leaving the caller's alone.
ImageView imageOf(py::array& image) {
  // Refuses any array whose element type is not uint8 and names the dtype it found, for example
  // "float64". noconvert on the argument keeps pybind11 from converting such an array into a uint8
  // copy first.
  if (!py::isinstance<py::array_t<std::uint8_t>>(image) ||
      !image.dtype().is(py::dtype::of<std::uint8_t>())) {
    throw py::type_error("applySaturationCorrection needs a uint8 array, not " +
                         py::str(image.dtype()).cast<std::string>());
  }
  // ImageView only knows height x width, so a 3-D array or a flat buffer is refused rather than
  // reinterpreted.
  if (image.ndim() != 2) throw py::type_error("applySaturationCorrection needs a 2-D array");
  // The view gets a pointer, a height and a width but no strides. Row r is read at r*width only in
  // C order, so a transposed or column-sliced array would be read at the wrong offsets.
  if ((image.flags() & py::array::c_style) == 0) {
    throw py::type_error(
        "applySaturationCorrection needs a C-contiguous array (np.ascontiguousarray)");
  }
  // The correction writes in place, so a read-only array (for example one made by np.frombuffer
  // over bytes) is refused before any work is done.
  if (!image.writeable()) throw py::type_error("applySaturationCorrection needs a writable array");
  // The view borrows the array's buffer. It stays valid because the caller's lambda holds the
  // py::array until the correction has returned.
  return ImageView(static_cast<std::uint8_t*>(image.mutable_data()),
                   static_cast<std::size_t>(image.shape(0)),
                   static_cast<std::size_t>(image.shape(1)));
}

// Turns the data argument into raw bytes. Bytes pass through unchanged. A str is encoded as UTF-8
// with surrogateescape, so text that sensorDataText produced from non-UTF-8 bytes encodes back
// into those same bytes.
std::string sensorDataBytes(const py::handle& data) {
  if (py::isinstance<py::bytes>(data)) return data.cast<std::string>();
  if (py::isinstance<py::str>(data)) {
    PyObject* encoded = PyUnicode_AsEncodedString(data.ptr(), "utf-8", "surrogateescape");
    // On an encoding failure a Python exception is already set, and error_already_set carries that
    // exception to the caller unchanged.
    if (encoded == nullptr) throw py::error_already_set();
    // reinterpret_steal takes over the new reference returned by PyUnicode_AsEncodedString, so the
    // bytes object is released once it has been copied into the string.
    return py::reinterpret_steal<py::bytes>(encoded).cast<std::string>();
  }
  // Any other type is a TypeError naming it, for example "sensor data must be bytes or str, not
  // bytearray".
  throw py::type_error("sensor data must be bytes or str, not " +
                       py::str(py::type::of(data).attr("__name__")).cast<std::string>());
}

}  // namespace

py::object sensorDataText(const std::string& bytes) {
  PyObject* text = PyUnicode_DecodeUTF8(bytes.data(), static_cast<py::ssize_t>(bytes.size()),
                                        "surrogateescape");
  // A null result still leaves a Python exception set, and that exception is propagated as-is.
  if (text == nullptr) throw py::error_already_set();
  return py::reinterpret_steal<py::object>(text);
}

// Defines Sensor with SensorPtr as its holder and returns the class object, so bindStreaming can
// add the streaming methods to the same Python class.
py::class_<Sensor, SensorPtr> bindSensor(py::module_& m) {
  py::class_<Sensor, SensorPtr> sensor(
      m, "Sensor",
      "One discovered sensor. Handles come from discover(); one stays usable after a later "
      "discovery replaced it in the registry. Every operation releases the interpreter lock "
      "while it calls the sensor library.");

  sensor.def("id", &Sensor::id, "The sensor's ID text.")
      .def_property_readonly(
          "idBytes",
          [](const Sensor& s) -> py::object {
            // None when the library handed out no ID bytes; otherwise the exact bytes as a bytes
            // object, with no text decoding applied.
            if (!s.idBytes()) return py::none();
            return py::bytes(*s.idBytes());
          },
          "The ID bytes exactly as the library handed them out.")
      .def_property_readonly("ipAddress", &Sensor::ipAddress, "Always \"0.0.0.0\".")
      .def_property_readonly("width", &Sensor::width,
                             "Cached image width, or None after a failed read.")
      .def_property_readonly("height", &Sensor::height, "Cached image height, or None.")
      .def_property_readonly("gain", &Sensor::gain, "Cached gain, or None.")
      .def("__repr__", [](const Sensor& s) { return "<zsdk.Sensor " + s.id() + ">"; })

      .def("connect", &Sensor::connect, Release(),
           "Connects and re-reads width, height and gain. False (and a line) when refused.")
      .def("isConnected", &Sensor::isConnected, Release(), "True when the library says connected.")
      .def("getSerialNumber", &Sensor::getSerialNumber, Release(),
           "The serial number; an empty text (and a line) when it cannot be read or is empty.")
      .def(
          "getDeviceVersion",
          [](Sensor& s) {
            // The library call runs without the interpreter lock. Leaving the inner block takes
            // the lock back before textOrZero builds Python objects, which needs it. The same
            // order is used in pixelsToMicrometers and readSensorData.
            std::optional<std::string> version;
            {
              GilRelease release;
              version = s.getDeviceVersion();
            }
            return textOrZero(version);
          },
          "The firmware version text; the integer 0 (and a line) on failure.")
      .def("reboot", &Sensor::reboot, Release(), "Asks the sensor to reboot; always True.")
      .def("convertPixelsToMillimeters", &Sensor::convertPixelsToMillimeters, py::arg("x_value"),
           py::arg("z_value"), Release(),
           "Asks the library to convert; only the success flag. pixelsToMicrometers gives the "
           "values.")
      .def(
          "pixelsToMicrometers",
          [](Sensor& s, double x, double z) -> py::object {
            std::optional<PixelsInMicrometers> result;
            {
              GilRelease release;
              result = s.pixelsToMicrometers(x, z);
            }
            // No result gives None; otherwise a plain (x, z) tuple of the two micrometre values.
            if (!result) return py::none();
            return py::make_tuple(result->x, result->z);
          },
          py::arg("x_value"), py::arg("z_value"),
          "The pixel coordinates converted by the library: a tuple (x, z) in micrometres, or "
          "None (and a line) on failure.")
      .def("setLineSortingOrder", &Sensor::setLineSortingOrder, py::arg("order"), Release(),
           "Sets the line sorting order. False (and a line) on failure.")
      .def("setStringParameter", &Sensor::setStringParameter, py::arg("param_name"),
           py::arg("value"), Release(), "Writes a text register. False (and a line) on failure.")
      .def("setIntParameter", &Sensor::setIntParameter, py::arg("param_name"), py::arg("value"),
           Release(),
           "Writes an int32 register; image size and offset registers refresh the cached size.")
      .def("setFloatParameter", &Sensor::setFloatParameter, py::arg("param_name"), py::arg("value"),
           Release(), "Writes a float32 register; \"gain\" refreshes the cached gain.")
      .def("setDoubleParameter", &Sensor::setDoubleParameter, py::arg("param_name"),
           py::arg("value"), Release(), "Writes a float64 register.")
      .def("getStringParameter", &Sensor::getStringParameter, py::arg("param_name"), Release(),
           "Reads a text register; None (and a line) on failure.")
      .def("getIntParameter", &Sensor::getIntParameter, py::arg("param_name"), Release(),
           "Reads an int32 register; None (and a line) on failure.")
      .def("getFloatParameter", &Sensor::getFloatParameter, py::arg("param_name"), Release(),
           "Reads a float32 register; None (and a line) on failure.")
      .def("getDoubleParameter", &Sensor::getDoubleParameter, py::arg("param_name"), Release(),
           "Reads a float64 register; None (and a line) on failure.")

      .def(
          "setFirmwareUpdateProgressListener",
          [](Sensor& s, py::object listener, double pollIntervalSec) {
            // When listener is None, an empty ProgressListener is passed on, which removes the
            // stored one. Otherwise the callable is wrapped in a shared PyCallback, and the
            // lambda's copy of that shared pointer keeps the wrapper alive as long as the library
            // keeps the listener.
            ProgressListener cb;
            if (!listener.is_none()) {
              auto fn = std::make_shared<PyCallback>(std::move(listener), CallbackKind::Listener);
              // Runs on the polling thread, passing each sensor ID and progress value through
              // callFromLibrary together with the shared wrapper.
              cb = [fn](const std::string& sensorId, int progress) {
                callFromLibrary(fn, sensorId, progress);
              };
            }
            // The lock is released only after the wrapper is built, because building PyCallback
            // from a py::object needs the lock held.
            GilRelease release;
            s.setFirmwareUpdateProgressListener(std::move(cb), pollIntervalSec);
          },
          py::arg("listenerFunction"), py::arg("pollIntervalSec") = 1.0,
          "Sets `listenerFunction(sensorId, progress)`, called every `pollIntervalSec` seconds "
          "(0.3 to 30) on a polling thread of its own, with the interpreter lock taken, while an "
          "update started later runs: progress 0..100, or a negated status when a query failed; "
          "the last call carries a value below 0 or of 100 or more. None removes it; TypeError for "
          "anything else that is not callable. An exception in it goes to sys.unraisablehook "
          "and is counted.")
      .def("startFirmwareUpdate", &Sensor::startFirmwareUpdate, py::arg("fileName"), Release(),
           "Starts an update from the file; with a listener set, also its polling thread. False "
           "(and a line) when the library refuses.")
      .def("getFirmwareUpdateProgress", &Sensor::getFirmwareUpdateProgress, Release(),
           "The progress (0..100), or the negated status of a failed query.")
      .def_property_readonly("firmwareUpdateProgressListenerInterval",
                             &Sensor::firmwareUpdateProgressListenerInterval,
                             "The stored polling interval in seconds.")
      .def("hasFirmwareUpdateProgressListener", &Sensor::hasFirmwareUpdateProgressListener,
           "True while a listener is set.")

      .def("setSaturationCorrectionEnabled", &Sensor::setSaturationCorrectionEnabled,
           py::arg("enabled") = true, Release(), "Switches saturation correction of raw images.")
      .def("isSaturationCorrectionEnabled", &Sensor::isSaturationCorrectionEnabled,
           "True when saturation correction is on.")
      .def_static("gainToIndex", &Sensor::gainToIndex, py::arg("gain"),
                  "The correction table index of a gain: gain - 2, truncated.")
      .def_static("gainIndexToGain", &Sensor::gainIndexToGain, py::arg("index"),
                  "The gain of a table index: index + 2.")
      .def("fetchSaturationCorrectionValues", &Sensor::fetchSaturationCorrectionValues,
           py::arg("fileName"), Release(),
           "Reads the correction tables from a JSON file. False (and a line) when the file is "
           "missing or its lists have the wrong sizes; SaturationFileError when it cannot be "
           "read or is not JSON.")
      .def(
          "applySaturationCorrection",
          [](Sensor& s, py::array image) {
            // imageOf reads Python array attributes, so it runs while the lock is still held. Only
            // the correction itself runs without the lock, on the validated view.
            const ImageView view = imageOf(image);
            {
              GilRelease release;
              s.applySaturationCorrection(view);
            }
            // Gives back the very array object that was corrected, so `result =
            // s.applySaturationCorrection(img)` leaves result being img.
            return image;
          },
          py::arg("image").noconvert(),
          "Corrects `image` in place when the correction is on, and returns it. TypeError unless "
          "it is a writable, C-contiguous, 2-D uint8 array: a converted copy would be corrected "
          "instead of your array.")

      .def(
          "startGrabbing",
          [](const SensorPtr& s) {
            // Called before the lock is released, so the notice about an earlier discovery is
            // handled with the lock held. The library call itself runs without it.
            noteEarlierDiscovery(s);
            GilRelease release;
            return s->startGrabbing();
          },
          "Starts acquisition (flushing the queue first when flush-queue mode is on). On a "
          "handle of an earlier discovery it still asks the library, and says once that the "
          "callbacks must be set again: the library forgot them when it was opened anew.")
      .def(
          "stopGrabbing",
          [](const SensorPtr& s) {
            // Goes through waitForLibrary rather than a plain lock release so the wait can be
            // interrupted. The lambda captures the shared SensorPtr by value, so the sensor stays
            // alive while the stop finishes in the background.
            return waitForLibrary("stopGrabbing()", [s] { return s->stopGrabbing(); });
          },
          "Stops acquisition; waits for a delivery under way. Ctrl+C ends the wait (the stop "
          "completes in the background): a callback that waits for a lock held around this "
          "call would otherwise hang both.")
      .def("setFlushQueueEnabled", &Sensor::setFlushQueueEnabled, py::arg("enabled") = true,
           Release(), "Switches flush-queue mode.")
      .def("isFlushQueueEnabled", &Sensor::isFlushQueueEnabled, "True in flush-queue mode.")
      .def(
          "setFrameGrabbedCallback",
          [](Sensor& s, std::uintptr_t address) {
            // The integer is reinterpreted directly as a FrameGrabbedCallback. No signature check
            // is possible here, so the function at that address must have exactly the type the
            // library calls.
            GilRelease release;
            return s.setFrameGrabbedCallback(reinterpret_cast<FrameGrabbedCallback>(address));
          },
          py::arg("address"),
          "Registers a C function of the frame-grabbed signature, by address (for example "
          "ctypes.cast(cfunc, ctypes.c_void_p).value); keep the function alive yourself.")
      .def(
          "setBatchCallback",
          [](Sensor& s, int layerId, std::uintptr_t address) {
            // The same direct reinterpretation as for the frame callback, registered for one
            // layerId.
            GilRelease release;
            return s.setBatchCallback(layerId, reinterpret_cast<BatchCallback>(address));
          },
          py::arg("layerId"), py::arg("address"),
          "Registers a C function of the batch signature, by address, for `layerId`.")

      .def(
          "writeSensorData",
          [](Sensor& s, py::object data, std::optional<py::ssize_t> length) {
            // Conversion comes first, so the length check compares against encoded bytes. For
            // example, the str "é" is 2 bytes, so length=1 is a ValueError, while length=2 passes.
            const std::string bytes = sensorDataBytes(data);
            const auto size = static_cast<py::ssize_t>(bytes.size());
            // Without a length, all converted bytes are written.
            if (length && *length != size) {
              throw py::value_error("writeSensorData: length " + std::to_string(*length) +
                                    " does not match the " + std::to_string(size) +
                                    " bytes of the data (a str counts its UTF-8 bytes)");
            }
            GilRelease release;
            // The byte count is narrowed to int for the library call.
            return s.writeSensorData(bytes, static_cast<int>(size));
          },
          py::arg("data"), py::arg("length") = py::none(),
          "Writes the sensor data: bytes, or a str sent as UTF-8. `length` is the number of "
          "bytes (by default all of them); any other length is a ValueError, before the library "
          "is called. False (and a line) on failure.")
      .def(
          "readSensorData",
          [](Sensor& s) -> py::object {
            std::optional<SensorDataText> data;
            {
              GilRelease release;
              data = s.readSensorData();
            }
            // Failure gives the integer 0, not None, matching the shape described in the
            // docstring. Success gives a 3-tuple starting with 1.
            if (!data) return py::int_(0);
            // data->length is the length the library reported; it is passed on separately from the
            // decoded text.
            return py::make_tuple(1, sensorDataText(data->data), data->length);
          },
          "(1, text, length) on success; the integer 0 (and a line) on failure. Bytes that are "
          "not UTF-8 come as surrogate escapes (text.encode('utf-8', 'surrogateescape') gives "
          "them back), so a read never fails on what was written.")
      .def("writeSensorDataFromFile", &Sensor::writeSensorDataFromFile, py::arg("path"), Release(),
           "Writes the sensor data from a file. False (and a line) on failure.")
      .def("readSensorDataToFile", &Sensor::readSensorDataToFile, py::arg("path"), Release(),
           "Writes the sensor data into a file. False (and a line) on failure.")
      .def("saveFieldCalibration", &Sensor::saveFieldCalibration, py::arg("fileName"), Release(),
           "Saves the field calibration to a file. False (and a line) on failure.")
      .def("dynamicSensorControlParameters", &Sensor::dynamicSensorControlParameters, Release(),
           "The sensor's DSC points (possibly none); None (and a line) on failure.")
      .def("setDynamicSensorControlParameters", &Sensor::setDynamicSensorControlParameters,
           py::arg("points"), Release(), "Writes the DSC points. False (and a line) on failure.")
      .def(
          "adjustRoiAndFps",
          [](Sensor& s, int operation, int value) {
            // The integer is cast to RoiOperation without a range check, so Python passes the
            // numeric value of the operation.
            return s.adjustRoiAndFps(static_cast<RoiOperation>(operation), value);
          },
          py::arg("operation"), py::arg("value"), Release(),
          "Runs an ROI operation and refreshes the cached size; the library's output value, or "
          "0 (and a line) on failure.")
      .def_property_readonly("maxDscPointCount", &Sensor::maxDscPointCount,
                             "DSC capacity of the latest read (10 before the first).");
  // The class object is handed back so that bindStreaming can add the callback and iterator
  // methods.
  return sensor;
}

}  // namespace zsdk::python
