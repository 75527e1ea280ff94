// The Pythonic layer's streams: one sensor's frames of one kind, pulled from
// a bounded queue. Every open stream of a kind shares the kind's module-wide
// slot, whose callback hands each delivery to the streams of its sensor ID,
// so several sensors stream at once. A frame owns its arrays: one copy per
// frame queued, none for a frame dropped.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "bindings.h"
#include "delivery_queue.h"
#include "python_gate.h"
#include "streaming_slots.h"

namespace zsdk::python {

namespace {

// The header fields every frame carries.
struct Frame {
  std::string sensorId;
  MeasurementDataHeader header;
};
struct ProfileFrame : Frame {
  py::object points;
};
struct LineFrame : Frame {
  int layer = 0;
  double xStep = 0;
  py::object heights, intensities;
};
struct RawImageFrame : Frame {
  py::object image;
};

// Consumes a popped item: the ID and each value vector are moved, not copied again, into the
// frame, and only the header is copied. It builds Python objects, so it runs only from get and
// next, which are called from Python.
py::object toFrame(ProfileItem&& item) {
  ProfileFrame frame;
  frame.sensorId = std::move(item.id);
  frame.header = item.header;
  frame.points = ownedArray(std::move(item.points));
  // Casting the moved frame gives Python a new ProfileFrame instance that owns the points array.
  return py::cast(std::move(frame));
}
// Both value vectors become separate arrays, and the layer and x step are carried over as
// delivered.
py::object toFrame(LineItem&& item) {
  LineFrame frame;
  frame.sensorId = std::move(item.id);
  frame.header = item.header;
  frame.layer = item.layerId;
  frame.xStep = item.xStep;
  frame.heights = ownedArray(std::move(item.heights));
  frame.intensities = ownedArray(std::move(item.intensities));
  return py::cast(std::move(frame));
}
// The pixel vector becomes a height by width array, using the dimensions the callback recorded
// with the item.
py::object toFrame(RawImageItem&& item) {
  RawImageFrame frame;
  frame.sensorId = std::move(item.id);
  frame.header = item.header;
  frame.image = ownedImage(std::move(item.pixels), item.height, item.width);
  return py::cast(std::move(frame));
}

// One open stream's entry in the dispatch table. The queue is shared with the Stream, so the
// callback pushes into the queue the stream pops from. Only the line callback reads layer; the
// other kinds store it and never consult it.
template <class Item>
struct Listener {
  std::shared_ptr<DeliveryQueue<Item>> queue;
  int layer = 0;  // lines only
};

// The open streams of one kind by sensor ID; read on the delivery threads.
template <class Item>
struct Dispatch {
  // Guards byId. Each callback holds it for its whole fan-out, so once remove returns, no delivery
  // can still push into the removed queue.
  std::mutex mutex;
  // The transparent comparator lets callbacks look up the string_view ID they receive without
  // building a std::string. One ID can map to several listeners, one per open stream of that
  // sensor.
  std::map<std::string, std::vector<Listener<Item>>, std::less<>> byId;

  void add(const std::string& id, Listener<Item> listener) {
    std::lock_guard lock(mutex);
    byId[id].push_back(std::move(listener));
  }
  // Matches by queue pointer because a sensor may have several streams of one kind. An unknown ID
  // or queue changes nothing. An emptied vector is erased so later deliveries miss at the find.
  void remove(const std::string& id, const std::shared_ptr<DeliveryQueue<Item>>& queue) {
    std::lock_guard lock(mutex);
    auto found = byId.find(id);
    if (found == byId.end()) return;
    std::erase_if(found->second, [&](const Listener<Item>& l) { return l.queue == queue; });
    if (found->second.empty()) byId.erase(found);
  }
};

// One table per item kind, shared by every stream of that kind across all sensors.
template <class Item>
Dispatch<Item>& dispatch() {
  // Never destroyed: delivery threads may still look at it during exit.
  static auto* instance = new Dispatch<Item>;
  return *instance;
}

// Per item kind: the callback slot it occupies, and how to install and remove the library
// callback. Only the three specialisations below exist, so no other item kind compiles.
template <class Item>
struct Kind;
template <>
struct Kind<ProfileItem> {
  static constexpr Slot slot = kProfile;
  // The layer argument is ignored for profiles. The callback captures nothing and finds its
  // listeners through dispatch(). Each listener with room gets its own vector copy of the points,
  // and pointCount is passed on as the library reports it.
  static bool set(Sensor& sensor, int) {
    return sensor.setProfileCallback([](std::string_view id, std::span<const Point> points,
                                        int pointCount, const MeasurementDataHeader& header) {
      auto& d = dispatch<ProfileItem>();
      std::lock_guard lock(d.mutex);
      auto found = d.byId.find(id);
      if (found == d.byId.end()) return;
      for (const auto& listener : found->second) {
        // Checking room before building the item means a full queue costs no copy.
        if (!listener.queue->hasRoom()) continue;
        // The ID stored in the map is used, since the callback's string_view is only known to be
        // valid during the call.
        listener.queue->push(
            ProfileItem{found->first, {points.begin(), points.end()}, pointCount, header});
      }
    });
  }
  static bool unset(Sensor& sensor) { return sensor.unsetProfileCallback(); }
};
template <>
struct Kind<LineItem> {
  static constexpr Slot slot = kLine;
  // The layer goes to the library, and each listener also filters on its own layer.
  static bool set(Sensor& sensor, int layer) {
    return sensor.setLineCallback(
        layer, [](std::string_view id, int layerId, std::span<const double> heights,
                  std::span<const double> intensities, int lineLength, double xStep,
                  const MeasurementDataHeader& header) {
          auto& d = dispatch<LineItem>();
          std::lock_guard lock(d.mutex);
          auto found = d.byId.find(id);
          if (found == d.byId.end()) return;
          for (const auto& listener : found->second) {
            // Example: one sensor has streams on layers 0 and 1; a delivery with layerId 1 is
            // copied only into the second stream's queue.
            if (listener.layer != layerId || !listener.queue->hasRoom()) continue;
            listener.queue->push(LineItem{found->first,
                                          layerId,
                                          {heights.begin(), heights.end()},
                                          {intensities.begin(), intensities.end()},
                                          lineLength,
                                          xStep,
                                          header});
          }
        });
  }
  static bool unset(Sensor& sensor) { return sensor.unsetLineCallback(); }
};
template <>
struct Kind<RawImageItem> {
  static constexpr Slot slot = kRawImage;
  static bool set(Sensor& sensor, int) {
    // Each listener with room gets its own copy of image.size() bytes from image.data(). sizeBytes
    // is stored as reported.
    return sensor.setRawImageCallback([](std::string_view id, ImageView image, int sizeBytes,
                                         const MeasurementDataHeader& header) {
      auto& d = dispatch<RawImageItem>();
      std::lock_guard lock(d.mutex);
      auto found = d.byId.find(id);
      if (found == d.byId.end()) return;
      for (const auto& listener : found->second) {
        if (!listener.queue->hasRoom()) continue;
        // Pixels start empty and are filled next, so the copy happens only after the room check
        // passed.
        RawImageItem item{found->first, {}, image.height(), image.width(), sizeBytes, header};
        item.pixels.assign(image.data(), image.data() + image.size());
        listener.queue->push(std::move(item));
      }
    });
  }
  static bool unset(Sensor& sensor) { return sensor.unsetRawImageCallback(); }
};

// Under the interpreter lock: open streams per slot, and per sensor (which
// grabs while it has one).
int g_openStreams[kSlots] = {0, 0, 0};
// Keyed by the sensor object's address. The count is how many open streams of any kind rely on
// that sensor grabbing.
std::map<const Sensor*, int> g_grabbingStreams;

// The status is read before anything else runs, then attached, together with the sensor ID, to the
// raised error.
[[noreturn]] void raiseFailure(const SensorPtr& sensor, const std::string& what) {
  const int status = lastCallStatus();
  raiseError("Error", "sensor " + sensor->id() + ": " + what + " (status " +
                          std::to_string(status) + ")",
             &sensor->id(), status);
}

template <class Item>
class Stream : public Endable {
 public:
  // Construction does not touch the library; the stream stays New until open() succeeds.
  Stream(SensorPtr sensor, int layer, std::size_t capacity)
      : m_sensor(std::move(sensor)),
        m_layer(layer),
        m_queue(std::make_shared<DeliveryQueue<Item>>(capacity)) {}
  // Skipped once the gate reports closed. Otherwise close() runs; a Python error is reported as
  // unraisable and any other exception is swallowed, because a destructor must not throw.
  ~Stream() override {
    if (gate().closed()) return;
    try {
      close();
    } catch (py::error_already_set& error) {
      error.discard_as_unraisable("closing a zsdk stream");
    } catch (...) {
    }
  }

  const SensorPtr& endableSensor() const override { return m_sensor; }
  const std::string& sensorId() const { return m_sensor->id(); }
  const std::shared_ptr<DeliveryQueue<Item>>& queue() const { return m_queue; }
  // A stream that was never opened also reports closed.
  bool closed() const { return m_state != State::Open; }

  // The order matters: check the slot and the handle, register the listener, install the callback,
  // then count the stream and start grabbing. A library refusal undoes the registration before
  // raising, so no counts change.
  void open() {
    constexpr Slot slot = Kind<Item>::slot;
    // Streams share the slot among themselves, but any other holder blocks them.
    if (g_holders[slot] != Holder::None && g_holders[slot] != Holder::Streams) {
      throw py::value_error(std::string("the ") + kSlotNames[slot] +
                            " callback slot is held by " + holderText(g_holders[slot]));
    }
    if (fromEarlierDiscovery(m_sensor)) {
      raiseError("SensorGone",
                 "sensor " + sensorId() + ": a later discovery (or closing the fleet) replaced "
                 "this handle; open the fleet again",
                 &sensorId(), std::nullopt);
    }
    // Registering before the callback is installed means the first delivery already finds this
    // queue.
    dispatch<Item>().add(sensorId(), Listener<Item>{m_queue, m_layer});
    bool set = false;
    {
      // The library call runs without the interpreter lock, so other Python threads keep running
      // while it works.
      GilRelease release;
      set = Kind<Item>::set(*m_sensor, m_layer);
    }
    if (!set) {
      dispatch<Item>().remove(sensorId(), m_queue);
      raiseFailure(m_sensor, std::string("the library refused the ") + kSlotNames[slot] +
                                 " callback");
    }
    g_holders[slot] = Holder::Streams;
    ++g_openStreams[slot];
    m_state = State::Open;
    // Post-increment compares against the old count, so only the sensor's first open stream starts
    // grabbing. Example: a line stream opened after a profile stream on the same sensor sees 1 and
    // starts nothing.
    if (g_grabbingStreams[m_sensor.get()]++ == 0) {
      bool started = false;
      {
        GilRelease release;
        started = m_sensor->startGrabbing();
      }
      if (!started) {
        // close() calls into the library again and can overwrite the last status. Saving and
        // restoring it lets the raised error report the start failure.
        const int status = lastCallStatus();
        // State is already Open, so close() undoes the counts, stops the sensor (this was its only
        // stream) and unsets the callback if no stream of the kind remains.
        close();
        setLastCallStatus(status);
        raiseFailure(m_sensor, "the library refused to start grabbing");
      }
    }
  }

  py::object get(const py::object& timeout) {
    // An empty result means no item arrived before the deadline or the queue had nothing more to
    // give.
    std::optional<Item> item = m_queue->pop(deadlineOf(timeout));
    if (!item) {
      // An empty pop raises SensorGone only for a stream ended with that reason; otherwise get
      // returns None.
      raiseIfGone();
      return py::none();
    }
    return toFrame(std::move(*item));
  }
  py::object next() {
    // No deadline: it waits until an item comes or the queue yields nothing, which ends the
    // iteration.
    std::optional<Item> item = m_queue->pop(std::nullopt);
    if (!item) {
      raiseIfGone();
      throw py::stop_iteration();
    }
    return toFrame(std::move(*item));
  }

  // Stops the sensor when it was its last stream, and frees the slot when
  // it was the kind's last. Frames still queued can be taken.
  void close() {
    // A repeated close does nothing. A New stream becomes Closed, and Gone stays Gone so reads
    // still raise SensorGone.
    if (m_state != State::Open) {
      m_state = m_state == State::New ? State::Closed : m_state;
      return;
    }
    m_state = State::Closed;
    // The queue is closed before the listener is removed, and items already queued remain for get
    // and next.
    m_queue->close(QueueState::Closed);
    dispatch<Item>().remove(sensorId(), m_queue);
    constexpr Slot slot = Kind<Item>::slot;
    const bool lastOfSensor = release(slot);
    // Each lambda captures its own reference to the sensor.
    SensorPtr sensor = m_sensor;
    // Example: profile streams are open on sensors A and B. Closing A's stream stops A grabbing
    // but leaves the profile callback installed for B.
    if (lastOfSensor) waitForLibrary("closing the stream", [sensor] { sensor->stopGrabbing(); });
    if (g_openStreams[slot] == 0) {
      waitForLibrary("closing the stream", [sensor] { Kind<Item>::unset(*sensor); });
    }
  }

  // Used when something other than the stream ends it. The queue is marked Ended and the counts
  // released, but grabbing is not stopped and the callback is not unset here. A SensorGone reason
  // makes later empty reads raise.
  void end(EndReason reason) override {
    if (m_state != State::Open) return;
    m_state = reason == EndReason::SensorGone ? State::Gone : State::Closed;
    m_queue->close(QueueState::Ended);
    dispatch<Item>().remove(sensorId(), m_queue);
    release(Kind<Item>::slot);
  }

 private:
  enum class State { New, Open, Closed, Gone };

  // True when it was the sensor's last open stream.
  bool release(Slot slot) {
    // The slot is freed for other holders once no stream of this kind is open on any sensor.
    if (--g_openStreams[slot] == 0) g_holders[slot] = Holder::None;
    auto found = g_grabbingStreams.find(m_sensor.get());
    // False when no entry exists or other streams still need this sensor grabbing.
    if (found == g_grabbingStreams.end() || --found->second > 0) return false;
    g_grabbingStreams.erase(found);
    return true;
  }

  void raiseIfGone() const {
    if (m_state != State::Gone) return;
    raiseError("SensorGone",
               "sensor " + sensorId() +
                   ": a later discovery replaced this handle, and the library no longer "
                   "delivers to this stream; open the fleet again",
               &sensorId(), std::nullopt);
  }

  SensorPtr m_sensor;
  int m_layer;
  // Shared with this stream's Listener in the dispatch table; the callback pushes into it and get
  // and next pop from it.
  std::shared_ptr<DeliveryQueue<Item>> m_queue;
  State m_state = State::New;
};

// Gives each frame class the same read-only view of its sensor ID and header fields.
template <class FrameType>
void bindFrameHeader(py::class_<FrameType>& cls) {
  cls.def_property_readonly(
         "sensor_id", [](const FrameType& f) { return f.sensorId; }, "The sensor's ID.")
      .def_property_readonly(
          "index", [](const FrameType& f) { return f.header.pointCloudIndex; },
          "The frame's index (the header's point cloud index).")
      .def_property_readonly(
          "timestamp", [](const FrameType& f) { return f.header.timingInfo.timestamp; },
          "The header's timing information read as a timestamp.")
      .def_property_readonly(
          "reception_frequency",
          [](const FrameType& f) { return f.header.timingInfo.reception_frequency; },
          "The header's timing information read as a reception frequency.")
      .def_property_readonly(
          "md_location", [](const FrameType& f) { return f.header.mdLocation; },
          "The header's measurement location.")
      .def_property_readonly(
          "pulse_width", [](const FrameType& f) { return f.header.pulseWidth; },
          "The pulse width in microseconds.")
      .def_property_readonly(
          "input_state", [](const FrameType& f) { return f.header.inputState; },
          "The header's input state bits.")
      .def_property_readonly(
          "enabled_fields", [](const FrameType& f) { return f.header.enabledFields; },
          "The header's enabled-fields bits.")
      .def_property_readonly(
          "reception_queue_size", [](const FrameType& f) { return f.header.receptionQueueSize; },
          "The header's reception queue size.")
      .def_property_readonly(
          "header", [](const FrameType& f) { return f.header; },
          "The whole header as a MeasurementDataHeader.");
}

template <class Item>
void bindStream(py::module_& m, const char* name, const char* doc, const char* frameName) {
  using S = Stream<Item>;
  // __iter__ and __enter__ return the stream itself. __exit__ closes it and returns None, so
  // exceptions from the with block propagate.
  py::class_<S>(m, name, doc)
      .def("__iter__", [](py::object self) { return self; })
      .def("__next__", &S::next, (std::string("The next ") + frameName + ".").c_str())
      .def("get", &S::get, py::arg("timeout") = py::none(),
           "The next frame, waiting up to `timeout` seconds (None: for ever; a negative or NaN "
           "one is a ValueError); None when none came in time or the stream is closed. "
           "SensorGone once the sensor's handle was replaced by a later discovery.")
      .def_property_readonly(
          "dropped", [](const S& s) { return s.queue()->dropped(); },
          "Frames dropped (not copied) because the queue was full.")
      .def_property_readonly(
          "pending", [](const S& s) { return s.queue()->pending(); }, "Frames waiting.")
      .def_property_readonly("sensor_id", &S::sensorId, "The sensor whose frames it takes.")
      .def_property_readonly("closed", &S::closed, "True once closed or ended.")
      .def("close", &S::close,
           "Stops the sensor when this was its last open stream. Frames still queued can be "
           "taken; then the iteration ends.")
      .def("__enter__", [](py::object self) { return self; })
      .def("__exit__", [](S& s, const py::object&, const py::object&, const py::object&) {
        s.close();
      });
  // Registers a factory such as _openProfileStream. The stream is opened before it is returned; if
  // open raises, the unique_ptr destroys the stream, and its close finds it not open.
  m.def(
      (std::string("_open") + name).c_str(),
      [](const SensorPtr& sensor, int layer, int maxQueue) {
        // Rejecting values below 1 before the size_t cast keeps a negative size from wrapping into
        // a huge capacity.
        if (maxQueue < 1) throw py::value_error("max_queue must be at least 1");
        auto stream = std::make_unique<S>(sensor, layer, static_cast<std::size_t>(maxQueue));
        stream->open();
        return stream;
      },
      py::arg("sensor"), py::arg("layer"), py::arg("max_queue"));
}

}  // namespace

// Registers the three frame classes with their own properties, then the three stream classes and
// their factories.
void bindStreams(py::module_& m) {
  py::class_<ProfileFrame> profile(
      m, "ProfileFrame", "One profile, with its own copy of the points: keep it as long as you like.");
  bindFrameHeader(profile);
  profile.def_property_readonly(
      "points", [](const ProfileFrame& f) { return f.points; },
      "The points: a structured array of POINT_DTYPE (x, y, intensity, interleavePhase).");

  py::class_<LineFrame> line(m, "LineFrame",
                             "One line of one layer, with its own copies of the values.");
  bindFrameHeader(line);
  line.def_property_readonly(
          "heights", [](const LineFrame& f) { return f.heights; }, "Heights, float64.")
      .def_property_readonly(
          "intensities", [](const LineFrame& f) { return f.intensities; }, "Intensities, float64.")
      .def_property_readonly(
          "layer", [](const LineFrame& f) { return f.layer; }, "The layer ID.")
      .def_property_readonly(
          "x_step", [](const LineFrame& f) { return f.xStep; }, "The x step between values.");

  py::class_<RawImageFrame> raw(m, "RawImageFrame",
                                "One raw image, copied from the library's bytes: it stays valid "
                                "after the stream and the fleet are closed.");
  bindFrameHeader(raw);
  raw.def_property_readonly(
      "image", [](const RawImageFrame& f) { return f.image; },
      "The image: height x width uint8, saturation-corrected when the sensor's correction is on.");

  bindStream<ProfileItem>(m, "ProfileStream", "One sensor's profiles as ProfileFrames.",
                          "ProfileFrame");
  bindStream<LineItem>(m, "LineStream", "One sensor's lines of one layer as LineFrames.",
                       "LineFrame");
  bindStream<RawImageItem>(m, "RawImageStream", "One sensor's raw images as RawImageFrames.",
                           "RawImageFrame");
}

}  // namespace zsdk::python
