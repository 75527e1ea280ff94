// Firmware update of one simulated sensor, in real time.
#pragma once

#include "family.h"
#include "scenario.h"

#include <chrono>
#include <optional>
#include <string>

namespace quarn_sim {

using Clock = std::chrono::steady_clock;

// The version named in the first line of one of our firmware files:
// "QUARN-SIM-FIRMWARE family=<G2|G3> version=<x.y.z>". No value when the file
// cannot be read or does not start that way.
std::optional<std::string> firmwareFileVersion(const std::string& path);

// Not thread-safe: the owning sensor serialises the calls.
class FirmwareUpdate {
public:
  FirmwareUpdate(UpdateKnobs knobs, std::string version);

  // _UpdateFirmware: 0 when started, else ERROR (refused start, missing file,
  // extension that does not fit the family). A start replaces a running update.
  int start(Family family, const std::string& path, Clock::time_point now);

  // _GetFirmwareUpdateProgress: the status, and on 0 the percentage in `out`.
  int progress(Clock::time_point now, int& out);
  // How long the next progress query blocks before it answers (hangAtPercent).
  std::chrono::milliseconds queryHang() const;

  // The version the sensor runs at `now`: the new one once the reboot after a
  // successful update is over.
  const std::string& version(Clock::time_point now);

private:
  struct Run {
    Clock::time_point startedAt;
    std::string target;
    size_t nextInSequence = 0;
    std::optional<Clock::time_point> completedAt;
    bool failed = false;
    bool hanging = false;  // a query answered hangAtPercent
  };

  int rawPercent(Run& run, Clock::time_point now);
  void settle(Clock::time_point now);

  UpdateKnobs m_knobs;
  std::string m_version;
  int m_startCalls = 0;
  std::optional<Run> m_run;
};

}  // namespace quarn_sim
