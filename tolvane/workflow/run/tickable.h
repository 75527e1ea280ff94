// Whether a sensor can be taken by an update run, and why not. One rule for
// the window's click, Space and Select all, its run's queue, and the command
// line's plan, so a sensor that cannot be updated is never ticked and then
// passed over without a word.
#pragma once

#include <optional>
#include <string>

#include "hold.h"
#include "sensor_kinds.h"

namespace tolvane {

struct TickFacts {
  Status status = CONNECTED;
  Family sensor = Unknown;
  Family firmware = Unknown;  // Unknown: no file chosen yet, every family fits
  bool idShared = false;
  std::optional<Hold> heldBy;  // another run holds it (asked of the store)
  bool abandoned = false;      // left while updating: it may still be flashing
};

// In the order they are checked: the first that applies is the reason.
enum class NotTickable {
  IdShared,      // its ID is not unique: progress reports could not be told apart
  FamilyDiffers, // the firmware is for the other family
  NotConnected,  // the connection failed, or discovery has not reached it yet
  UnderWay,      // queued or updating in this window's run
  NeedsDiscovery,// completed and rebooted, timed out or abandoned: discover again first
  Held,          // another run holds it
};

// No value: the sensor can be ticked and updated.
std::optional<NotTickable> whyNotTickable(const TickFacts& facts);

// The sensor-level cases alone (shared ID, family): the row is greyed and
// loses its tick.
bool lastsUntilFileOrDiscovery(NotTickable why);

// The words, the same as the command line's reasons where it has them.
std::string notTickableReason(NotTickable why, const TickFacts& facts);

}  // namespace tolvane
