// Library loading, discovery, the registry, the binding's lines, and the
// orderly stop at interpreter exit.
#include <pybind11/functional.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <memory>
#include <vector>
#include <string>
#include <string_view>

#include "bindings.h"
#include "python_gate.h"
#include "zsdk/log.h"

namespace zsdk::python {

namespace {


// The integer 0 where the operation has no text to give.
py::object textOrZero(const std::optional<std::string>& text) {
  // Callers see 0 rather than None on refusal.
  if (!text) return py::int_(0);
  return py::str(*text);
}

// Records whether a Python sink is installed, so _shutdown knows it must put standard output back.
bool g_pythonSink = false;  // under the interpreter lock

void setPythonLineSink(py::object sink) {
  LineSink lineSink;
  if (!sink.is_none()) {
    // The PyCallback is shared by every copy of the sink lambda, so the Python object is released
    // only when the last copy goes.
    auto fn = std::make_shared<PyCallback>(std::move(sink), CallbackKind::LineSink);
    lineSink = [fn](std::string_view line) {
      // A refused pass drops the line without touching Python, which is how lines written after
      // _shutdown closes the gate are handled.
      GatePass pass;
      if (!pass) return;
      LibraryThreadGil gil;
      try {
        fn->get()(py::str(line.data(), line.size()));
      } catch (py::error_already_set& error) {
        fn->report(error);
      }
    };
  }
  // Set while the interpreter lock is still held, since that lock guards the flag.
  g_pythonSink = static_cast<bool>(lineSink);
  GilRelease release;
  // Without the binding's line lock: the interpreter lock serialises the calls,
  // and a thread that holds it while it logs must not wait for ours.
  setLineSink(std::move(lineSink), LineSinkCalls::Concurrent);
}

// Every live Endable adds itself on construction and removes itself on destruction, so the list
// holds only objects not yet destroyed.
std::vector<Endable*> g_endables;                 // under the interpreter lock
// Weak pointers, so noting a handle never keeps it alive.
std::vector<std::weak_ptr<Sensor>> g_notedHandles;  // under the interpreter lock

// Compares pointer identity against a fresh snapshot, so a handle with the same ID from an earlier
// discovery does not count.
bool inRegistry(const SensorPtr& sensor) {
  for (const SensorPtr& handle : sensorList().handles()) {
    if (handle == sensor) return true;
  }
  return false;
}

}  // namespace

Endable::Endable() { g_endables.push_back(this); }

Endable::~Endable() { std::erase(g_endables, this); }

void endStreams(EndReason reason) {
  const std::vector<Endable*> open = g_endables;  // end() may let others go
  for (Endable* endable : open) {
    // An endable destroyed by an earlier end() in this loop has left g_endables and is skipped, so
    // no dangling pointer is called.
    if (std::find(g_endables.begin(), g_endables.end(), endable) == g_endables.end()) continue;
    // For SensorGone only streams of handles the latest discovery dropped end; a handle still in
    // the registry keeps its streams. LibraryClosed ends every one.
    if (reason == EndReason::SensorGone && inRegistry(endable->endableSensor())) continue;
    endable->end(reason);
  }
}

bool fromEarlierDiscovery(const SensorPtr& sensor) { return !inRegistry(sensor); }

void noteEarlierDiscovery(const SensorPtr& sensor) {
  // Handles in the current registry need no warning.
  if (!fromEarlierDiscovery(sensor)) return;
  // Pruning expired entries first keeps the list from growing with handles already freed.
  std::erase_if(g_notedHandles, [](const std::weak_ptr<Sensor>& h) { return h.expired(); });
  // Writes the line once per handle: a second call with the same stale handle finds it here and
  // returns.
  for (const auto& noted : g_notedHandles) {
    if (noted.lock() == sensor) return;
  }
  g_notedHandles.push_back(sensor);
  GilRelease release;
  log("Sensor " + sensor->id() +
      ": this handle is from an earlier discovery, and the library forgot its callbacks when "
      "it was opened anew: set them again (or use the handle in sensorList())");
}

void raiseError(const char* type, const std::string& message, const std::string* sensorId,
                std::optional<int> status) {
  // The class is looked up by name in zsdk._errors and built with the message plus keyword
  // sensor_id and status, each None when not given.
  py::object cls = py::module_::import("zsdk._errors").attr(type);
  py::object error = cls(message, py::arg("sensor_id") = sensorId ? py::cast(*sensorId) : py::none(),
                         py::arg("status") = status ? py::cast(*status) : py::none());
  PyErr_SetObject(cls.ptr(), error.ptr());
  // Never returns: the set Python error travels out through pybind11 to the caller.
  throw py::error_already_set();
}

void bindLibrary(py::module_& m) {
  rememberMainThread();
  m.def("initialize", &initialize, Release(),
        "Loads the sensor library (once; every operation does it first) and writes its load line.");
  m.def("library_name", &library_name, "File name of the sensor library on this platform.");
  m.def(
      "isLibraryLoaded", [] { return zsdk_lib() != nullptr; }, Release(),
      "True when the sensor library was loaded.");
  m.def(
      "discover",
      [](int expectedSensorCount, int timeoutMsec, bool quarnApiLoggingEnabled) -> py::object {
        // Waits for every delivery thread when the library closes the old fleet.
        auto found = waitForLibrary("discover()", [=] {
          return discover(expectedSensorCount, timeoutMsec, quarnApiLoggingEnabled);
        });
        // Runs even when discovery gave no value; since only handles missing from the registry are
        // ended, an unchanged registry ends nothing.
        endStreams(EndReason::SensorGone);
        // None means no loaded library, distinct from the empty list of a failed open.
        if (!found) return py::none();
        return py::cast(*found);
      },
      py::arg("expectedSensorCount") = 0, py::arg("timeoutMsec") = 20000,
      py::arg("quarnApiLoggingEnabled") = false,
      "Opens the library and rebuilds the registry. A list of the sensors found; an empty list "
      "when the library's open fails (the registry is left as it was); None without a loaded "
      "library. Blocks up to `timeoutMsec`, without holding the interpreter lock. Iterators "
      "and streams of handles it replaced end (they raise SensorGone).");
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
          // Only the library call runs without the interpreter lock; building the Python result
          // below needs it back.
          GilRelease release;
          id = getSensorId(index);
        }
        return textOrZero(id);
      },
      py::arg("index"), "The library's ID text at `index`; the integer 0 when it refuses.");
  m.def("setQuarnApiLoggingEnabled", &setQuarnApiLoggingEnabled, py::arg("enabled") = true,
        Release(), "Switches the library's own logging. True when the library reported a failure.");
  m.def(
      "close",
      [] {
        // Streams end first, with the interpreter lock held, before the library is closed.
        endStreams(EndReason::LibraryClosed);
        waitForLibrary("close()", [] { close(); });
      },
      "Closes the library for use (stops every sensor's acquisition, waiting for deliveries "
      "under way) and ends every iterator and stream; nothing else without a library.");
  m.def(
      "stopProgressPolling", [] { waitForLibrary("stopProgressPolling()", stopProgressPolling); },
      "Stops every progress-polling thread and waits for each; listeners get no further call.");
  m.def(
      "_setCallSensor",
      [](std::optional<std::string> sensorId) { setCallSensor(std::move(sensorId)); },
      py::arg("sensor_id"), "The sensor that this thread's next calls are about, for their lines.");
  m.def(
      "_lineContext",
      [] {
        const auto& sensor = callSensor();
        // The status is given only inside a call about a sensor; otherwise both entries are None.
        return py::make_tuple(sensor ? py::cast(*sensor) : py::none(),
                              sensor ? py::cast(zsdk::lastCallStatus()) : py::none());
      },
      "For a line sink: the sensor that the call writing the line is about, and the library's "
      "status of that call's latest library call (both None outside the layer's calls).");
  m.def(
      "lastCallStatus", [] { return lastCallStatus(); },
      "The sensor library's status of this thread's latest call through the module (SUCCESS "
      "before the first): why the latest False, None or 0 came.");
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
        "the line, with the interpreter lock taken; its exceptions go to sys.unraisablehook. "
        "TypeError when `sink` is neither callable nor None.");

  m.def(
      "_shutdown",
      [] {
        {
          GilRelease release;
          // Polling ends first, while listeners may still finish a call; then
          // the registry's handles let their Python listeners go.
          stopProgressPolling();
          for (const SensorPtr& sensor : sensorList().handles()) {
            sensor->setFirmwareUpdateProgressListener(nullptr);
          }
        }
        // Closed only after polling has stopped and listeners are dropped, so no library thread
        // enters Python from here on.
        gate().close();
        // The flag is read and cleared while the interpreter lock is still held, since that lock
        // guards it.
        const bool sink = g_pythonSink;
        g_pythonSink = false;
        GilRelease release;
        // Standard output is restored only when a Python sink was installed.
        if (sink) setLineSink(nullptr);
      },
      "Run at interpreter exit: every progress-polling thread has ended, the registry's "
      "listeners are dropped, and no library thread calls into Python from now on.");
}

}  // namespace zsdk::python
