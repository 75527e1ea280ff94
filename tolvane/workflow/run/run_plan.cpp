/*
 * Turns a discovered fleet and a choice into a run plan. Each sensor is passed by, listed as not
 * fitting, left out with an outcome and a reason, or planned. The checks run in a fixed order: the
 * tick rule, store holds, already at the version, then the downgrade policy; the first that
 * applies decides. Planned sensors keep discovery order, and every left-out entry, including
 * retried sensors no longer found, is appended after them.
 */
#include "run_plan.h"
#include "tickable.h"

#include <zsdk/sensor.h>

#include <algorithm>
#include <map>

#include "firmware_file.h"
#include "firmware_policy.h"
#include "outcome_table.h"
#include "update_rules.h"
#include "version_order.h"

namespace tolvane {

namespace {

// A name matches by ID, or by serial number when the sensor reports one, so an empty name never
// matches a missing serial.
bool matches(const DiscoveredSensor& sensor, const std::string& name) {
  return sensor.id == name || (!sensor.details.serial.empty() && sensor.details.serial == name);
}

// A retried entry is the same sensor when its ID is, and its serial number
// too where both are known.
bool sameSensor(const DiscoveredSensor& sensor, const SensorRunEntry& entry) {
  if (sensor.id != entry.id) return false;
  // An entry without a serial, or a sensor that reports none, is matched by ID alone.
  return !entry.serial || sensor.details.serial.empty() || *entry.serial == sensor.details.serial;
}

PlannedSensor leftOut(SensorRunEntry entry, SensorOutcome outcome, std::string reason) {
  entry.outcome = outcome;
  entry.reason = std::move(reason);
  return PlannedSensor{nullptr, std::move(entry), true, false};
}

}  // namespace

SensorRunEntry entryFor(const DiscoveredSensor& sensor) {
  SensorRunEntry entry;
  entry.id = sensor.id;
  // An empty serial stays unset, so sameSensor later matches such an entry by ID alone.
  if (!sensor.details.serial.empty()) entry.serial = sensor.details.serial;
  entry.model = sensor.details.model.text;
  entry.family = sensor.details.model.family;
  entry.firmwareBefore = sensor.details.firmware;
  return entry;
}

std::vector<std::string> sharedIds(const std::vector<std::string>& ids) {
  std::map<std::string, int> counts;
  // Counting first lets the second pass keep each shared ID once, in first-seen order; e.g. {a, b,
  // a, c, b} gives {a, b}.
  for (const auto& id : ids) ++counts[id];
  std::vector<std::string> shared;
  for (const auto& id : ids) {
    if (counts[id] > 1 && std::find(shared.begin(), shared.end(), id) == shared.end()) {
      shared.push_back(id);
    }
  }
  return shared;
}

std::string sharedIdLine(const std::string& id) {
  return "WARNING: more than one sensor has the ID " + id +
         "; they are left out of every update run";
}

PlanClass planClass(const std::optional<std::string>& before, const std::optional<std::string>& fileVersion) {
  // Either version missing, or a pair that compareVersions cannot order, gives NotChecked.
  if (!before || !fileVersion) return PlanClass::NotChecked;
  const auto order = compareVersions(*before, *fileVersion);
  if (!order) return PlanClass::NotChecked;
  if (*order < 0) return PlanClass::Upgrade;
  return *order == 0 ? PlanClass::Reinstall : PlanClass::Downgrade;
}

const char* planClassName(PlanClass planClass) {
  switch (planClass) {
    case PlanClass::Upgrade: return "upgrade";
    case PlanClass::Reinstall: return "reinstall";
    case PlanClass::Downgrade: return "downgrade";
    case PlanClass::NotChecked: break;
  }
  return "not checked";
}

std::vector<SensorRunEntry> unfinishedEntries(const RunReport& report) {
  std::vector<SensorRunEntry> unfinished;
  for (const auto& entry : report.sensors) {
    // A dry run's plan: only the sensors it chose, never those it left out.
    const bool chosen = !report.dryRun || entry.reason == WOULD_BE_UPDATED;
    // Entries needing a decision are excluded here and taken by entriesNeedingDecision, so the two
    // lists never share an entry.
    if (chosen && !outcomeSucceeded(entry.outcome) && !traitsOf(entry.outcome).needsDecision) {
      unfinished.push_back(entry);
    }
  }
  return unfinished;
}

std::vector<SensorRunEntry> entriesNeedingDecision(const RunReport& report) {
  std::vector<SensorRunEntry> settled;
  for (const auto& entry : report.sensors) {
    // Unlike unfinishedEntries, this ignores the dry-run choice and takes every needsDecision
    // entry.
    if (traitsOf(entry.outcome).needsDecision) settled.push_back(entry);
  }
  return settled;
}

RunPlan makeRunPlan(const std::vector<DiscoveredSensor>& fleet, const PlanChoice& choice) {
  RunPlan plan;
  std::vector<std::string> ids;
  for (const auto& sensor : fleet) ids.push_back(sensor.id);
  // Shared IDs are found across the whole fleet, so a chosen sensor whose ID an unchosen one
  // shares is still left out.
  const auto shared = sharedIds(ids);

  // Names that match nothing are collected rather than fatal; the plan still covers the fleet.
  for (const auto& name : choice.names) {
    if (std::none_of(fleet.begin(), fleet.end(), [&](const auto& s) { return matches(s, name); })) {
      plan.unknownNames.push_back(name);
    }
  }

  std::vector<PlannedSensor> left;
  for (std::size_t i = 0; i < fleet.size(); ++i) {
    const DiscoveredSensor& sensor = fleet[i];
    SensorRunEntry entry = entryFor(sensor);
    const bool named = std::any_of(choice.names.begin(), choice.names.end(),
                                   [&](const std::string& n) { return matches(sensor, n); });
    // A sensor found in the retry list is chosen even when neither --all nor a name picks it.
    const SensorRunEntry* before = nullptr;
    if (choice.retry) {
      const auto found = std::find_if(choice.retry->begin(), choice.retry->end(),
                                      [&](const SensorRunEntry& e) { return sameSensor(sensor, e); });
      if (found != choice.retry->end()) before = &*found;
    }
    const bool retried = before != nullptr;
    const bool chosen = choice.all || named || retried;
    if (!chosen) {
      entry.reason = NOT_CHOSEN;
      plan.passedBy.push_back(std::move(entry));
      continue;
    }
    // The window's rule; holds below, as the store last said them.
    TickFacts facts;
    // Only CONNECTED or DISCONNECTED is given and heldBy stays unset, so the rule can answer only
    // IdShared, FamilyDiffers or NotConnected here; holds are checked separately below.
    facts.status = sensor.connected ? CONNECTED : DISCONNECTED;
    facts.sensor = entry.family;
    facts.firmware = choice.firmware;
    facts.idShared = std::find(shared.begin(), shared.end(), sensor.id) != shared.end();
    if (const auto why = whyNotTickable(facts)) {
      std::string reason = notTickableReason(*why, facts);
      if (*why == NotTickable::IdShared) {
        left.push_back(leftOut(std::move(entry), SensorOutcome::IdNotUnique, std::move(reason)));
      } else if (*why != NotTickable::FamilyDiffers) {
        left.push_back(leftOut(std::move(entry), SensorOutcome::NotConnected, std::move(reason)));
      } else if (named || retried) {
        // Named, it counts against the run; --all just passes it by.
        left.push_back(leftOut(std::move(entry), SensorOutcome::WrongFamily, std::move(reason)));
      } else {
        entry.outcome = SensorOutcome::WrongFamily;
        entry.reason = std::move(reason);
        // Under --all alone, a sensor the file does not fit goes to notFitting: outside the run
        // and not counted against it.
        plan.notFitting.push_back(std::move(entry));
      }
      continue;
    }
    // holds is indexed by fleet position and may be shorter or empty; a sensor beyond its end
    // counts as not held.
    if (i < choice.holds.size() && choice.holds[i]) {
      left.push_back(leftOut(std::move(entry), SensorOutcome::Held, holdReason(*choice.holds[i])));
      continue;
    }
    // Already at the file's version (or the target): nothing to do, unless
    // the operator asked to flash it again.
    const auto target = choice.settings.target();
    // The target is compared as exact text, while the file version goes through compareVersions.
    const bool atTarget = target && entry.firmwareBefore == target;
    const bool atFileVersion = choice.fileVersion && entry.firmwareBefore &&
                               compareVersions(*entry.firmwareBefore, *choice.fileVersion) ==
                                   std::strong_ordering::equal;
    // allowReinstall lifts only this step; the policy verdict below still applies.
    if ((atTarget || atFileVersion) && !choice.settings.allowReinstall) {
      // Copied before entry is moved into leftOut, since the arguments may be evaluated in any
      // order.
      const std::string at = *entry.firmwareBefore;
      left.push_back(leftOut(std::move(entry), SensorOutcome::UpToDate, "already at " + at));
      continue;
    }
    const SensorVerdict verdict = sensorVerdict(entry.firmwareBefore, choice.fileVersion,
                                                choice.settings.allowOlder, choice.downgradesAllowed);
    // The verdict text is recorded on every sensor that reaches this point, whether planned or
    // refused.
    entry.policyVerdict = verdict.text;
    if (verdict.leftOut) {
      left.push_back(leftOut(std::move(entry), SensorOutcome::PolicyRefused, verdict.text));
      continue;
    }
    // Only a retried sensor whose earlier outcome counts as Failed is marked as failed before.
    const bool failedBefore = before && traitsOf(before->outcome).count == CountClass::Failed;
    plan.sensors.push_back(PlannedSensor{sensor.handle, std::move(entry), false, failedBefore});
  }
  // Sensors of the earlier report that discovery did not find again.
  if (choice.retry) {
    for (const auto& entry : *choice.retry) {
      // A retried entry that discovery did not find again keeps its identity, loses its
      // after-update facts, and counts as NotFound.
      if (std::none_of(fleet.begin(), fleet.end(), [&](const auto& s) { return sameSensor(s, entry); })) {
        SensorRunEntry gone = entry;
        gone.firmwareAfter.reset();
        gone.startAttempts = 0;
        gone.duration = {};
        gone.warning.clear();
        left.push_back(leftOut(std::move(gone), SensorOutcome::NotFound, "no longer on the network"));
      }
    }
  }
  // Left-out entries go last, after every sensor to start, as RunPlan::sensors requires.
  for (auto& planned : left) plan.sensors.push_back(std::move(planned));
  return plan;
}

}  // namespace tolvane
