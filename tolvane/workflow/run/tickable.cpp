/*
 * Applies the tick rule as an ordered series of checks, where the first one that fails names the
 * reason. Also turns a reason into the words a row or the command line shows.
 */
#include "tickable.h"

#include "firmware_file.h"
#include "run_plan.h"
#include "update_rules.h"

namespace tolvane {

std::optional<NotTickable> whyNotTickable(const TickFacts& facts) {
  if (facts.idShared) return NotTickable::IdShared;
  // Family is checked before connection, so a disconnected sensor of the wrong family reports
  // FamilyDiffers.
  if (!familiesFit(facts.firmware, facts.sensor)) return NotTickable::FamilyDiffers;
  switch (facts.status) {
    case DISCONNECTED:
    case CONNECTING:
      return NotTickable::NotConnected;
    case QUEUED_FOR_UPDATE:
    case UPDATING:
      return NotTickable::UnderWay;
    case UPDATE_COMPLETED_AND_REBOOTED:
    case UPDATE_TIMEOUT_ERROR:
      return NotTickable::NeedsDiscovery;
    default:
      break;
  }
  // Reached only for statuses the switch lets through, so an abandoned sensor that is disconnected
  // still reports NotConnected.
  if (facts.abandoned) return NotTickable::NeedsDiscovery;
  if (!isUpdatableStatus(facts.status)) return NotTickable::NotConnected;
  // The hold is checked last, so only an otherwise updatable sensor reports Held.
  if (facts.heldBy) return NotTickable::Held;
  return std::nullopt;
}

bool lastsUntilFileOrDiscovery(NotTickable why) {
  return why == NotTickable::IdShared || why == NotTickable::FamilyDiffers;
}

std::string notTickableReason(NotTickable why, const TickFacts& facts) {
  switch (why) {
    case NotTickable::IdShared:
      return ID_NOT_UNIQUE;
    case NotTickable::FamilyDiffers:
      return std::string("the firmware is for ") + familyName(facts.firmware) + " sensors, this is a " +
             familyName(facts.sensor) + " sensor";
    case NotTickable::NotConnected:
      return facts.status == CONNECTING ? "not connected yet" : "not connected";
    case NotTickable::UnderWay:
      return "";
    case NotTickable::NeedsDiscovery:
      return "discover again before another update";
    case NotTickable::Held:
      // Held without a hold in facts falls back to a generic line.
      return facts.heldBy ? holdReason(*facts.heldBy) : "held by another run";
  }
  return "";
}

}  // namespace tolvane
