// Firmware update and progress polling of a sensor handle.
#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "log_text.h"
#include "quarn_library.h"
#include "zsdk/log.h"
#include "zsdk/registry.h"
#include "sensor_impl.h"
#include "zsdk/sensor.h"

namespace zsdk {

namespace {

constexpr double kMinPollInterval = 0.3;
constexpr double kMaxPollInterval = 30.0;
constexpr double kDefaultPollInterval = 1.0;

// Every progress-polling thread that has been started and not yet joined.
// Polling threads are never detached: they are joined here once they have
// ended, and the process waits at exit for the ones still running.
class PollingThreads {
 public:
  PollingThreads() = default;
  PollingThreads(const PollingThreads&) = delete;
  PollingThreads& operator=(const PollingThreads&) = delete;

  ~PollingThreads() {
    // A listener may start another update while we wait, hence the loop.
    for (;;) {
      std::vector<std::shared_ptr<PeriodicThread>> running;
      {
        std::lock_guard lock(m_mutex);
        if (m_threads.empty()) break;
        running.swap(m_threads);
      }
      for (const auto& thread : running) thread->join();
    }
  }

  // Stops every thread and waits for each; a listener that starts another
  // update meanwhile has that one stopped too.
  void stopAll() {
    for (;;) {
      std::vector<std::shared_ptr<PeriodicThread>> running;
      {
        std::lock_guard lock(m_mutex);
        if (m_threads.empty()) break;
        running.swap(m_threads);
      }
      for (const auto& thread : running) thread->stop();
      for (const auto& thread : running) thread->join();
    }
  }

  void add(std::shared_ptr<PeriodicThread> thread) {
    std::vector<std::shared_ptr<PeriodicThread>> ended;
    {
      std::lock_guard lock(m_mutex);
      const auto firstEnded = std::stable_partition(
          m_threads.begin(), m_threads.end(), [](const auto& t) { return t->isRunning(); });
      ended.assign(std::make_move_iterator(firstEnded), std::make_move_iterator(m_threads.end()));
      m_threads.erase(firstEnded, m_threads.end());
      m_threads.push_back(std::move(thread));
    }
    // Their bodies are done; joining only collects them.
    for (const auto& t : ended) t->join();
  }

 private:
  std::mutex m_mutex;
  std::vector<std::shared_ptr<PeriodicThread>> m_threads;
};

PollingThreads& pollingThreads() {
  // The library and the log are never torn down, so joining here during
  // static destruction is safe; this object is built after the library loads.
  static PollingThreads threads;
  return threads;
}

}  // namespace

void stopProgressPolling() { pollingThreads().stopAll(); }

void Sensor::setFirmwareUpdateProgressListener(ProgressListener listenerFunction,
                                               double pollIntervalSec) {
  double interval = pollIntervalSec;
  if (!(interval >= kMinPollInterval)) interval = kMinPollInterval;  // NaN too
  if (interval > kMaxPollInterval) interval = kMaxPollInterval;
  auto slot = std::make_shared<const Impl::ListenerSlot>(
      Impl::ListenerSlot{std::move(listenerFunction), interval});
  m_impl->m_firmwareUpdateProgressListener.store(std::move(slot));
}

double Sensor::firmwareUpdateProgressListenerInterval() const {
  const auto slot = m_impl->m_firmwareUpdateProgressListener.load();
  return slot ? slot->interval : kDefaultPollInterval;
}

bool Sensor::hasFirmwareUpdateProgressListener() const {
  const auto slot = m_impl->m_firmwareUpdateProgressListener.load();
  return slot && slot->listener;
}

std::shared_ptr<PeriodicThread> Sensor::firmwareProgressThread() const {
  return m_impl->m_firmwareProgressThread.load();
}

bool Sensor::startFirmwareUpdate(const std::string& fileName) {
  // The library takes a C text: a path holding a NUL would reach it cut short
  // and start an update from another file than the one named.
  if (fileName.find('\0') != std::string::npos) {
    log("Refused to start firmware update with file " + detail::logText(fileName) +
        ": the path holds a NUL byte");
    return false;
  }
  if (ZSDK_CALL(UpdateFirmware, m_impl->idArg(), fileName.c_str()) != SUCCESS) {
    log("Failed to start firmware update with file " + detail::logText(fileName));
    return false;
  }
  log("Started firmware update with file " + detail::logText(fileName));

  const auto slot = m_impl->m_firmwareUpdateProgressListener.load();
  if (!slot || !slot->listener) {
    log("Firmware update progress listener not set, poll progress with "
        "getFirmwareUpdateProgress()");
    return true;
  }
  log("Firmware update progress listener set, starting progress-polling thread");
  // The thread keeps this handle alive until it ends, even after a later
  // discovery has dropped the handle from the registry.
  // A handle not owned by a shared_ptr is not held; its destructor stops and
  // joins its threads instead.
  std::shared_ptr<Sensor> self = weak_from_this().lock();
  const bool held = self != nullptr;
  if (!held) self = std::shared_ptr<Sensor>(std::shared_ptr<Sensor>(), this);
  auto thread = std::make_shared<PeriodicThread>(
      [self = std::move(self)] {
        return self->m_impl->_firmwareUpdateProgressPollThreadFunc(*self);
      },
      slot->interval);
  try {
    thread->start();
  } catch (const std::system_error& e) {
    // Out of threads: the caller learns it as a failed start, not an exception.
    log(std::string("Failed to start progress-polling thread: ") + e.what());
    return false;
  }
  // An earlier thread of this handle is neither stopped nor waited for.
  m_impl->m_firmwareProgressThread.store(thread);
  if (!held) m_impl->keepUnheldPollThread(thread);
  pollingThreads().add(std::move(thread));
  return true;
}

void Sensor::Impl::keepUnheldPollThread(std::shared_ptr<PeriodicThread> thread) {
  std::lock_guard lock(m_unheldPollThreadsMutex);
  // Only threads that have ended are dropped, so the list stays as long as
  // the number of updates still being polled.
  std::erase_if(m_unheldPollThreads, [](const auto& t) { return !t->isRunning(); });
  m_unheldPollThreads.push_back(std::move(thread));
}

int Sensor::getFirmwareUpdateProgress() {
  int progress = 0;
  const int status = ZSDK_CALL(GetFirmwareUpdateProgress, m_impl->idArg(), &progress);
  if (status == SUCCESS) return progress;  // not clamped: above 100 ends polling too
  switch (status) {
    case NOT_CONNECTED:
      log("Error getting firmware update progress (NOT_CONNECTED)");
      break;
    case PARAM_VALUE_INVALID:
      log("Error getting firmware update progress (PARAM_VALUE_INVALID)");
      break;
    default:
      log("Error getting firmware update progress");
      break;
  }
  // Negating a negative status would look like progress; report it as ERROR.
  return status > 0 ? -status : -static_cast<int>(ERROR);
}

bool Sensor::Impl::_firmwareUpdateProgressPollThreadFunc(Sensor& self) {
  // One read of the slot: the check and the call use the same listener.
  const auto slot = m_firmwareUpdateProgressListener.load();
  if (!slot || !slot->listener) return false;
  const int progress = self.getFirmwareUpdateProgress();
  slot->listener(self.id(), progress);
  return progress >= 0 && progress < 100;
}

}  // namespace zsdk
