/*
 * Runs the delivery thread of one simulated sensor and keeps the callback registrations that the
 * thread reads. start launches a thread that calls deliverFrames through run. Each frame, that
 * loop reads the geometry and waits for its time slot. It then offers the raw image, each line
 * layer, the profile, each batch layer and frame-grabbed, in that order, and every call goes
 * through deliver. deliver picks the callback under m_mutex and counts it in m_inFlight, so a null
 * registration can wait on m_changed until running calls finish. stop sets stopRequested, wakes
 * the wait and joins the thread, while t_delivering lets a callback stop or unregister its own
 * sensor without waiting for itself.
 */
#include "streaming.h"

#include "trace.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

namespace quarn_sim {
namespace {

using Clock = std::chrono::steady_clock;

// The streamer whose callback this thread is running, if any: lets a callback
// stop or unregister its own sensor without waiting for itself.
thread_local const Streamer* t_delivering = nullptr;

struct_HEADER frameHeader(uint32_t frame, Clock::duration sinceStart) {
  struct_HEADER h{};
  h.enabled_fields = 0x7f;  // every member below is filled in
  h.reception_queue_size = 0;
  // Microseconds since the session started, e.g. 20 ms into the session gives 20000.
  h.timing_info.timestamp = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(sinceStart).count());
  h.point_cloud_index = frame;
  h.input_state_bitfield = 0;
  h.pulse_width_usec = 10.0f;
  h.md_location = static_cast<int32_t>(frame);
  return h;
}

// Heights are i * 0.25 + frame and intensities i mod 256, so frame 3, i = 4 gives height 4.0 and
// intensity 4. Callers clamp length to zero or more before passing it.
void fillLine(std::vector<float>& heights, std::vector<float>& intensities, int32_t length,
              uint32_t frame) {
  heights.resize(static_cast<size_t>(length));
  intensities.resize(static_cast<size_t>(length));
  for (int32_t i = 0; i < length; ++i) {
    heights[static_cast<size_t>(i)] = static_cast<float>(i) * 0.25f + static_cast<float>(frame);
    intensities[static_cast<size_t>(i)] = static_cast<float>(i % 256);
  }
}

}  // namespace

Streamer::~Streamer() { stop(); }

void Streamer::waitForDeliveries(std::unique_lock<std::mutex>& lock) {
  // A callback of this streamer that unregisters from the delivery thread is itself counted in
  // m_inFlight; subtracting it keeps the wait from blocking on its own call for ever.
  const int own = t_delivering == this ? 1 : 0;
  m_changed.wait(lock, [&] { return m_inFlight - own <= 0; });
}

void Streamer::setRawImage(quarn_raw_image_callback callback) {
  std::unique_lock lock(m_mutex);
  m_rawImage = callback;
  // Only a null registration waits; installing a callback returns at once, and the next delivery
  // picks it up.
  if (!callback) waitForDeliveries(lock);
}

void Streamer::setProfile(quarn_profile_callback callback) {
  std::unique_lock lock(m_mutex);
  m_profile = callback;
  if (!callback) waitForDeliveries(lock);
}

void Streamer::setFrameGrabbed(quarn_frame_grabbed_callback callback) {
  std::unique_lock lock(m_mutex);
  m_frameGrabbed = callback;
  if (!callback) waitForDeliveries(lock);
}

void Streamer::setLine(int layerId, quarn_line_callback callback) {
  std::unique_lock lock(m_mutex);
  if (callback) {
    m_lines[layerId] = callback;
    return;
  }
  // Layer 0 with a null callback drops every layer; erasing a layer that was never registered does
  // nothing.
  if (layerId == 0)
    m_lines.clear();
  else
    m_lines.erase(layerId);
  waitForDeliveries(lock);
}

void Streamer::setBatch(int layerId, quarn_batch_callback callback) {
  std::unique_lock lock(m_mutex);
  if (callback) {
    m_batches[layerId] = callback;
    return;
  }
  if (layerId == 0)
    m_batches.clear();
  else
    m_batches.erase(layerId);
  waitForDeliveries(lock);
}

bool Streamer::grabbing() const {
  std::lock_guard lock(m_mutex);
  return m_session != nullptr;
}

bool Streamer::start(std::shared_ptr<const void> keepAlive, const char* idText,
                     std::function<FrameGeometry()> geometry) {
  std::lock_guard lock(m_mutex);
  // A second start while grabbing leaves the running session untouched.
  if (m_session) return false;
  auto session = std::make_shared<Session>();
  // The thread starts under the lock, so it finds its session in place.
  session->thread = std::thread([this, session, keepAlive = std::move(keepAlive), idText,
                                 geometry = std::move(geometry)] { run(session, idText, geometry); });
  m_session = std::move(session);
  return true;
}

void Streamer::stop() {
  std::shared_ptr<Session> session;
  {
    std::lock_guard lock(m_mutex);
    // Moving the session out makes grabbing() false at once and makes a repeated stop return
    // early.
    session = std::move(m_session);
    if (!session) return;
    session->stopRequested = true;
  }
  m_changed.notify_all();
  // A thread cannot join itself, so a stop from inside a callback detaches instead; the next
  // deliver sees stopRequested and the loop returns.
  if (session->thread.get_id() == std::this_thread::get_id())
    session->thread.detach();  // a callback stopping its own sensor; the loop ends after it
  else if (session->thread.joinable())
    session->thread.join();
}

template <typename Pick, typename Call>
bool Streamer::deliver(const Session& session, Pick pick, Call call) {
  std::unique_lock lock(m_mutex);
  // Checked under the same lock that stop takes, so once stop has released it no new callback
  // begins.
  if (session.stopRequested) return false;
  const auto callback = pick();
  if (!callback) return true;
  // Counted before unlocking, so a null registration that takes the lock after this point waits
  // for this call.
  ++m_inFlight;
  lock.unlock();
  // Undone even when the call throws: a count left behind would make every
  // later null registration wait for ever.
  struct InFlight {
    Streamer& streamer;
    // Saves the previous value so the destructor restores it when deliveries nest.
    const Streamer* outer = t_delivering;
    explicit InFlight(Streamer& s) : streamer(s) { t_delivering = &s; }
    ~InFlight() {
      t_delivering = outer;
      {
        std::lock_guard relock(streamer.m_mutex);
        --streamer.m_inFlight;
      }
      streamer.m_changed.notify_all();
    }
    InFlight(const InFlight&) = delete;
    InFlight& operator=(const InFlight&) = delete;
  } inFlight(*this);
  call(callback);
  return true;
}

void Streamer::run(const std::shared_ptr<Session>& session, const char* idText,
                   const std::function<FrameGeometry()>& geometry) {
  std::string why;
  try {
    deliverFrames(session, idText, geometry);
    return;
  } catch (const std::exception& e) {
    // Any exception ends this session's delivery; the session stays registered until stop.
    why = e.what();
  } catch (...) {
    why = "unknown exception";
  }
  // The sensor stays grabbing, silent, until it is stopped.
  const std::string line =
      "quarn-sim: sensor " + quoteText(idText) + ": delivery stopped: " + why + "\n";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

void Streamer::deliverFrames(const std::shared_ptr<Session>& session, const char* idText,
                             const std::function<FrameGeometry()>& geometry) {
  const auto startedAt = Clock::now();
  auto next = startedAt;
  std::vector<uint8_t> ramp;
  std::vector<uint8_t> image;
  std::vector<float> heights;
  std::vector<float> intensities;
  std::vector<float> batchHeights;
  std::vector<float> batchIntensities;
  std::vector<struct_POINT> points;
  std::vector<int> layers;
  std::string info;

  for (uint32_t frame = 0;; ++frame) {
    const FrameGeometry g = geometry();
    // Rates above kMaxRateHz are capped, e.g. 20000 Hz gives a 50 µs period.
    const double rate = std::min(g.rateHz, kMaxRateHz);
    {
      std::unique_lock lock(m_mutex);
      // The first frame waits for nothing because next starts at startedAt. With rate 0 or less
      // there is no wait, but stop is still checked.
      if (rate > 0) m_changed.wait_until(lock, next, [&] { return session->stopRequested; });
      if (session->stopRequested) return;
    }
    // Rate 0 or less runs back to back; yielding gives other threads a turn.
    if (rate <= 0) std::this_thread::yield();
    const auto sinceStart = Clock::now() - startedAt;
    const auto header = [&] { return frameHeader(frame, sinceStart); };
    const int32_t lineLength = std::max(g.lineLength, 0);

    // Raw image: pixel (r, c) = (r + c + frame) mod 256, row after row.
    bool alive = deliver(*session, [&] { return m_rawImage; }, [&](quarn_raw_image_callback cb) {
      const auto w = static_cast<size_t>(g.width);
      const auto h = static_cast<size_t>(g.height);
      // Rebuilt only when the width changes between frames.
      if (ramp.size() != w + 256) {
        ramp.resize(w + 256);
        for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<uint8_t>(i & 0xff);
      }
      image.resize(w * h);
      for (size_t r = 0; r < h; ++r)
        std::memcpy(image.data() + r * w, ramp.data() + ((r + frame) & 0xff), w);
      int32_t size = static_cast<int32_t>(w * h);
      auto hd = header();
      cb(idText, image.data(), &size, &hd);
    });

    // The layer IDs are copied under the lock so callbacks may change m_lines during the loop.
    // Each delivery looks its layer up again, and a removed layer yields null, which deliver
    // skips.
    if (alive) {
      std::lock_guard lock(m_mutex);
      layers.clear();
      for (const auto& [layer, cb] : m_lines) layers.push_back(layer);
    }
    // One line per frame, shared by every line layer.
    if (alive && !layers.empty()) fillLine(heights, intensities, lineLength, frame);
    for (size_t k = 0; alive && k < layers.size(); ++k) {
      const int layer = layers[k];
      alive = deliver(*session,
                      [&]() -> quarn_line_callback {
                        auto it = m_lines.find(layer);
                        return it == m_lines.end() ? nullptr : it->second;
                      },
                      [&](quarn_line_callback cb) {
                        auto hd = header();
                        cb(idText, layer, heights.data(), intensities.data(), lineLength, 1.0, &hd);
                      });
    }

    alive = alive && deliver(*session, [&] { return m_profile; }, [&](quarn_profile_callback cb) {
      // Point i is (i, i * 0.5, 100) with flag i mod 2; a negative count yields no points.
      const int32_t count = std::max(g.pointCount, 0);
      points.resize(static_cast<size_t>(count));
      for (int32_t i = 0; i < count; ++i)
        points[static_cast<size_t>(i)] = {static_cast<float>(i), static_cast<float>(i) * 0.5f,
                                          100.0f, i % 2};
      int32_t n = count;
      auto hd = header();
      cb(idText, points.data(), &n, &hd);
    });

    if (alive) {
      std::lock_guard lock(m_mutex);
      layers.clear();
      for (const auto& [layer, cb] : m_batches) layers.push_back(layer);
    }
    // A batch length below 1 counts as 1.
    const int32_t batchLines = std::max(g.batchLength, 1);
    // The product is formed in 64 bits so a large geometry cannot overflow. For example, 2048
    // lines of 8192 values exceeds the 8388608 limit, and the throw ends delivery through run.
    if (alive && !layers.empty() && int64_t{batchLines} * lineLength > kMaxBatchValues)
      throw std::length_error("a batch of " + std::to_string(batchLines) + " lines of " +
                              std::to_string(lineLength) + " values is more than the " +
                              std::to_string(kMaxBatchValues) + " values a batch may hold");
    for (size_t k = 0; alive && k < layers.size(); ++k) {
      const int layer = layers[k];
      alive = deliver(*session,
                      [&]() -> quarn_batch_callback {
                        auto it = m_batches.find(layer);
                        return it == m_batches.end() ? nullptr : it->second;
                      },
                      [&](quarn_batch_callback cb) {
                        // A batch is batch_length copies of this frame's line.
                        const int32_t lines = batchLines;
                        // Refilled here because the line step fills heights only when a line layer
                        // is registered.
                        fillLine(heights, intensities, lineLength, frame);
                        batchHeights.clear();
                        batchIntensities.clear();
                        for (int32_t l = 0; l < lines; ++l) {
                          batchHeights.insert(batchHeights.end(), heights.begin(), heights.end());
                          batchIntensities.insert(batchIntensities.end(), intensities.begin(),
                                                  intensities.end());
                        }
                        // The batch callback takes char**, so a non-const pointer to the ID is
                        // passed; the ID bytes themselves stay the caller's.
                        char* id = const_cast<char*>(idText);
                        auto hd = header();
                        cb(&id, layer, batchHeights.data(), batchIntensities.data(), lineLength,
                           lines, 1.0, &hd);
                      });
    }

    alive = alive && deliver(*session, [&] { return m_frameGrabbed; },
                             [&](quarn_frame_grabbed_callback cb) {
                               info = "frame=" + std::to_string(frame) + " width=" +
                                      std::to_string(g.width) + " height=" + std::to_string(g.height);
                               char* id = const_cast<char*>(idText);
                               char* text = info.data();
                               int32_t index = static_cast<int32_t>(frame);
                               double seconds = std::chrono::duration<double>(sinceStart).count();
                               cb(&id, &text, &index, &seconds);
                             });
    // alive is false only when a delivery found the session stopped.
    if (!alive) return;

    if (rate > 0) {
      const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / rate));
      next += period;
      const auto now = Clock::now();
      // Each frame advances next by one period to keep a steady cadence. When more than one period
      // late (over 40 ms behind at 50 Hz), the schedule restarts from now instead of firing missed
      // frames back to back.
      if (now > next + period) next = now;  // fell behind: drop frames rather than burst
    }
  }
}

}  // namespace quarn_sim
