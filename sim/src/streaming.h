// Measurement streaming of one simulated sensor: callback registrations and
// the delivery thread that runs while the sensor grabs.
//
// Rule: no callback of this sensor starts after _StopGrabbing, a null
// registration or _Close has returned. Every delivery takes the callback under
// the streamer's lock right before calling it; stop joins the delivery thread
// and a null registration waits for deliveries in flight. A callback may stop
// or unregister its own sensor: called from the delivery thread itself, these
// do not wait for that thread (it ends after the callback returns). A caller
// must not hold a lock that its callbacks take while it stops or unregisters.
#pragma once

#include <quarn_api.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace quarn_sim {

// What one frame looks like; read from the sensor before every frame.
struct FrameGeometry {
  int32_t width = 2048;
  int32_t height = 1400;
  int32_t lineLength = 2048;
  int32_t pointCount = 2048;
  int32_t batchLength = 1;
  double rateHz = 50.0;  // 0: as fast as possible
};

inline constexpr double kMaxRateHz = 20000.0;
// Values (lines times line length) one batch may hold; a longer one stops the
// delivery, as an exception in the delivery thread does.
inline constexpr int64_t kMaxBatchValues = int64_t{1024} * 8192;

class Streamer {
public:
  Streamer() = default;
  Streamer(const Streamer&) = delete;
  Streamer& operator=(const Streamer&) = delete;
  ~Streamer();

  void setRawImage(quarn_raw_image_callback callback);
  void setProfile(quarn_profile_callback callback);
  void setFrameGrabbed(quarn_frame_grabbed_callback callback);
  // A null callback removes that layer, or every layer when given with layer 0.
  void setLine(int layerId, quarn_line_callback callback);
  void setBatch(int layerId, quarn_batch_callback callback);

  // Starts the delivery thread. `keepAlive` owns the ID bytes and this
  // streamer; the thread holds it until it ends. False when already grabbing.
  bool start(std::shared_ptr<const void> keepAlive, const char* idText,
             std::function<FrameGeometry()> geometry);
  // Ends the delivery (see the rule above). Harmless when not grabbing.
  void stop();
  bool grabbing() const;

private:
  struct Session {
    std::thread thread;
    bool stopRequested = false;  // guarded by Streamer::m_mutex
  };

  // The delivery thread: frames until stopped. An exception ends the delivery
  // with one line on standard error; it never reaches the host program.
  void run(const std::shared_ptr<Session>& session, const char* idText,
           const std::function<FrameGeometry()>& geometry);
  void deliverFrames(const std::shared_ptr<Session>& session, const char* idText,
                     const std::function<FrameGeometry()>& geometry);
  // Calls the callback that `pick` returns under the lock, unless the session
  // has been stopped (then false) or there is none.
  template <typename Pick, typename Call>
  bool deliver(const Session& session, Pick pick, Call call);
  void waitForDeliveries(std::unique_lock<std::mutex>& lock);

  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  quarn_raw_image_callback m_rawImage = nullptr;
  quarn_profile_callback m_profile = nullptr;
  quarn_frame_grabbed_callback m_frameGrabbed = nullptr;
  std::map<int, quarn_line_callback> m_lines;
  std::map<int, quarn_batch_callback> m_batches;
  std::shared_ptr<Session> m_session;
  int m_inFlight = 0;
};

}  // namespace quarn_sim
