/*
 * Opens the store of record and hands it to a StoreThread, so every later query runs through
 * store.call. Opening also imports the reports folder and claims cut-off runs for the command
 * line, naming each one on standard error. The other helpers turn discovered sensors into keys,
 * either to look up holds or to record sightings.
 */
#include "cli/store_session.h"

#include <cstdio>

#include "cli/exit_status.h"
#include "cut_off_line.h"
#include "visible_text.h"
#include "app_paths.h"

namespace tolvane::cli {

// On failure, sets status from fail and returns null; the caller must check the pointer before it
// uses the store.
std::shared_ptr<StoreThread> openStore(const std::string& storeOption, int& status) {
  const std::string dataDir = userDataDir(userHomeDir());
  auto opened = RunStore::open(chooseStorePath(storeOption, dataDir));
  if (!opened.store) {
    status = fail(opened.error);
    return nullptr;
  }
  // The path is taken while the opened store is still directly reachable, before it is moved into
  // the thread.
  const std::string path = opened.store->path();
  auto store = std::make_shared<StoreThread>(std::move(opened.store));
  std::vector<StoredRun> cutOff;
  // A store that cannot be read here cannot be trusted further: one line, exit 2.
  if (auto failed = store->call([&](RunStore& s) -> StoreThread::Result {
        // Reports are imported before cut-off runs are claimed. Each step's error is checked
        // before the next, so a failed import claims nothing.
        s.importReports(reportsDir(dataDir));
        if (!s.lastError().empty()) return s.lastError();
        cutOff = s.claimCutOffRuns(Program::CommandLine);
        if (!s.lastError().empty()) return s.lastError();
        return std::nullopt;
      })) {
    status = fail(*failed);
    return nullptr;
  }
  // The cut-off runs are named only after the store call has returned without error.
  for (const auto& run : cutOff) {
    std::fprintf(stderr, "%s\n", visibleText(cutOffLine(run, path)).c_str());
  }
  return store;
}

std::string storeForRetry(const std::string& storeOption) {
  return storeToNameInRetry(storeOption, userDataDir(userHomeDir()));
}

std::optional<std::vector<std::optional<Hold>>> holdsOnFleet(StoreThread& store,
                                                             const std::vector<DiscoveredSensor>& fleet,
                                                             std::int64_t retryOf, std::string& error) {
  std::vector<SensorKey> keys;
  keys.reserve(fleet.size());
  for (const auto& s : fleet) {
    // An empty serial counts as none, so such a sensor is keyed by its ID alone.
    keys.push_back(SensorKey{s.id, s.details.serial.empty() ? std::nullopt : std::optional<std::string>(s.details.serial)});
  }
  std::vector<std::optional<Hold>> held;
  if (auto failed = store.call([&](RunStore& s) -> StoreThread::Result {
        held = s.holders(keys, retryOf);
        if (!s.lastError().empty()) return s.lastError();
        return std::nullopt;
      })) {
    // error is filled only on failure, and the empty optional returned tells the caller to read
    // it.
    error = *failed;
    return std::nullopt;
  }
  return held;
}

void recordSightings(StoreThread& store, const std::vector<DiscoveredSensor>& fleet) {
  std::vector<Sighting> sightings;
  for (const auto& s : fleet) {
    sightings.push_back(Sighting{
        SensorKey{s.id, s.details.serial.empty() ? std::nullopt : std::optional<std::string>(s.details.serial)},
        s.details.model.text, s.details.model.family, s.connected, s.details.firmware});
  }
  // A failed recording is only reported as a warning; the command carries on.
  if (auto failed = store.call([&](RunStore& s) { return s.recordSightings(sightings); })) {
    std::fprintf(stderr, "tolvane-cli: WARNING: %s\n", visibleText(*failed).c_str());
  }
}

}  // namespace tolvane::cli
