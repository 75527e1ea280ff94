// Private: the state of a Sensor handle, behind its public operations.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "zsdk/atomic_optional.h"
#include "zsdk/atomic_shared_ptr.h"
#include "zsdk/sensor.h"

namespace zsdk {

struct Sensor::Impl {
  Impl() = default;
  explicit Impl(std::string idBytes);

  const char* idArg() const { return _idBStr ? _idBStr->c_str() : ""; }
  void refreshWidth(Sensor& self);
  void refreshHeight(Sensor& self);
  void refreshGain(Sensor& self);
  bool _firmwareUpdateProgressPollThreadFunc(Sensor& self);
  void keepUnheldPollThread(std::shared_ptr<PeriodicThread> thread);

  // identity, fixed at construction
  const std::optional<std::string> _idBStr;
  const std::optional<std::string> _idStr;
  const std::string _ipAddress = "0.0.0.0";

  // cached registers; gain is always a float32 register value
  AtomicOptional<std::int32_t> m_width{2048};
  AtomicOptional<std::int32_t> m_height{1400};
  AtomicOptional<float> m_gain{2.0f};

  std::atomic<bool> m_flushQueueEnabled{true};
  std::atomic<bool> m_saturationCorrectionEnabled{false};
  std::atomic<int> m_maxDscPointCount{10};
  AtomicSharedPtr<const SaturationTable> m_saturationValues;
  std::atomic<bool> m_saturationWarned{false};  // one line, not one per image
  // Raw images dropped by the proxy: one bit per kind of drop, so each kind
  // logs once until an image of this sensor is delivered again.
  std::atomic<unsigned> m_rawImageDropsLogged{0};

  FrameGrabbedCallback m_frameGrabbedCallback = nullptr;
  BatchCallback m_batchCallback = nullptr;

  // listener and its interval are replaced together
  struct ListenerSlot {
    ProgressListener listener;
    double interval = 1;
  };
  AtomicSharedPtr<const ListenerSlot> m_firmwareUpdateProgressListener;
  // read from any thread through firmwareProgressThread()
  AtomicSharedPtr<PeriodicThread> m_firmwareProgressThread;
  // The polling threads of a handle not owned by a shared_ptr do not hold it,
  // so its destructor stops and joins all of them; ended ones are dropped at
  // the next start.
  std::mutex m_unheldPollThreadsMutex;
  std::vector<std::shared_ptr<PeriodicThread>> m_unheldPollThreads;
};

}  // namespace zsdk
