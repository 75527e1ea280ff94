// Measurement data to Python: callbacks with NumPy arrays, and iterators that
// pull copies from a bounded queue.
#include <pybind11/functional.h>
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <set>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bindings.h"
#include "delivery_queue.h"
#include "python_gate.h"
#include "streaming_slots.h"
#include "zsdk/measurement.h"
#include "zsdk/sensor.h"

namespace zsdk::python {

// Slot names used in conflict messages, indexed by Slot in the order raw image, line, profile.
const char* const kSlotNames[kSlots] = {"raw image", "line", "profile"};
// Who holds each of the three module-wide callback slots. A callback, an iterator and open streams
// exclude one another, and every slot starts free.
Holder g_holders[kSlots] = {Holder::None, Holder::None, Holder::None};

// Gives the tail of a conflict message, for example "the line callback slot is held by an
// iterator: close it first". None is never reported as a conflict and falls through to "nothing".
const char* holderText(Holder holder) {
  switch (holder) {
    case Holder::Callback:
      return "a callback: unset it first";
    case Holder::Iterator:
      return "an iterator: close it first";
    case Holder::Streams:
      return "open streams: close them first";
    case Holder::None:
      break;
  }
  return "nothing";
}

namespace {

// A callback may replace another callback, and set=false frees the slot. A slot held by an
// iterator or by streams raises ValueError instead. So unsetLineCallback while lines() is open
// fails without touching the library.
void claimForCallback(Slot slot, bool set) {
  if (g_holders[slot] == Holder::Iterator || g_holders[slot] == Holder::Streams) {
    throw py::value_error(std::string("the ") + kSlotNames[slot] + " callback slot is held by " +
                          holderText(g_holders[slot]));
  }
  g_holders[slot] = set ? Holder::Callback : Holder::None;
}

// An iterator needs a free slot: a callback blocks it too. A second iterator gets its own wording
// rather than holderText's.
void claimForIterator(Slot slot) {
  if (g_holders[slot] != Holder::None) {
    throw py::value_error(std::string("the ") + kSlotNames[slot] + " callback slot is held by " +
                          (g_holders[slot] == Holder::Iterator ? "another iterator: close it first"
                                                               : holderText(g_holders[slot])));
  }
  g_holders[slot] = Holder::Iterator;
}

// Deliveries handed to Python callbacks, and raw image views kept past theirs.
std::atomic<std::uint64_t> g_delivered[kSlots] = {};
// Counts raw image arrays still referenced after their callback returned; reported by
// callbackStats as keptRawImages.
std::atomic<std::uint64_t> g_keptRawImages{0};
std::set<std::pair<std::string, int>> g_keptPlaces;  // under the interpreter lock
// The RawImageKeptWarning class, created in bindStreaming; it stays null until that has run.
PyObject* g_keptWarning = nullptr;

// Raw images reach a callback as a view on the library's bytes. The array's
// base is this record: a view still referring to it after the callback
// returned (the array itself or a slice of it) is detected by its count.
struct RawImageBuffer {
  // The first byte's address as an integer, for inspection from Python; the array itself uses the
  // data pointer directly.
  std::uintptr_t address = 0;
  std::size_t nbytes = 0;
  bool live = true;  // false once the callback has returned
};

// Counts every kept image, but warns only the first time a given (file, line) of a callback keeps
// one. Later keeps from the same place only raise the count.
void warnKeptRawImage(const PyCallback& callback) {
  g_keptRawImages.fetch_add(1, std::memory_order_relaxed);
  // Once for each place that keeps one, pointing at the callback.
  if (!g_keptPlaces.emplace(callback.file(), callback.line()).second) return;
  const std::string message =
      "the raw image callback kept its image array (or a slice of it) after it returned: "
      "the bytes belong to the sensor library, which reuses them for later frames and frees "
      "them when grabbing stops (reading them then may crash); keep image.copy() instead";
  // The warning is attributed to the callback's file and line, so warning filters and messages
  // point at the Python code that kept the array.
  if (PyErr_WarnExplicit(g_keptWarning, message.c_str(), callback.file().c_str(),
                         callback.line(), nullptr, nullptr) != 0) {
    // A warning turned into an error cannot be raised on the library's thread.
    PyErr_WriteUnraisable(callback.get().ptr());
  }
}

// Hands the callback a zero-copy array, then checks whether it was kept. The owner is a Python
// RawImageBuffer that the array holds as its base. Once the array is gone, only the local `owner`
// should still refer to it.
void deliverRawImage(PyCallback& callback, std::string_view id, ImageView image,
                     int sizeBytes, const MeasurementDataHeader& header) {
  py::object owner =
      py::cast(RawImageBuffer{reinterpret_cast<std::uintptr_t>(image.data()), image.size(), true});
  {
    // Shape (height, width), row stride width bytes and element stride 1, with no copy. A 480x640
    // image, for example, gets shape (480, 640) and strides (640, 1). Passing owner makes the
    // array hold a reference to it.
    py::array view(
        py::dtype::of<std::uint8_t>(),
        {static_cast<py::ssize_t>(image.height()), static_cast<py::ssize_t>(image.width())},
        {static_cast<py::ssize_t>(image.width()), py::ssize_t{1}}, image.data(), owner);
    // Counted before the call, so a delivery whose callback raised is still counted as delivered.
    g_delivered[kRawImage].fetch_add(1, std::memory_order_relaxed);
    try {
      // An exception from the callback is handed to report() rather than propagated, since this
      // runs on the library's thread.
      callback.get()(py::str(id.data(), id.size()), view, sizeBytes, header);
    } catch (py::error_already_set& error) {
      callback.report(error);
    }
  }
  // The block above has destroyed `view`, so any other reference to owner comes from an array the
  // callback kept. live is set to False first, so a kept array's base reports False.
  owner.cast<RawImageBuffer&>().live = false;
  // For example, a callback that stored image[10:20] keeps that slice, and through it the owner,
  // alive, so owner has more than this one reference.
  if (owner.ref_count() > 1) warnKeptRawImage(callback);
}

// ---- iterators: a bounded queue of copies, one sensor's.

py::tuple toPython(RawImageItem&& item) {
  // The copied pixels are moved into the NumPy array, so the iterator's item crosses to Python
  // without a second copy.
  return py::make_tuple(item.id, ownedImage(std::move(item.pixels), item.height, item.width),
                        item.sizeBytes, item.header);
}
py::tuple toPython(LineItem&& item) {
  return py::make_tuple(item.id, item.layerId, ownedArray(std::move(item.heights)),
                        ownedArray(std::move(item.intensities)), item.lineLength, item.xStep,
                        item.header);
}
py::tuple toPython(ProfileItem&& item) {
  return py::make_tuple(item.id, ownedArray(std::move(item.points)), item.pointCount, item.header);
}

// One iterator per slot at a time, over one sensor's deliveries.
template <class Item>
class MeasurementIterator : public Endable {
 public:
  // The queue is shared so that the library-thread lambda in rawImages, lines and profiles keeps
  // it alive, even after the iterator object is gone.
  MeasurementIterator(SensorPtr sensor, Slot slot, std::size_t capacity)
      : m_sensor(std::move(sensor)),
        m_slot(slot),
        m_queue(std::make_shared<DeliveryQueue<Item>>(capacity)) {}
  // When gate() reports closed, the destructor does nothing more. Otherwise it closes the
  // iterator; a Python error goes to the unraisable hook and any other exception is swallowed, so
  // nothing escapes the destructor.
  ~MeasurementIterator() override {
    if (gate().closed()) return;
    try {
      close();
    } catch (py::error_already_set& error) {
      error.discard_as_unraisable("closing a zsdk iterator");
    } catch (...) {
    }
  }

  const SensorPtr& sensor() const { return m_sensor; }
  const SensorPtr& endableSensor() const override { return m_sensor; }
  const std::shared_ptr<DeliveryQueue<Item>>& queue() const { return m_queue; }

  // An empty pop means the deadline passed or the queue is closed and drained. raiseIfGone turns
  // the second case into SensorGone when the handle was replaced; otherwise the result is None.
  py::object get(const py::object& timeout) {
    std::optional<Item> item = m_queue->pop(deadlineOf(timeout));
    if (!item) {
      raiseIfGone();
      return py::none();
    }
    return toPython(std::move(*item));
  }
  // Waits with no deadline, so an empty result only comes once the queue is closed and drained.
  // That ends iteration, or raises SensorGone if the handle was replaced.
  py::object next() {
    std::optional<Item> item = m_queue->pop(std::nullopt);
    if (!item) {
      raiseIfGone();
      throw py::stop_iteration();
    }
    return toPython(std::move(*item));
  }
  // Unsets the slot's callback through the sensor (which stops grabbing).
  void close() {
    // Closing is idempotent. m_closed is set before anything that can throw, so a failing unset is
    // not retried by the destructor.
    if (m_closed) return;
    m_closed = true;
    // The queue is closed first so the library-thread lambda stops adding items. Items already
    // queued can still be taken.
    m_queue->close(QueueState::Closed);
    // The slot is freed before the library is asked to unset, so an interrupted wait still leaves
    // it free for a new claim.
    g_holders[m_slot] = Holder::None;
    // Copies are captured instead of `this`, so the background unset never refers to an iterator
    // destroyed after an interrupted wait.
    SensorPtr sensor = m_sensor;
    const Slot slot = m_slot;
    waitForLibrary("closing the iterator", [sensor, slot] {
      switch (slot) {
        case kRawImage:
          sensor->unsetRawImageCallback();
          break;
        case kLine:
          sensor->unsetLineCallback();
          break;
        case kProfile:
          sensor->unsetProfileCallback();
          break;
        // kSlots is the slot count, not a slot, and needs no unset.
        case kSlots:
          break;
      }
    });
  }
  // Ends the iterator without calling the library: the queue is ended and the slot freed. m_gone
  // is set only for SensorGone, so only a replaced handle makes get and next raise once the queue
  // is drained.
  void end(EndReason reason) override {
    if (m_closed) return;
    m_closed = true;
    m_gone = reason == EndReason::SensorGone;
    m_queue->close(QueueState::Ended);
    g_holders[m_slot] = Holder::None;
  }

 private:
  // Reached only after a pop came back empty, so items still queued when the handle was replaced
  // are handed out first.
  void raiseIfGone() const {
    if (!m_gone) return;
    raiseError("SensorGone",
               "sensor " + m_sensor->id() +
                   ": a later discovery replaced this handle, and the library no longer "
                   "delivers to this iterator; open one on the new handle",
               &m_sensor->id(), std::nullopt);
  }

  SensorPtr m_sensor;
  Slot m_slot;
  std::shared_ptr<DeliveryQueue<Item>> m_queue;
  bool m_closed = false;
  bool m_gone = false;
};

using RawImageIterator = MeasurementIterator<RawImageItem>;
using LineIterator = MeasurementIterator<LineItem>;
using ProfileIterator = MeasurementIterator<ProfileItem>;

// Binds all three iterator types with the same Python surface. Leaving a with-block calls close,
// and __iter__ returns the iterator itself.
template <class Iterator>
void bindIterator(py::module_& m, const char* name, const char* doc, const char* itemDoc) {
  py::class_<Iterator>(m, name, doc)
      .def("__iter__", [](py::object self) { return self; })
      .def("__next__", &Iterator::next, itemDoc)
      .def("get", &Iterator::get, py::arg("timeout") = py::none(),
           "The next delivery, waiting up to `timeout` seconds (for ever with None; a negative "
           "or NaN one is a ValueError); None when none came in time or the iterator is closed. "
           "SensorGone once a later discovery replaced its handle.")
      .def_property_readonly(
          "dropped", [](const Iterator& it) { return it.queue()->dropped(); },
          "Deliveries dropped because the queue was full.")
      .def_property_readonly(
          "pending", [](const Iterator& it) { return it.queue()->pending(); },
          "Deliveries waiting in the queue.")
      .def_property_readonly("sensor", &Iterator::sensor, "The sensor whose deliveries it takes.")
      .def("close", &Iterator::close,
           "Frees the callback slot: unsets the callback through the sensor, which stops "
           "grabbing. Deliveries still queued can be taken. zsdk.close() and a discovery that "
           "replaces its handle end it too.")
      .def("__enter__", [](py::object self) { return self; })
      .def("__exit__", [](Iterator& it, py::args) { it.close(); });
}

// A capacity below 1 is refused; 0 or -5, for example, raise ValueError before any slot is
// claimed.
std::size_t checkedCapacity(int maxQueue) {
  if (maxQueue < 1) throw py::value_error("maxQueue must be at least 1");
  return static_cast<std::size_t>(maxQueue);
}

}  // namespace

// Copies into a new, owned array. The memcpy is skipped when the span is empty, so an empty span's
// data pointer is never used.
py::array_t<double> ownedDoubles(std::span<const double> values) {
  py::array_t<double> array(static_cast<py::ssize_t>(values.size()));
  if (!values.empty()) std::memcpy(array.mutable_data(), values.data(), values.size_bytes());
  return array;
}

// The byte copy relies on Point's layout matching POINT_DTYPE as registered in bindStreaming.
py::array_t<Point> ownedPoints(std::span<const Point> points) {
  py::array_t<Point> array(static_cast<py::ssize_t>(points.size()));
  if (!points.empty()) std::memcpy(array.mutable_data(), points.data(), points.size_bytes());
  return array;
}

namespace {

// The vector is moved onto the heap, and the array points into its buffer without copying the
// elements. The capsule deletes the vector when NumPy frees the array.
template <class T>
py::array ownedVector(std::vector<T>&& values, std::initializer_list<py::ssize_t> shape) {
  auto* owned = new std::vector<T>(std::move(values));
  py::capsule base(owned, [](void* p) { delete static_cast<std::vector<T>*>(p); });
  return py::array_t<T>(shape, owned->data(), base);
}

}  // namespace

py::array ownedArray(std::vector<double>&& values) {
  const auto n = static_cast<py::ssize_t>(values.size());
  return ownedVector(std::move(values), {n});
}
py::array ownedArray(std::vector<Point>&& points) {
  const auto n = static_cast<py::ssize_t>(points.size());
  return ownedVector(std::move(points), {n});
}
// The pixels become a (height, width) array. The vector must hold height*width bytes, since the
// shape is not checked against its size.
py::array ownedImage(std::vector<std::uint8_t>&& pixels, std::size_t height, std::size_t width) {
  return ownedVector(std::move(pixels),
                     {static_cast<py::ssize_t>(height), static_cast<py::ssize_t>(width)});
}

// Takes the Sensor class from bindSensor and adds the streaming methods to it. The Point dtype is
// registered first, before any array of Point is created.
void bindStreaming(py::module_& m, py::class_<Sensor, SensorPtr>& sensor) {
  PYBIND11_NUMPY_DTYPE(Point, x, y, intensity, interleavePhase);
  // Creates RawImageKeptWarning as a RuntimeWarning subclass and stores it in g_keptWarning, which
  // warnKeptRawImage uses.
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

  // Exposes the registered Point dtype, so Python code can build or check arrays with the same
  // fields.
  m.attr("POINT_DTYPE") = py::dtype::of<Point>();

  // Before the methods that return them, so that their signatures name them.
  bindIterator<RawImageIterator>(m, "RawImageIterator", "Raw images of one sensor, pulled.",
                                 "The next (sensorId, image, sizeBytes, header).");
  bindIterator<LineIterator>(m, "LineIterator", "Lines of one sensor, pulled.",
                             "The next (sensorId, layerId, heights, intensities, lineLength, "
                             "xStep, header).");
  bindIterator<ProfileIterator>(m, "ProfileIterator", "Profiles of one sensor, pulled.",
                                "The next (sensorId, points, pointCount, header).");

  sensor
      .def(
          "setRawImageCallback",
          [](Sensor& self, py::object callback) {
            // None leaves cb empty, which clears the callback in the library and frees the slot.
            RawImageCallback cb;
            if (!callback.is_none()) {
              auto fn = std::make_shared<PyCallback>(std::move(callback), CallbackKind::RawImage);
              cb = [fn](std::string_view id, ImageView image, int sizeBytes,
                        const MeasurementDataHeader& header) {
                // When the pass is refused, the delivery is dropped without taking the interpreter
                // lock or touching Python.
                GatePass pass;
                if (!pass) return;
                // The lock is taken only after the gate check and held for the whole delivery,
                // including the kept-image check.
                LibraryThreadGil gil;
                deliverRawImage(*fn, id, image, sizeBytes, header);
              };
            }
            // The slot is claimed while the lock is still held and before the library call, so it
            // changes even when the library then refuses, as the docstring says.
            claimForCallback(kRawImage, static_cast<bool>(cb));
            GilRelease release;
            return self.setRawImageCallback(std::move(cb));
          },
          py::arg("callback"),
          "Sets the module-wide raw image callback (for every sensor) and registers this sensor's "
          "raw images. `callback(sensorId, image, sizeBytes, header)` runs on the library's "
          "thread with the interpreter lock taken; `image` is a height x width uint8 array viewing "
          "the library's bytes, corrected in place when saturation correction is on, and valid "
          "only until the callback returns: keep image.copy(), never the image or a slice of "
          "it (one kept is warned about, RawImageKeptWarning, naming the callback). An "
          "exception in it goes to sys.unraisablehook and is counted (callbackStats()). False "
          "when the library refuses; the slot has changed all the same. TypeError when "
          "`callback` is neither callable nor None.")
      .def(
          "unsetRawImageCallback",
          [](const SensorPtr& self) {
            // Claiming first raises ValueError when an iterator or streams hold the slot, so their
            // callback cannot be removed through this method.
            claimForCallback(kRawImage, false);
            return waitForLibrary("unsetRawImageCallback()",
                                  [self] { return self->unsetRawImageCallback(); });
          },
          "Clears the module-wide raw image callback, stops grabbing and removes this sensor's "
          "registration. False when the library refuses the removal.")
      .def(
          "setLineCallback",
          [](Sensor& self, int layerId, py::object callback) {
            LineCallback cb;
            if (!callback.is_none()) {
              auto fn = std::make_shared<PyCallback>(std::move(callback), CallbackKind::Line);
              cb = [fn](std::string_view id, int layer, std::span<const double> heights,
                        std::span<const double> intensities, int lineLength, double xStep,
                        const MeasurementDataHeader& header) {
                GatePass pass;
                if (!pass) return;
                LibraryThreadGil gil;
                g_delivered[kLine].fetch_add(1, std::memory_order_relaxed);
                try {
                  // ownedDoubles copies both spans, so these arrays stay valid after the callback,
                  // unlike the raw image view.
                  fn->get()(py::str(id.data(), id.size()), layer, ownedDoubles(heights),
                            ownedDoubles(intensities), lineLength, xStep, header);
                } catch (py::error_already_set& error) {
                  fn->report(error);
                }
              };
            }
            claimForCallback(kLine, static_cast<bool>(cb));
            GilRelease release;
            return self.setLineCallback(layerId, std::move(cb));
          },
          py::arg("layerId"), py::arg("callback"),
          "Sets the module-wide line callback and registers this sensor's lines of `layerId`. "
          "`callback(sensorId, layerId, heights, intensities, lineLength, xStep, header)` gets "
          "owned float64 arrays. Thread, failures and TypeError as for setRawImageCallback.")
      .def(
          "unsetLineCallback",
          [](const SensorPtr& self) {
            claimForCallback(kLine, false);
            return waitForLibrary("unsetLineCallback()",
                                  [self] { return self->unsetLineCallback(); });
          },
          "Clears the module-wide line callback, stops grabbing and removes every line "
          "registration of this sensor.")
      .def(
          "setProfileCallback",
          [](Sensor& self, py::object callback) {
            ProfileCallback cb;
            if (!callback.is_none()) {
              auto fn = std::make_shared<PyCallback>(std::move(callback), CallbackKind::Profile);
              cb = [fn](std::string_view id, std::span<const Point> points, int pointCount,
                        const MeasurementDataHeader& header) {
                GatePass pass;
                if (!pass) return;
                LibraryThreadGil gil;
                g_delivered[kProfile].fetch_add(1, std::memory_order_relaxed);
                try {
                  // ownedPoints copies the points into an array of POINT_DTYPE, which the callback
                  // may keep.
                  fn->get()(py::str(id.data(), id.size()), ownedPoints(points), pointCount,
                            header);
                } catch (py::error_already_set& error) {
                  fn->report(error);
                }
              };
            }
            claimForCallback(kProfile, static_cast<bool>(cb));
            GilRelease release;
            return self.setProfileCallback(std::move(cb));
          },
          py::arg("callback"),
          "Sets the module-wide profile callback and registers this sensor's profiles. "
          "`callback(sensorId, points, pointCount, header)` gets an owned structured array of "
          "POINT_DTYPE (fields x, y, intensity, interleavePhase). Thread, failures and TypeError "
          "as for setRawImageCallback.")
      .def(
          "unsetProfileCallback",
          [](const SensorPtr& self) {
            claimForCallback(kProfile, false);
            return waitForLibrary("unsetProfileCallback()",
                                  [self] { return self->unsetProfileCallback(); });
          },
          "Clears the module-wide profile callback, stops grabbing and removes this sensor's "
          "registration.")
      .def(
          "rawImages",
          [](const SensorPtr& self, int maxQueue) {
            // The capacity is checked before the claim, so a bad maxQueue leaves the slot free.
            const std::size_t capacity = checkedCapacity(maxQueue);
            claimForIterator(kRawImage);
            // The iterator exists before the callback is set, so a refusal can be cleaned up
            // through its close().
            auto it = std::make_unique<RawImageIterator>(self, kRawImage, capacity);
            auto queue = it->queue();
            // The library callback is module-wide, so deliveries from other sensors are filtered
            // out by comparing IDs.
            const std::string wanted = self->id();
            bool set = false;
            {
              GilRelease release;
              // This lambda runs on the library's thread without the interpreter lock, and only
              // copies into C++ objects and pushes them.
              set = self->setRawImageCallback([queue, wanted](std::string_view id, ImageView image,
                                                              int sizeBytes,
                                                              const MeasurementDataHeader& header) {
                // The room check comes before the copy, so a full queue costs no copy of the
                // pixels.
                if (id != wanted || !queue->hasRoom()) return;
                RawImageItem item{wanted, {}, image.height(), image.width(), sizeBytes, header};
                // The pixels are copied, since the library reuses its bytes for later frames.
                item.pixels.assign(image.data(), image.data() + image.size());
                queue->push(std::move(item));
              });
            }
            // On refusal, close() frees the slot and unsets the callback, and the runtime_error
            // reaches Python as RuntimeError.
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
              GilRelease release;
              set = self->setLineCallback(
                  layerId,
                  [queue, wanted](std::string_view id, int layer, std::span<const double> heights,
                                  std::span<const double> intensities, int lineLength, double xStep,
                                  const MeasurementDataHeader& header) {
                    // The same ID and room filter as for raw images; heights and intensities are
                    // copied into vectors.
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
              GilRelease release;
              set = self->setProfileCallback(
                  [queue, wanted](std::string_view id, std::span<const Point> points,
                                  int pointCount, const MeasurementDataHeader& header) {
                    // The same ID and room filter; the points are copied, so the item does not
                    // depend on the library's buffer.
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


  // Builds a fresh dict on each call: per slot, deliveries and errors, plus listener, line sink
  // and kept-image counts.
  m.def(
      "callbackStats",
      [] {
        py::dict stats;
        const CallbackKind kinds[kSlots] = {CallbackKind::RawImage, CallbackKind::Line,
                                            CallbackKind::Profile};
        const char* keys[kSlots] = {"rawImage", "line", "profile"};
        for (int i = 0; i < kSlots; ++i) {
          py::dict entry;
          // The delivery counters are plain atomic loads; their values may lag deliveries still
          // running on other threads.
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
