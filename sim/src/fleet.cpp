/*
 * Builds the simulated sensors from their setups and keeps the library-wide state of the one open
 * fleet. A SimSensor lays the scenario's registers over the factory defaults, derives its imager
 * rows from the geometry registers and trims its dynamic sensor control points to the capacity
 * register. When a fleet is built, each sensor takes the firmware-update state of the fleet closed
 * last if the description is identical and the sensor at the same index has the same ID. The
 * library namespace guards the open and last fleets with one mutex; open, close and a racing open
 * take a fleet out under that lock and stop its streaming only after releasing it.
 */
#include "fleet.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

namespace quarn_sim {

SimSensor::SimSensor(SensorSetup sensorSetup, FirmwareUpdate firmwareUpdate)
    : setup(std::move(sensorSetup)), firmware(std::move(firmwareUpdate)) {
  // Entries are applied in order, so a later entry of the same name wins, e.g. a "registers"
  // image_width over the one from "streaming".
  for (const auto& [name, value] : setup.registers) registers.put(name, value);
  rateHz = setup.streaming.rateHz;
  // Example: image_height 1000 with image_offsety 200 gives 1200 rows; with neither readable as an
  // int the result is 1400 + 0.
  sensorRows = registers.intOr("image_height", 1400) + registers.intOr("image_offsety", 0);
  // Must follow the register loop, since the capacity is read from those registers; e.g. 12
  // scenario points with a capacity of 10 keep the first 10.
  dscPoints.assign(setup.dscPoints.begin(),
                   setup.dscPoints.begin() +
                       static_cast<std::ptrdiff_t>(std::min(dscCapacity(), setup.dscPoints.size())));
}

size_t SimSensor::dscCapacity() const {
  // A missing or non-int register gives 0 capacity, and a negative value is clamped to 0.
  return static_cast<size_t>(std::max(registers.intOr("dyn_sensor_ctrl_max_points", 0), 0));
}

FrameGeometry SimSensor::frameGeometry() {
  std::lock_guard lock(mutex);
  FrameGeometry g;
  g.width = registers.intOr("image_width", 2048);
  g.height = registers.intOr("image_height", 1400);
  g.lineLength = setup.streaming.lineLength.value_or(g.width);
  g.pointCount = setup.streaming.pointCount.value_or(g.width);
  g.batchLength = registers.intOr("batch_length", 1);
  g.rateHz = rateHz;
  return g;
}

int SimSensor::forcedStatus(const char* function) const {
  // The scenario's failCalls map is keyed by function name, such as "_Connect".
  auto it = setup.failCalls.find(function);
  return it == setup.failCalls.end() ? 0 : it->second;
}

Fleet::Fleet(const FleetSetup& setup, const Fleet* previous) : m_identity(setup.identity) {
  // Sensors of an unchanged description keep what was flashed into them.
  const bool same = previous && previous->m_identity == m_identity;
  for (size_t i = 0; i < setup.sensors.size(); ++i) {
    const SensorSetup& s = setup.sensors[i];
    std::optional<FirmwareUpdate> firmware;
    // Both the index and the ID must match; another thread may still hold the old sensor from an
    // earlier find, hence its lock.
    if (same && i < previous->m_sensors.size() && previous->m_sensors[i]->setup.id == s.id) {
      SimSensor& old = *previous->m_sensors[i];
      std::lock_guard lock(old.mutex);
      // Copies the whole FirmwareUpdate, so a running update, its start count and the flashed
      // version carry over.
      firmware = old.firmware;
    }
    if (!firmware) firmware.emplace(s.update, s.firmwareVersion);
    m_sensors.push_back(std::make_shared<SimSensor>(s, std::move(*firmware)));
  }
  // The pointers stay valid while this fleet lives, since each setup is const and the sensors are
  // never replaced after construction.
  for (const auto& sensor : m_sensors) m_ids.push_back(const_cast<char*>(sensor->setup.id.c_str()));
  m_ids.push_back(nullptr);
}

std::shared_ptr<SimSensor> Fleet::find(const char* id) const {
  if (!id) return nullptr;
  for (const auto& sensor : m_sensors)
    if (std::strcmp(sensor->setup.id.c_str(), id) == 0) return sensor;
  return nullptr;
}

void Fleet::stopStreaming() {
  for (const auto& sensor : m_sensors) {
    // Stopped before taking `mutex`, since the streamer's own lock must never be taken while
    // holding it.
    sensor->streamer.stop();
    std::lock_guard lock(sensor->mutex);
    sensor->registers.put("grabbing", int32_t{0});
  }
}

namespace library {
namespace {

struct State {
  std::mutex mutex;
  std::shared_ptr<Fleet> open;  // the fleet between _Open and _Close
  std::shared_ptr<Fleet> last;  // the fleet closed last, for its flashed firmware

  // At unload no delivery thread may outlive the library.
  ~State() {
    if (open) open->stopStreaming();
  }
};

State& state() {
  static State s;
  return s;
}

// Takes the open fleet out; the caller stops its streaming outside the lock,
// since a delivery thread may be calling into the library right now.
std::shared_ptr<Fleet> takeOpenFleet() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  // Moving out leaves `open` empty, so a second close finds nothing to stop.
  auto fleet = std::move(s.open);
  // Kept so the next open can inherit the firmware flashed into this fleet.
  if (fleet) s.last = fleet;
  return fleet;
}

// Reads the description and opens its fleet; may throw std::bad_alloc.
int openFleet(const char* path, int32_t& count, char**& ids) {
  // A null path selects the built-in fleet; loadScenario has already printed its problem when it
  // yields nothing.
  std::optional<FleetSetup> setup = path ? loadScenario(path) : defaultFleet();
  if (!setup) return 100;
  // The delay runs before the lock, so a slow open does not block other library calls meanwhile.
  if (setup->open.delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(setup->open.delayMs));
  if (setup->open.fail) return setup->open.status;

  State& s = state();
  std::shared_ptr<Fleet> replaced;
  {
    std::lock_guard lock(s.mutex);
    // Built under the lock because it reads `last` and locks the previous fleet's sensors.
    auto fleet = std::make_shared<Fleet>(*setup, s.last.get());
    count = static_cast<int32_t>(fleet->sensors().size());
    // These pointers live in the fleet now held in `open` and stay valid until that fleet is
    // released.
    ids = fleet->idArray();
    replaced = std::move(s.open);  // an _Open that raced with this one
    s.open = std::move(fleet);
  }
  if (replaced) replaced->stopStreaming();
  return 0;
}

}  // namespace

int open(int32_t& count, char**& ids) {
  // Closing first makes the current fleet `last`, so firmware flashed into it can carry over.
  close();
  const char* env = std::getenv("QUARN_SIM_SCENARIO");
  // An empty variable counts as unset.
  const char* path = env && *env ? env : nullptr;
  try {
    return openFleet(path, count, ids);
  } catch (const std::bad_alloc&) {
    // A C caller cannot catch it: the open fails with the usual one line.
    reportOpenOutOfMemory();
    return 100;
  }
}

void reportOpenOutOfMemory() {
  const char* env = std::getenv("QUARN_SIM_SCENARIO");
  if (env && *env) {
    reportScenarioProblem(env, "out of memory while opening its fleet");
  } else {
    std::fputs("quarn-sim: out of memory while opening the built-in fleet\n", stderr);
    std::fflush(stderr);
  }
}

void close() {
  if (auto fleet = takeOpenFleet()) fleet->stopStreaming();
}

std::shared_ptr<SimSensor> find(const char* id) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  // The returned pointer keeps the sensor alive even if the fleet is closed meanwhile.
  return s.open ? s.open->find(id) : nullptr;
}

std::optional<std::string> cameraId(int index) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  // A negative or too large index, or no open fleet, gives no value; a valid one gives a copy of
  // the ID.
  if (!s.open || index < 0 || static_cast<size_t>(index) >= s.open->sensors().size())
    return std::nullopt;
  return s.open->sensors()[static_cast<size_t>(index)]->setup.id;
}

}  // namespace library
}  // namespace quarn_sim
