// The one rule for which sensors can be ticked and updated, and its words.
#include "tickable.h"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

TEST(TickableTest, EachReasonInItsOrderWithItsWords) {
  // A hold by run 12 whose owner and start time are rendered into the expected "held" reason.
  const Hold hold{12, "ana", std::chrono::sys_seconds(std::chrono::seconds(1797500000)), false};
  // Each row gives the facts (connection state, sensor family, file family, shared-ID flag, hold,
  // then an optional abandoned flag), the reason expected or none, and its words. Rows with
  // several faults expect only the earliest in the rule's order: a shared ID before another
  // family, and both before a disconnection or a hold.
  const struct {
    const char* name;
    TickFacts facts;
    std::optional<NotTickable> why;
    const char* reason;
  } cases[] = {
      {"connected, fits", {CONNECTED, G2, G2, false, {}}, std::nullopt, ""},
      {"no file yet", {CONNECTED, G3, Unknown, false, {}}, std::nullopt, ""},
      {"family unknown", {UPDATE_FAILED, Unknown, G3, false, {}}, std::nullopt, ""},
      {"failed before", {UPDATE_FAILED, G2, G2, false, {}}, std::nullopt, ""},
      {"canceled", {UPDATE_CANCELED, G2, G2, false, {}}, std::nullopt, ""},
      {"shared ID first", {DISCONNECTED, G3, G2, true, hold}, NotTickable::IdShared, "ID not unique"},
      {"other family", {DISCONNECTED, G3, G2, false, hold}, NotTickable::FamilyDiffers,
       "the firmware is for G2 sensors, this is a G3 sensor"},
      {"disconnected", {DISCONNECTED, G2, G2, false, hold}, NotTickable::NotConnected, "not connected"},
      {"still connecting", {CONNECTING, G2, G2, false, {}}, NotTickable::NotConnected, "not connected yet"},
      {"queued", {QUEUED_FOR_UPDATE, G2, G2, false, {}}, NotTickable::UnderWay, ""},
      {"updating", {UPDATING, G2, G2, false, {}}, NotTickable::UnderWay, ""},
      {"rebooted", {UPDATE_COMPLETED_AND_REBOOTED, G2, G2, false, {}}, NotTickable::NeedsDiscovery,
       "discover again before another update"},
      {"timed out", {UPDATE_TIMEOUT_ERROR, G2, G2, false, {}}, NotTickable::NeedsDiscovery,
       "discover again before another update"},
      {"abandoned", {UPDATE_CANCELED, G2, G2, false, {}, true}, NotTickable::NeedsDiscovery,
       "discover again before another update"},
      {"held", {CONNECTED, G2, G2, false, hold}, NotTickable::Held,
       "held by run 12 (ana, started at 2026-12-17T09:33:20Z)"},
  };
  // An unknown family on either side leaves the sensor tickable, as does a failed or canceled
  // earlier update; only states under way give UnderWay, whose words are empty.
  for (const auto& c : cases) {
    const auto why = whyNotTickable(c.facts);
    EXPECT_EQ(why, c.why) << c.name;
    // The words are checked only when a reason is returned, since tickable rows have none.
    if (why) {
      EXPECT_EQ(notTickableReason(*why, c.facts), c.reason) << c.name;
    }
  }
  // Only a shared ID and a family mismatch last until a new file or a new discovery; a hold or a
  // lost connection can clear by itself.
  EXPECT_TRUE(lastsUntilFileOrDiscovery(NotTickable::IdShared));
  EXPECT_TRUE(lastsUntilFileOrDiscovery(NotTickable::FamilyDiffers));
  EXPECT_FALSE(lastsUntilFileOrDiscovery(NotTickable::Held));
  EXPECT_FALSE(lastsUntilFileOrDiscovery(NotTickable::NotConnected));
}

}  // namespace
}  // namespace tolvane
