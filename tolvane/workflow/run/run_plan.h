// Which discovered sensors a run takes, in which order, and why each other
// one is left out: by name, all that fit, or the unfinished ones of an
// earlier run's report.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <zsdk/registry.h>

#include "discovery.h"
#include "run_report.h"
#include "run_store.h"
#include "sensor_query.h"
#include "update_run.h"

namespace tolvane {

struct PlanChoice {
  bool all = false;
  std::vector<std::string> names;  // IDs or serial numbers
  // The sensors of an earlier report whose update did not complete.
  std::optional<std::vector<SensorRunEntry>> retry;
  Family firmware = Unknown;
  // The run's settings: its target version and whether older firmware is allowed.
  RunSettings settings;
  // The downgrade check: the firmware file's version (no value: not made),
  // and whether the policy allows downgrades at all.
  std::optional<std::string> fileVersion;
  bool downgradesAllowed = true;
  // Which other run holds each sensor of the fleet (in the fleet's order),
  // as the store said when it was asked; empty: not asked. The claim as the
  // run begins has the last word.
  std::vector<std::optional<Hold>> holds;
};

struct RunPlan {
  // The run's sensors: those to start first, in discovery order, then those
  // that count against the run but are left out.
  std::vector<PlannedSensor> sensors;
  // Not part of the run and not counted against it: under --all, the
  // sensors the file does not fit (WrongFamily, with the reason). Every
  // view names them, a dry run as a run.
  std::vector<SensorRunEntry> notFitting;
  // Not chosen (reason NOT_CHOSEN): a dry run's report lists them.
  std::vector<SensorRunEntry> passedBy;
  // Names that match no sensor.
  std::vector<std::string> unknownNames;
};

RunPlan makeRunPlan(const std::vector<DiscoveredSensor>& fleet, const PlanChoice& choice);

// The report entry of a discovered sensor, before any update.
SensorRunEntry entryFor(const DiscoveredSensor& sensor);

// The IDs that more than one sensor has, each once, in the order first seen.
std::vector<std::string> sharedIds(const std::vector<std::string>& ids);
std::string sharedIdLine(const std::string& id);

// The reason of a sensor passed by because it was not chosen.
inline constexpr const char* NOT_CHOSEN = "not chosen";
// The reason of sensors left out because another sensor has their ID.
inline constexpr const char* ID_NOT_UNIQUE = "ID not unique";

// A dry run's reason for each sensor it would update.
inline constexpr const char* WOULD_BE_UPDATED = "would be updated";

// What flashing a sensor the plan takes does to its version, as the
// question before a run and a dry run's plan show it.
enum class PlanClass { Upgrade, Reinstall, Downgrade, NotChecked };
// NotChecked: the file's version is not known, or the two cannot be ordered.
PlanClass planClass(const std::optional<std::string>& before, const std::optional<std::string>& fileVersion);
const char* planClassName(PlanClass planClass);  // "upgrade", "reinstall", "downgrade", "not checked"

// The entries of a report that a retry takes again: every one not completed
// (of a dry run's plan, every one it chose), but those a retry cannot change.
std::vector<SensorRunEntry> unfinishedEntries(const RunReport& report);
// Those a retry cannot change: they need another file or a decision.
std::vector<SensorRunEntry> entriesNeedingDecision(const RunReport& report);

}  // namespace tolvane
