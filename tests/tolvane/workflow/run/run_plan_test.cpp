// Which sensors a run takes and why it leaves the others out.
#include <gtest/gtest.h>

#include <algorithm>

#include "firmware_policy.h"
#include "run_plan.h"

namespace {

using tolvane::DiscoveredSensor;
using tolvane::SensorOutcome;

// Builds a discovered sensor with only the fields the plan reads: its ID, connection, serial,
// firmware version and model family; by default it is connected and runs 2.4.1.
DiscoveredSensor sensor(const std::string& id, const std::string& serial, tolvane::Family family,
                        bool connected = true, const std::string& firmware = "2.4.1") {
  DiscoveredSensor s;
  s.id = id;
  s.connected = connected;
  s.details.serial = serial;
  s.details.firmware = firmware;
  s.details.model.family = family;
  return s;
}

// One planned entry as the tests compare it; the outcome and reason matter only for a left-out
// sensor.
struct Planned {
  std::string id;
  bool leftOut;
  SensorOutcome outcome;
  std::string reason;
};

// Flattens the plan in its own order and blanks the reason of each sensor to start, so such rows
// differ only by ID.
std::vector<Planned> summary(const tolvane::RunPlan& plan) {
  std::vector<Planned> out;
  for (const auto& p : plan.sensors) {
    out.push_back({p.entry.id, p.leftOut, p.entry.outcome, p.leftOut ? p.entry.reason : ""});
  }
  return out;
}

// A sensor to start matches on ID and left-out flag alone, so the `{}` and `""` in expected rows
// for started sensors are placeholders that are never compared.
bool operator==(const Planned& a, const Planned& b) {
  return a.id == b.id && a.leftOut == b.leftOut && (!a.leftOut || (a.outcome == b.outcome && a.reason == b.reason));
}

// Lets gtest print a Planned in a failure message as its ID and either its reason or "to start".
void PrintTo(const Planned& p, std::ostream* os) {
  *os << p.id << (p.leftOut ? " left out: " + p.reason : " to start");
}

TEST(RunPlanTest, StartsWhatFitsFirstAndSaysWhyTheRestIsLeftOut) {
  // The two "twin" entries share an ID with different serials, so both are left out; "off" is
  // disconnected and "done" already runs the target version.
  const std::vector<DiscoveredSensor> fleet{
      sensor("a", "1", tolvane::G2),
      sensor("twin", "2", tolvane::G2),
      sensor("g3", "3", tolvane::G3),
      sensor("off", "4", tolvane::G2, false),
      sensor("twin", "5", tolvane::G2),
      sensor("done", "6", tolvane::G2, true, "2.5.0"),
  };
  tolvane::PlanChoice all;
  all.all = true;
  all.firmware = tolvane::G2;
  all.settings.targetVersion = "2.5.0";
  const auto plan = tolvane::makeRunPlan(fleet, all);
  // "g3" is absent here: with `all` set, a sensor of another family goes to `notFitting` rather
  // than into the plan's sensors.
  EXPECT_EQ(summary(plan), (std::vector<Planned>{
                               {"a", false, {}, ""},
                               {"twin", true, SensorOutcome::IdNotUnique, "ID not unique"},
                               {"off", true, SensorOutcome::NotConnected, "not connected"},
                               {"twin", true, SensorOutcome::IdNotUnique, "ID not unique"},
                               {"done", true, SensorOutcome::UpToDate, "already at 2.5.0"},
                           }));
  ASSERT_EQ(plan.notFitting.size(), 1u) << "--all passes a sensor of the other family by";
  EXPECT_EQ(plan.notFitting[0].id, "g3");

  // Named choice: "3" matches the G3 sensor by its serial, and named explicitly it is left out as
  // WrongFamily; "nobody" matches nothing and lands in `unknownNames`.
  tolvane::PlanChoice named;
  named.names = {"3", "nobody"};
  named.firmware = tolvane::G2;
  const auto byName = tolvane::makeRunPlan(fleet, named);
  EXPECT_EQ(summary(byName), (std::vector<Planned>{{"g3", true, SensorOutcome::WrongFamily,
                                                    "the firmware is for G2 sensors, this is a G3 sensor"}}));
  EXPECT_EQ(byName.unknownNames, std::vector<std::string>{"nobody"});
}

TEST(RunPlanTest, RetryFindsSensorsByIdAndSerialAndNamesTheGoneOnes) {
  const std::vector<DiscoveredSensor> fleet{
      sensor("a", "1", tolvane::G2), sensor("b", "2", tolvane::G2), sensor("c", "30", tolvane::G2)};
  // Four earlier entries: "a" failed and keeps ID and serial; "b" completed; "c" was recorded with
  // serial 3 while the fleet's "c" has serial 30; "d" is absent from the fleet.
  tolvane::SensorRunEntry failedA, completedB, swappedC, goneD;
  failedA.id = "a";
  failedA.serial = "1";
  failedA.outcome = SensorOutcome::Failed;
  completedB.id = "b";
  completedB.outcome = SensorOutcome::Completed;
  swappedC.id = "c";
  swappedC.serial = "3";  // another sensor now has this ID
  swappedC.outcome = SensorOutcome::StartRefused;
  goneD.id = "d";
  goneD.outcome = SensorOutcome::Stalled;
  tolvane::RunReport earlier;
  earlier.sensors = {failedA, completedB, swappedC, goneD};

  tolvane::PlanChoice retry;
  retry.retry = tolvane::unfinishedEntries(earlier);
  retry.firmware = tolvane::G2;
  const auto plan = tolvane::makeRunPlan(fleet, retry);
  // "b" does not appear because a completed entry is not unfinished; "c" counts as gone because
  // its serial no longer matches, even though its ID is still on the network.
  EXPECT_EQ(summary(plan), (std::vector<Planned>{
                               {"a", false, {}, ""},
                               {"c", true, SensorOutcome::NotFound, "no longer on the network"},
                               {"d", true, SensorOutcome::NotFound, "no longer on the network"},
                           }));
}

}  // namespace

namespace {

// With the firmware file's version known, a sensor it would take to an older
// version, or whose version cannot be ordered against it, is left out unless
// the operator asked for older firmware and the policy allows it.
TEST(RunPlanTest, DowngradesAreLeftOutUnlessAskedAndAllowed) {
  // "2.10.0" is newer than the file's "2.5.0", so the parts compare as numbers (10 > 5), not as
  // text; "2.4.1-x_y" cannot be ordered at all.
  const std::vector<DiscoveredSensor> fleet{
      sensor("older", "1", tolvane::G2, true, "2.4.1"),
      sensor("newer", "2", tolvane::G2, true, "2.10.0"),
      sensor("odd", "3", tolvane::G2, true, "2.4.1-x_y"),
  };
  tolvane::PlanChoice choice;
  choice.all = true;
  choice.firmware = tolvane::G2;
  choice.fileVersion = "2.5.0";
  const std::vector<Planned> refused{
      {"older", false, {}, ""},
      {"newer", true, SensorOutcome::PolicyRefused, "would downgrade from 2.10.0 to 2.5.0"},
      {"odd", true, SensorOutcome::PolicyRefused, "cannot order versions 2.4.1-x_y and 2.5.0"},
  };
  const auto plan = tolvane::makeRunPlan(fleet, choice);
  EXPECT_EQ(summary(plan), refused);
  EXPECT_EQ(plan.sensors[0].entry.policyVerdict, "upgrade from 2.4.1 to 2.5.0");

  // Asking for older firmware lets "newer" through with an "as asked" verdict, but the unorderable
  // "odd" stays refused.
  choice.settings.allowOlder = true;
  const auto asked = tolvane::makeRunPlan(fleet, choice);
  EXPECT_EQ(summary(asked), (std::vector<Planned>{{"older", false, {}, ""},
                                                  {"newer", false, {}, ""},
                                                  refused[2]}));
  EXPECT_EQ(asked.sensors[1].entry.policyVerdict, "downgrade from 2.10.0 to 2.5.0, as asked");

  // `allowOlder` is still set here; a policy that forbids downgrades overrides it and adds its own
  // words to the reason.
  choice.downgradesAllowed = false;
  EXPECT_EQ(summary(tolvane::makeRunPlan(fleet, choice))[1].reason,
            "would downgrade from 2.10.0 to 2.5.0; the policy forbids downgrades");

  // Without a known file version no ordering is tried: nothing is left out, and each verdict is
  // the not-checked marker.
  choice.fileVersion.reset();
  const auto unchecked = tolvane::makeRunPlan(fleet, choice);
  EXPECT_TRUE(std::none_of(unchecked.sensors.begin(), unchecked.sensors.end(),
                           [](const auto& p) { return p.leftOut; }));
  EXPECT_EQ(unchecked.sensors[1].entry.policyVerdict, tolvane::DOWNGRADE_NOT_CHECKED);
}

// A sensor that already runs the file's version (or the target) is left out:
// flashing it again proves nothing and risks it. The operator may ask.
TEST(RunPlanTest, ASensorAtTheFilesVersionIsLeftOutUnlessReinstallIsAsked) {
  const std::vector<DiscoveredSensor> fleet{
      sensor("older", "1", tolvane::G2, true, "2.4.1"),
      sensor("at", "2", tolvane::G2, true, "2.5.0"),
      // The same version, spelled with a missing part.
      sensor("short", "3", tolvane::G2, true, "2.5"),
  };
  tolvane::PlanChoice choice;
  choice.all = true;
  choice.firmware = tolvane::G2;
  choice.fileVersion = "2.5.0";
  const std::vector<Planned> leftOut{
      {"older", false, {}, ""},
      {"at", true, SensorOutcome::UpToDate, "already at 2.5.0"},
      {"short", true, SensorOutcome::UpToDate, "already at 2.5"},
  };
  // Against the file's version "2.5" equals "2.5.0", the missing part counting as equal.
  EXPECT_EQ(summary(tolvane::makeRunPlan(fleet, choice)), leftOut);

  // The target alone leaves out what is at it, as written.
  choice.fileVersion.reset();
  choice.settings.targetVersion = "2.5.0";
  // The expected order puts the sensors to start ahead of the left-out one; "short" starts because
  // "2.5" is not the target "2.5.0" as written.
  EXPECT_EQ(summary(tolvane::makeRunPlan(fleet, choice)),
            (std::vector<Planned>{leftOut[0], {"short", false, {}, ""}, leftOut[1]}));

  choice.fileVersion = "2.5.0";
  choice.settings.allowReinstall = true;
  const auto asked = tolvane::makeRunPlan(fleet, choice);
  EXPECT_TRUE(std::none_of(asked.sensors.begin(), asked.sensors.end(), [](const auto& p) { return p.leftOut; }));
  // With reinstall asked, no sensor is left out and the one at the file's version gets a
  // same-version verdict.
  EXPECT_EQ(asked.sensors[1].entry.policyVerdict, "same version 2.5.0");
}

}  // namespace
