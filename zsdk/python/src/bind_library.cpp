// Library loading, discovery, the registry, the binding's lines, and the
// orderly stop at interpreter exit.
#include <pybind11/functional.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <memory>
#include <string>
#include <string_view>

#include "bindings.h"
#include "python_gate.h"
#include "zsdk/log.h"

namespace zsdk::python {

namespace {

using Release = py::call_guard<py::gil_scoped_release>;

// The integer 0 where the operation has no text to give.
py::object textOrZero(const std::optional<std::string>& text) {
  if (!text) return py::int_(0);
  return py::str(*text);
}

bool g_pythonSink = false;  // under the interpreter lock

void setPythonLineSink(py::object sink) {
  LineSink lineSink;
  if (!sink.is_none()) {
    auto fn = std::make_shared<PyRef>(std::move(sink));
    lineSink = [fn](std::string_view line) {
      GatePass pass;
      if (!pass) return;
      LibraryThreadGil gil;
      try {
        fn->get()(py::str(line.data(), line.size()));
      } catch (py::error_already_set& error) {
        reportCallbackError(CallbackKind::LineSink, error);
      }
    };
  }
  g_pythonSink = static_cast<bool>(lineSink);
  py::gil_scoped_release release;
  // Without the binding's line lock: the interpreter lock serialises the calls,
  // and a thread that holds it while it logs must not wait for ours.
  setLineSink(std::move(lineSink), LineSinkCalls::Concurrent);
}

}  // namespace

void bindLibrary(py::module_& m) {
  m.def("initialize", &initialize, Release(),
        "Loads the sensor library (once; every operation does it first) and writes its load line.");
  m.def("library_name", &library_name, "File name of the sensor library on this platform.");
  m.def(
      "isLibraryLoaded", [] { return zsdk_lib() != nullptr; }, Release(),
      "True when the sensor library was loaded.");
  m.def(
      "discover",
      [](int expectedSensorCount, int timeoutMsec, bool quarnApiLoggingEnabled) -> py::object {
        std::optional<std::vector<SensorPtr>> found;
        {
          py::gil_scoped_release release;
          found = discover(expectedSensorCount, timeoutMsec, quarnApiLoggingEnabled);
        }
        if (!found) return py::none();
        return py::cast(*found);
      },
      py::arg("expectedSensorCount") = 0, py::arg("timeoutMsec") = 20000,
      py::arg("quarnApiLoggingEnabled") = false,
      "Opens the library and rebuilds the registry. A list of the sensors found; an empty list "
      "when the library's open fails (the registry is left as it was); None without a loaded "
      "library. Blocks up to `timeoutMsec`, without holding the interpreter lock.");
  m.def("lastDiscoveryStatus", &lastDiscoveryStatus, Release(),
        "The status of the library's open in the latest discover (SUCCESS before the first).");
  m.def(
      "sensorList", [] { return sensorList().handles(); }, Release(),
      "The registry: the sensors of the latest successful discovery, in the library's order.");
  m.def(
      "findSensorByIdStr",
      [](const std::string& sensorIdStr) { return findSensorByIdStr(sensorIdStr); },
      py::arg("sensorIdStr"), Release(),
      "The first registry sensor whose ID text equals `sensorIdStr` exactly, or None.");
  m.def(
      "getSensorId",
      [](int index) {
        std::optional<std::string> id;
        {
          py::gil_scoped_release release;
          id = getSensorId(index);
        }
        return textOrZero(id);
      },
      py::arg("index"), "The library's ID text at `index`; the integer 0 when it refuses.");
  m.def("setQuarnApiLoggingEnabled", &setQuarnApiLoggingEnabled, py::arg("enabled") = true,
        Release(), "Switches the library's own logging. True when the library reported a failure.");
  m.def(
      "close", &close, Release(),
      "Closes the library for use (stops every sensor's acquisition); nothing without a library.");
  m.def("stopProgressPolling", &stopProgressPolling, Release(),
        "Stops every progress-polling thread and waits for each; listeners get no further call.");
  m.def(
      "decodeIdText", [](py::bytes idBytes) { return decodeIdText(std::string(idBytes)); },
      py::arg("idBytes"),
      "The text form of a sensor ID: valid UTF-8 as it is (a backslash doubled), every other "
      "byte as \\xNN.");

  m.def(
      "log", [](std::string_view message) { log(message); }, py::arg("message"), Release(),
      "Writes one binding line: \"[pyZsdk] \" and `message`.");
  m.def(
      "writeLine", [](std::string_view line) { writeLine(line); }, py::arg("line"), Release(),
      "Writes `line` whole, its control characters escaped, to the line sink.");
  m.def("setLineSink", &setPythonLineSink, py::arg("sink"),
        "Sends every later binding line to `sink(line)` (a str, without its newline) instead of "
        "standard output; None restores standard output. The sink runs on whichever thread wrote "
        "the line, with the interpreter lock taken; its exceptions are counted, not raised.");

  m.def(
      "_shutdown",
      [] {
        {
          py::gil_scoped_release release;
          // Polling ends first, while listeners may still finish a call; then
          // the registry's handles let their Python listeners go.
          stopProgressPolling();
          for (const SensorPtr& sensor : sensorList().handles()) {
            sensor->setFirmwareUpdateProgressListener(nullptr);
          }
        }
        gate().close();
        const bool sink = g_pythonSink;
        g_pythonSink = false;
        py::gil_scoped_release release;
        if (sink) setLineSink(nullptr);
      },
      "Run at interpreter exit: every progress-polling thread has ended, the registry's "
      "listeners are dropped, and no library thread calls into Python from now on.");
}

}  // namespace zsdk::python
