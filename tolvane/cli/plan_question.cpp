/*
 * Turns a run plan into the lines shown before the question. First comes one count summary. Then,
 * for each plan class that has sensors, a heading and one indented line per sensor, in the order
 * upgrade, reinstall, downgrade, not checked. Last come the left-out sensors with their outcome
 * lines.
 */
#include "cli/plan_question.h"

#include <array>

#include "cli/outcome_lines.h"

namespace tolvane::cli {

namespace {

std::string versionOf(const SensorRunEntry& entry) { return entry.firmwareBefore.value_or("version not known"); }

}  // namespace

std::vector<std::string> planLines(const RunPlan& plan, const std::optional<std::string>& fileVersion) {
  // byClass is indexed by PlanClass's numeric value, and headings[i] and counted[i] describe
  // byClass[i], so both arrays must keep the enum's order. kClasses is used here only for its
  // size.
  constexpr std::array kClasses{PlanClass::Upgrade, PlanClass::Reinstall, PlanClass::Downgrade, PlanClass::NotChecked};
  std::array<std::vector<std::string>, kClasses.size()> byClass;
  std::vector<std::string> left;
  for (const auto& planned : plan.sensors) {
    const SensorRunEntry& e = planned.entry;
    if (planned.leftOut) {
      left.push_back("  " + outcomeLine(e));
      continue;
    }
    const PlanClass c = planClass(e.firmwareBefore, fileVersion);
    std::string line = "  " + e.id + " (" + versionOf(e);
    // The dereference relies on a file version being present whenever planClass returns Upgrade or
    // Downgrade.
    if (c == PlanClass::Upgrade || c == PlanClass::Downgrade) line += " -> " + *fileVersion;
    byClass[static_cast<std::size_t>(c)].push_back(line + ")");
  }
  // Sensors that do not fit the file are added after those left out, in the same list.
  for (const auto& e : plan.notFitting) left.push_back("  " + outcomeLine(e));

  const char* headings[] = {"To upgrade:", "To reinstall (already at the file's version):", "To downgrade:",
                            "Not checked (the firmware file's version is not known, so an upgrade cannot be told "
                            "from a downgrade; --file-version names it):"};
  const char* counted[] = {"to upgrade", "to reinstall", "to downgrade", "not checked"};
  std::string counts;
  // Zero counts are skipped: 3 upgrades and 1 left out give "The plan: 3 to upgrade, 1 left out".
  const auto add = [&counts](std::size_t n, const std::string& what) {
    if (n > 0) counts += (counts.empty() ? "" : ", ") + std::to_string(n) + " " + what;
  };
  for (std::size_t i = 0; i < kClasses.size(); ++i) add(byClass[i].size(), counted[i]);
  add(left.size(), "left out");
  std::vector<std::string> lines{"The plan: " + (counts.empty() ? std::string("no sensor") : counts)};
  for (std::size_t i = 0; i < kClasses.size(); ++i) {
    if (byClass[i].empty()) continue;
    lines.emplace_back(headings[i]);
    lines.insert(lines.end(), byClass[i].begin(), byClass[i].end());
  }
  if (!left.empty()) {
    lines.emplace_back("Left out:");
    lines.insert(lines.end(), left.begin(), left.end());
  }
  return lines;
}

}  // namespace tolvane::cli
