// Measurement data to Python: callbacks with NumPy arrays, and iterators that
// pull copies from a bounded queue.
#include <pybind11/functional.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bindings.h"
#include "python_gate.h"
#include "zsdk/measurement.h"
#include "zsdk/sensor.h"

namespace zsdk::python {

namespace {

// Who holds each module-wide callback slot on the Python side. Read and
// written only with the interpreter lock held.
enum class Holder { None, Callback, Iterator };
enum Slot : int { kRawImage, kLine, kProfile, kSlots };
Holder g_holders[kSlots] = {Holder::None, Holder::None, Holder::None};
const char* const kSlotNames[kSlots] = {"raw image", "line", "profile"};

void claimForCallback(Slot slot, bool set) {
  if (g_holders[slot] == Holder::Iterator) {
    throw py::value_error(std::string("the ") + kSlotNames[slot] +
                          " callback slot is held by an iterator: close it first");
  }
  g_holders[slot] = set ? Holder::Callback : Holder::None;
}

void claimForIterator(Slot slot) {
  if (g_holders[slot] != Holder::None) {
    throw py::value_error(std::string("the ") + kSlotNames[slot] + " callback slot is held by " +
                          (g_holders[slot] == Holder::Callback
                               ? "a callback: unset it first"
                               : "another iterator: close it first"));
  }
  g_holders[slot] = Holder::Iterator;
}

// Deliveries handed to Python callbacks, and raw image views kept past theirs.
std::atomic<std::uint64_t> g_delivered[kSlots] = {};
std::atomic<std::uint64_t> g_keptRawImages{0};
bool g_keptWarned = false;  // under the interpreter lock
PyObject* g_keptWarning = nullptr;

// ---- arrays

py::array_t<double> ownedDoubles(std::span<const double> values) {
  py::array_t<double> array(static_cast<py::ssize_t>(values.size()));
  if (!values.empty()) std::memcpy(array.mutable_data(), values.data(), values.size_bytes());
  return array;
}

py::array_t<Point> ownedPoints(std::span<const Point> points) {
  py::array_t<Point> array(static_cast<py::ssize_t>(points.size()));
  if (!points.empty()) std::memcpy(array.mutable_data(), points.data(), points.size_bytes());
  return array;
}

// A 2-D uint8 array that owns `pixels` without copying them again.
py::array ownedImage(std::vector<std::uint8_t>&& pixels, std::size_t height, std::size_t width) {
  auto* owned = new std::vector<std::uint8_t>(std::move(pixels));
  py::capsule base(owned, [](void* p) { delete static_cast<std::vector<std::uint8_t>*>(p); });
  return py::array_t<std::uint8_t>(
      {static_cast<py::ssize_t>(height), static_cast<py::ssize_t>(width)}, owned->data(), base);
}

// Raw images reach a callback as a view on the library's bytes. The array's
// base is this record: a view still referring to it after the callback
// returned (the array itself or a slice of it) is detected by its count.
struct RawImageBuffer {
  std::uintptr_t address = 0;
  std::size_t nbytes = 0;
  bool live = true;  // false once the callback has returned
};

void deliverRawImage(const PyRef& callback, std::string_view id, ImageView image, int sizeBytes,
                     const MeasurementDataHeader& header) {
  py::object owner =
      py::cast(RawImageBuffer{reinterpret_cast<std::uintptr_t>(image.data()), image.size(), true});
  {
    py::array view(
        py::dtype::of<std::uint8_t>(),
        {static_cast<py::ssize_t>(image.height()), static_cast<py::ssize_t>(image.width())},
        {static_cast<py::ssize_t>(image.width()), py::ssize_t{1}}, image.data(), owner);
    g_delivered[kRawImage].fetch_add(1, std::memory_order_relaxed);
    try {
      callback.get()(py::str(id.data(), id.size()), view, sizeBytes, header);
    } catch (py::error_already_set& error) {
      reportCallbackError(CallbackKind::RawImage, error);
    }
  }
  owner.cast<RawImageBuffer&>().live = false;
  if (owner.ref_count() > 1) {
    g_keptRawImages.fetch_add(1, std::memory_order_relaxed);
    if (!g_keptWarned) {
      g_keptWarned = true;
      if (PyErr_WarnEx(g_keptWarning,
                       "a raw image array was kept after its callback returned: its bytes belong "
                       "to the sensor library and are reused; keep image.copy() instead",
                       1) != 0) {
        PyErr_Clear();  // warnings turned into errors cannot reach anyone here
      }
    }
  }
}

// ---- iterators: a bounded queue of copies, filled on the library's thread
// without the interpreter lock and emptied by Python.

struct RawImageItem {
  std::string id;
  std::vector<std::uint8_t> pixels;
  std::size_t height = 0, width = 0;
  int sizeBytes = 0;
  MeasurementDataHeader header;
};
struct LineItem {
  std::string id;
  int layerId = 0;
  std::vector<double> heights, intensities;
  int lineLength = 0;
  double xStep = 0;
  MeasurementDataHeader header;
};
struct ProfileItem {
  std::string id;
  std::vector<Point> points;
  int pointCount = 0;
  MeasurementDataHeader header;
};

py::tuple toPython(RawImageItem&& item) {
  return py::make_tuple(item.id, ownedImage(std::move(item.pixels), item.height, item.width),
                        item.sizeBytes, item.header);
}
py::tuple toPython(LineItem&& item) {
  return py::make_tuple(item.id, item.layerId, ownedDoubles(item.heights),
                        ownedDoubles(item.intensities), item.lineLength, item.xStep, item.header);
}
py::tuple toPython(ProfileItem&& item) {
  return py::make_tuple(item.id, ownedPoints(item.points), item.pointCount, item.header);
}

template <class Item>
class DeliveryQueue {
 public:
  explicit DeliveryQueue(std::size_t capacity) : m_capacity(capacity) {}

  // False when the item would be dropped, so the caller copies nothing.
  bool hasRoom() {
    std::lock_guard lock(m_mutex);
    if (m_closed) return false;
    if (m_items.size() >= m_capacity) {
      ++m_dropped;
      return false;
    }
    return true;
  }
  void push(Item&& item) {
    {
      std::lock_guard lock(m_mutex);
      if (m_closed) return;
      if (m_items.size() >= m_capacity) {
        ++m_dropped;
        return;
      }
      m_items.push_back(std::move(item));
    }
    m_ready.notify_one();
  }
  // Waits up to `timeout` (forever without one); no value on timeout or close.
  std::optional<Item> pop(std::optional<double> timeout, bool& closed) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(timeout.value_or(0)));
    std::unique_lock lock(m_mutex);
    for (;;) {
      if (!m_items.empty()) {
        Item item = std::move(m_items.front());
        m_items.pop_front();
        closed = false;
        return item;
      }
      closed = m_closed;
      if (m_closed) return std::nullopt;
      auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
      if (timeout && deadline < until) until = deadline;
      m_ready.wait_until(lock, until);
      if (timeout && std::chrono::steady_clock::now() >= deadline && m_items.empty()) {
        closed = m_closed;
        return std::nullopt;
      }
      // Short slices, so that Ctrl+C reaches a waiting program.
      lock.unlock();
      {
        py::gil_scoped_acquire gil;
        if (PyErr_CheckSignals() != 0) throw py::error_already_set();
      }
      lock.lock();
    }
  }
  void close() {
    {
      std::lock_guard lock(m_mutex);
      m_closed = true;
    }
    m_ready.notify_all();
  }
  std::uint64_t dropped() const {
    std::lock_guard lock(m_mutex);
    return m_dropped;
  }
  std::size_t pending() const {
    std::lock_guard lock(m_mutex);
    return m_items.size();
  }

 private:
  mutable std::mutex m_mutex;
  std::condition_variable m_ready;
  std::deque<Item> m_items;
  std::size_t m_capacity;
  std::uint64_t m_dropped = 0;
  bool m_closed = false;
};

// One iterator per slot at a time, over one sensor's deliveries.
template <class Item>
class MeasurementIterator {
 public:
  MeasurementIterator(SensorPtr sensor, Slot slot, std::size_t capacity)
      : m_sensor(std::move(sensor)),
        m_slot(slot),
        m_queue(std::make_shared<DeliveryQueue<Item>>(capacity)) {}
  ~MeasurementIterator() {
    if (!gate().closed()) close();
  }
  MeasurementIterator(const MeasurementIterator&) = delete;
  MeasurementIterator& operator=(const MeasurementIterator&) = delete;

  const SensorPtr& sensor() const { return m_sensor; }
  const std::shared_ptr<DeliveryQueue<Item>>& queue() const { return m_queue; }

  py::object get(std::optional<double> timeout) {
    bool closed = false;
    std::optional<Item> item;
    {
      py::gil_scoped_release release;
      item = m_queue->pop(timeout, closed);
    }
    if (!item) return py::none();
    return toPython(std::move(*item));
  }
  py::object next() {
    bool closed = false;
    std::optional<Item> item;
    {
      py::gil_scoped_release release;
      item = m_queue->pop(std::nullopt, closed);
    }
    if (!item) throw py::stop_iteration();
    return toPython(std::move(*item));
  }
  // Unsets the slot's callback through the sensor (which stops grabbing).
  void close() {
    if (m_closed) return;
    m_closed = true;
    m_queue->close();
    g_holders[m_slot] = Holder::None;
    py::gil_scoped_release release;
    switch (m_slot) {
      case kRawImage:
        m_sensor->unsetRawImageCallback();
        break;
      case kLine:
        m_sensor->unsetLineCallback();
        break;
      case kProfile:
        m_sensor->unsetProfileCallback();
        break;
      case kSlots:
        break;
    }
  }

 private:
  SensorPtr m_sensor;
  Slot m_slot;
  std::shared_ptr<DeliveryQueue<Item>> m_queue;
  bool m_closed = false;
};

using RawImageIterator = MeasurementIterator<RawImageItem>;
using LineIterator = MeasurementIterator<LineItem>;
using ProfileIterator = MeasurementIterator<ProfileItem>;

template <class Iterator>
void bindIterator(py::module_& m, const char* name, const char* doc, const char* itemDoc) {
  py::class_<Iterator>(m, name, doc)
      .def("__iter__", [](py::object self) { return self; })
      .def("__next__", &Iterator::next, itemDoc)
      .def("get", &Iterator::get, py::arg("timeout") = py::none(),
           "The next delivery, waiting up to `timeout` seconds (for ever with None); None when "
           "none came in time or the iterator is closed.")
      .def_property_readonly(
          "dropped", [](const Iterator& it) { return it.queue()->dropped(); },
          "Deliveries dropped because the queue was full.")
      .def_property_readonly(
          "pending", [](const Iterator& it) { return it.queue()->pending(); },
          "Deliveries waiting in the queue.")
      .def_property_readonly("sensor", &Iterator::sensor, "The sensor whose deliveries it takes.")
      .def("close", &Iterator::close,
           "Frees the callback slot: unsets the callback through the sensor, which stops "
           "grabbing. Deliveries still queued can be taken.")
      .def("__enter__", [](py::object self) { return self; })
      .def("__exit__", [](Iterator& it, py::args) { it.close(); });
}

std::size_t checkedCapacity(int maxQueue) {
  if (maxQueue < 1) throw py::value_error("maxQueue must be at least 1");
  return static_cast<std::size_t>(maxQueue);
}

}  // namespace

void bindStreaming(py::module_& m, py::class_<Sensor, SensorPtr>& sensor) {
  PYBIND11_NUMPY_DTYPE(Point, x, y, intensity, interleavePhase);
  g_keptWarning = PyErr_NewExceptionWithDoc(
      "zsdk.RawImageKeptWarning",
      "A raw image array outlived its callback; its bytes belong to the sensor library.",
      PyExc_RuntimeWarning, nullptr);
  m.attr("RawImageKeptWarning") = py::handle(g_keptWarning);

  py::class_<RawImageBuffer>(m, "RawImageBuffer",
                             "The owner (`base`) of a raw image array handed to a callback: the "
                             "library's bytes, viewed without a copy while the callback runs.")
      .def_readonly("address", &RawImageBuffer::address, "Address of the library's first byte.")
      .def_readonly("nbytes", &RawImageBuffer::nbytes, "Bytes viewed.")
      .def_readonly("live", &RawImageBuffer::live,
                    "True while the callback runs; after it the bytes may be reused.");

  m.attr("POINT_DTYPE") = py::dtype::of<Point>();

  sensor
      .def(
          "setRawImageCallback",
          [](Sensor& self, py::object callback) {
            claimForCallback(kRawImage, !callback.is_none());
            RawImageCallback cb;
            if (!callback.is_none()) {
              auto fn = std::make_shared<PyRef>(std::move(callback));
              cb = [fn](std::string_view id, ImageView image, int sizeBytes,
                        const MeasurementDataHeader& header) {
                GatePass pass;
                if (!pass) return;
                LibraryThreadGil gil;
                deliverRawImage(*fn, id, image, sizeBytes, header);
              };
            }
            py::gil_scoped_release release;
            return self.setRawImageCallback(std::move(cb));
          },
          py::arg("callback"),
          "Sets the module-wide raw image callback (for every sensor) and registers this sensor's "
          "raw images. `callback(sensorId, image, sizeBytes, header)` runs on the library's "
          "thread with the interpreter lock taken; `image` is a height x width uint8 array viewing "
          "the library's bytes, corrected in place when saturation correction is on, and valid "
          "only "
          "until the callback returns (keep image.copy()). An exception in it is logged once and "
          "counted. False when the library refuses; the slot has changed all the same.")
      .def(
          "unsetRawImageCallback",
          [](Sensor& self) {
            claimForCallback(kRawImage, false);
            py::gil_scoped_release release;
            return self.unsetRawImageCallback();
          },
          "Clears the module-wide raw image callback, stops grabbing and removes this sensor's "
          "registration. False when the library refuses the removal.")
      .def(
          "setLineCallback",
          [](Sensor& self, int layerId, py::object callback) {
            claimForCallback(kLine, !callback.is_none());
            LineCallback cb;
            if (!callback.is_none()) {
              auto fn = std::make_shared<PyRef>(std::move(callback));
              cb = [fn](std::string_view id, int layer, std::span<const double> heights,
                        std::span<const double> intensities, int lineLength, double xStep,
                        const MeasurementDataHeader& header) {
                GatePass pass;
                if (!pass) return;
                LibraryThreadGil gil;
                g_delivered[kLine].fetch_add(1, std::memory_order_relaxed);
                try {
                  fn->get()(py::str(id.data(), id.size()), layer, ownedDoubles(heights),
                            ownedDoubles(intensities), lineLength, xStep, header);
                } catch (py::error_already_set& error) {
                  reportCallbackError(CallbackKind::Line, error);
                }
              };
            }
            py::gil_scoped_release release;
            return self.setLineCallback(layerId, std::move(cb));
          },
          py::arg("layerId"), py::arg("callback"),
          "Sets the module-wide line callback and registers this sensor's lines of `layerId`. "
          "`callback(sensorId, layerId, heights, intensities, lineLength, xStep, header)` gets "
          "owned float64 arrays. Thread and failures as for setRawImageCallback.")
      .def(
          "unsetLineCallback",
          [](Sensor& self) {
            claimForCallback(kLine, false);
            py::gil_scoped_release release;
            return self.unsetLineCallback();
          },
          "Clears the module-wide line callback, stops grabbing and removes every line "
          "registration of this sensor.")
      .def(
          "setProfileCallback",
          [](Sensor& self, py::object callback) {
            claimForCallback(kProfile, !callback.is_none());
            ProfileCallback cb;
            if (!callback.is_none()) {
              auto fn = std::make_shared<PyRef>(std::move(callback));
              cb = [fn](std::string_view id, std::span<const Point> points, int pointCount,
                        const MeasurementDataHeader& header) {
                GatePass pass;
                if (!pass) return;
                LibraryThreadGil gil;
                g_delivered[kProfile].fetch_add(1, std::memory_order_relaxed);
                try {
                  fn->get()(py::str(id.data(), id.size()), ownedPoints(points), pointCount, header);
                } catch (py::error_already_set& error) {
                  reportCallbackError(CallbackKind::Profile, error);
                }
              };
            }
            py::gil_scoped_release release;
            return self.setProfileCallback(std::move(cb));
          },
          py::arg("callback"),
          "Sets the module-wide profile callback and registers this sensor's profiles. "
          "`callback(sensorId, points, pointCount, header)` gets an owned structured array of "
          "POINT_DTYPE (fields x, y, intensity, interleavePhase). Thread and failures as for "
          "setRawImageCallback.")
      .def(
          "unsetProfileCallback",
          [](Sensor& self) {
            claimForCallback(kProfile, false);
            py::gil_scoped_release release;
            return self.unsetProfileCallback();
          },
          "Clears the module-wide profile callback, stops grabbing and removes this sensor's "
          "registration.")
      .def(
          "rawImages",
          [](const SensorPtr& self, int maxQueue) {
            const std::size_t capacity = checkedCapacity(maxQueue);
            claimForIterator(kRawImage);
            auto it = std::make_unique<RawImageIterator>(self, kRawImage, capacity);
            auto queue = it->queue();
            const std::string wanted = self->id();
            bool set = false;
            {
              py::gil_scoped_release release;
              set = self->setRawImageCallback([queue, wanted](std::string_view id, ImageView image,
                                                              int sizeBytes,
                                                              const MeasurementDataHeader& header) {
                if (id != wanted || !queue->hasRoom()) return;
                RawImageItem item{wanted, {}, image.height(), image.width(), sizeBytes, header};
                item.pixels.assign(image.data(), image.data() + image.size());
                queue->push(std::move(item));
              });
            }
            if (!set) {
              it->close();
              throw std::runtime_error("the library refused the raw image callback");
            }
            return it;
          },
          py::arg("maxQueue") = 8,
          "An iterator over this sensor's raw images: each a tuple (sensorId, image, sizeBytes, "
          "header) with an owned copy of the image. It holds the module-wide raw image slot "
          "until closed (a with-block closes it); deliveries beyond `maxQueue` waiting ones are "
          "dropped and counted in `dropped`. ValueError when a callback holds the slot.")
      .def(
          "lines",
          [](const SensorPtr& self, int layerId, int maxQueue) {
            const std::size_t capacity = checkedCapacity(maxQueue);
            claimForIterator(kLine);
            auto it = std::make_unique<LineIterator>(self, kLine, capacity);
            auto queue = it->queue();
            const std::string wanted = self->id();
            bool set = false;
            {
              py::gil_scoped_release release;
              set = self->setLineCallback(
                  layerId,
                  [queue, wanted](std::string_view id, int layer, std::span<const double> heights,
                                  std::span<const double> intensities, int lineLength, double xStep,
                                  const MeasurementDataHeader& header) {
                    if (id != wanted || !queue->hasRoom()) return;
                    queue->push(LineItem{wanted,
                                         layer,
                                         {heights.begin(), heights.end()},
                                         {intensities.begin(), intensities.end()},
                                         lineLength,
                                         xStep,
                                         header});
                  });
            }
            if (!set) {
              it->close();
              throw std::runtime_error("the library refused the line callback");
            }
            return it;
          },
          py::arg("layerId") = 0, py::arg("maxQueue") = 64,
          "An iterator over this sensor's lines of `layerId`: tuples (sensorId, layerId, heights, "
          "intensities, lineLength, xStep, header). Slot and queue as for rawImages.")
      .def(
          "profiles",
          [](const SensorPtr& self, int maxQueue) {
            const std::size_t capacity = checkedCapacity(maxQueue);
            claimForIterator(kProfile);
            auto it = std::make_unique<ProfileIterator>(self, kProfile, capacity);
            auto queue = it->queue();
            const std::string wanted = self->id();
            bool set = false;
            {
              py::gil_scoped_release release;
              set = self->setProfileCallback(
                  [queue, wanted](std::string_view id, std::span<const Point> points,
                                  int pointCount, const MeasurementDataHeader& header) {
                    if (id != wanted || !queue->hasRoom()) return;
                    queue->push(
                        ProfileItem{wanted, {points.begin(), points.end()}, pointCount, header});
                  });
            }
            if (!set) {
              it->close();
              throw std::runtime_error("the library refused the profile callback");
            }
            return it;
          },
          py::arg("maxQueue") = 64,
          "An iterator over this sensor's profiles: tuples (sensorId, points, pointCount, header) "
          "with points as a POINT_DTYPE array. Slot and queue as for rawImages.");

  bindIterator<RawImageIterator>(m, "RawImageIterator", "Raw images of one sensor, pulled.",
                                 "The next (sensorId, image, sizeBytes, header).");
  bindIterator<LineIterator>(m, "LineIterator", "Lines of one sensor, pulled.",
                             "The next (sensorId, layerId, heights, intensities, lineLength, "
                             "xStep, header).");
  bindIterator<ProfileIterator>(m, "ProfileIterator", "Profiles of one sensor, pulled.",
                                "The next (sensorId, points, pointCount, header).");

  m.def(
      "callbackStats",
      [] {
        py::dict stats;
        const CallbackKind kinds[kSlots] = {CallbackKind::RawImage, CallbackKind::Line,
                                            CallbackKind::Profile};
        const char* keys[kSlots] = {"rawImage", "line", "profile"};
        for (int i = 0; i < kSlots; ++i) {
          py::dict entry;
          entry["delivered"] = g_delivered[i].load();
          entry["errors"] = callbackErrorCount(kinds[i]);
          stats[keys[i]] = entry;
        }
        stats["listenerErrors"] = callbackErrorCount(CallbackKind::Listener);
        stats["lineSinkErrors"] = callbackErrorCount(CallbackKind::LineSink);
        stats["keptRawImages"] = g_keptRawImages.load();
        return stats;
      },
      "Counts since import: deliveries to the Python callbacks of each kind and the exceptions "
      "they raised, exceptions of listeners and line sinks, and raw image arrays kept past "
      "their callback.");
}

}  // namespace zsdk::python
