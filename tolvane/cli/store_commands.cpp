#include "cli/store_commands.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "cli/exit_status.h"
#include "cli/text_table.h"

namespace tolvane::cli {

namespace {

using Json = nlohmann::ordered_json;

void print(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}

void printJson(const Json& doc) {
  print(doc.dump(2, ' ', false, Json::error_handler_t::replace) + "\n");
}

void printCsv(const std::vector<std::vector<std::string>>& rows) {
  std::string out;
  for (const auto& row : rows) {
    for (std::size_t c = 0; c < row.size(); ++c) out += (c ? "," : "") + csvField(row[c]);
    out += "\n";
  }
  print(out);
}

void printRows(const std::vector<std::vector<std::string>>& rows, Format format) {
  format == Format::Csv ? printCsv(rows) : print(textTable(rows));
}

Json optionalText(const std::optional<std::string>& text) { return text ? Json(*text) : Json(); }

std::string outcomeCounts(const RunSummary& run) {
  std::string text;
  for (const auto& [outcome, count] : run.outcomes) {
    text += (text.empty() ? "" : ", ") + std::to_string(count) + " " + outcome;
  }
  return text.empty() ? "no sensors" : text;
}

}  // namespace

std::optional<std::int64_t> runNumber(const std::string& text) {
  if (text.empty() || text.size() > 18 || !std::all_of(text.begin(), text.end(), [](char c) {
        return c >= '0' && c <= '9';
      })) {
    return std::nullopt;
  }
  const std::int64_t number = std::stoll(text);
  if (number < 1) return std::nullopt;
  return number;
}

int runRuns(StoreThread& store, std::size_t limit, Format format) {
  std::vector<RunSummary> runs;
  store.call([&](RunStore& s) -> StoreThread::Result {
    runs = s.runs(limit);
    return std::nullopt;
  });
  if (format == Format::Json) {
    Json list = Json::array();
    for (const auto& run : runs) {
      Json outcomes = Json::object();
      for (const auto& [name, count] : run.outcomes) outcomes[name] = count;
      list.push_back({{"run", run.number}, {"source", run.source}, {"user", run.user}, {"host", run.host},
                      {"state", runStateName(run.state)}, {"started", isoTime(run.started)},
                      {"ended", run.ended ? Json(isoTime(*run.ended)) : Json()},
                      {"firmwareFile", run.firmwareFile}, {"firmwareSha256", run.firmwareSha256},
                      {"sensors", run.sensors}, {"outcomes", std::move(outcomes)}});
    }
    printJson({{"version", 2}, {"runs", std::move(list)}});
    return EXIT_ALL_COMPLETED;
  }
  std::vector<std::vector<std::string>> rows{{"RUN", "STARTED", "STATE", "SOURCE", "USER", "OUTCOMES", "FIRMWARE"}};
  for (const auto& run : runs) {
    rows.push_back({std::to_string(run.number), isoTime(run.started), runStateName(run.state), run.source,
                    run.user, outcomeCounts(run), run.firmwareFile});
  }
  printRows(rows, format);
  if (format == Format::Text) print(std::to_string(runs.size()) + " run" + (runs.size() == 1 ? "" : "s") + "\n");
  return EXIT_ALL_COMPLETED;
}

int runReport(StoreThread& store, const std::string& runText, Format format) {
  const auto number = runNumber(runText);
  if (!number) return fail("not a run number: " + runText);
  std::optional<StoredRun> run;
  store.call([&](RunStore& s) -> StoreThread::Result {
    run = s.run(*number);
    return std::nullopt;
  });
  if (!run) return fail("there is no run " + runText + " in the store");
  print(format == Format::Csv ? reportCsv(run->report) : reportJson(run->report));
  return EXIT_ALL_COMPLETED;
}

int runHistory(StoreThread& store, const std::string& sensor, Format format) {
  std::vector<SensorAttempt> attempts;
  store.call([&](RunStore& s) -> StoreThread::Result {
    attempts = s.history(sensor);
    return std::nullopt;
  });
  if (format == Format::Json) {
    Json list = Json::array();
    for (const auto& a : attempts) {
      list.push_back({{"run", a.run}, {"started", isoTime(a.started)}, {"source", a.source}, {"user", a.user},
                      {"id", a.entry.id}, {"serial", optionalText(a.entry.serial)},
                      {"firmwareFile", a.firmwareFile}, {"firmwareSha256", a.firmwareSha256},
                      {"firmwareBefore", optionalText(a.entry.firmwareBefore)},
                      {"firmwareAfter", optionalText(a.entry.firmwareAfter)},
                      {"state", sensorPhaseName(a.phase)}, {"outcome", outcomeName(a.entry.outcome)},
                      {"reason", a.entry.reason}, {"startAttempts", a.entry.startAttempts}});
    }
    printJson({{"version", 1}, {"attempts", std::move(list)}});
    return EXIT_ALL_COMPLETED;
  }
  std::vector<std::vector<std::string>> rows{
      {"RUN", "STARTED", "ID", "SERIAL", "BEFORE", "AFTER", "OUTCOME", "REASON", "FIRMWARE", "SHA-256"}};
  for (const auto& a : attempts) {
    rows.push_back({std::to_string(a.run), isoTime(a.started), a.entry.id, a.entry.serial.value_or(""),
                    a.entry.firmwareBefore.value_or(""), a.entry.firmwareAfter.value_or(""),
                    a.phase == SensorPhase::Ended ? outcomeName(a.entry.outcome) : sensorPhaseName(a.phase),
                    a.entry.reason, a.firmwareFile, a.firmwareSha256});
  }
  printRows(rows, format);
  if (format == Format::Text) {
    print(std::to_string(attempts.size()) + " attempt" + (attempts.size() == 1 ? "" : "s") + "\n");
  }
  return EXIT_ALL_COMPLETED;
}

int runInventory(StoreThread& store, const std::optional<std::string>& notAt, Format format) {
  std::vector<InventoryEntry> sensors;
  store.call([&](RunStore& s) -> StoreThread::Result {
    sensors = s.inventory();
    return std::nullopt;
  });
  if (notAt) std::erase_if(sensors, [&](const InventoryEntry& e) { return e.version == *notAt; });
  if (format == Format::Json) {
    Json list = Json::array();
    for (const auto& e : sensors) {
      list.push_back({{"id", e.key.id}, {"serial", optionalText(e.key.serial)}, {"model", e.model},
                      {"family", familyName(e.family)}, {"connected", e.connected},
                      {"version", optionalText(e.version)}, {"lastSeen", isoTime(e.lastSeen)},
                      {"lastRun", e.lastRun ? Json(*e.lastRun) : Json()},
                      {"lastOutcome", e.lastOutcome ? Json(outcomeName(*e.lastOutcome)) : Json()},
                      {"lastUpdate", e.lastUpdate ? Json(isoTime(*e.lastUpdate)) : Json()}});
    }
    printJson({{"version", 1}, {"sensors", std::move(list)}});
    return EXIT_ALL_COMPLETED;
  }
  std::vector<std::vector<std::string>> rows{
      {"ID", "SERIAL", "MODEL", "VERSION", "LAST SEEN", "LAST RUN", "LAST OUTCOME", "LAST UPDATE"}};
  for (const auto& e : sensors) {
    rows.push_back({e.key.id, e.key.serial.value_or(""), e.model, e.version.value_or(""), isoTime(e.lastSeen),
                    e.lastRun ? std::to_string(*e.lastRun) : "", e.lastOutcome ? outcomeName(*e.lastOutcome) : "",
                    e.lastUpdate ? isoTime(*e.lastUpdate) : ""});
  }
  printRows(rows, format);
  if (format == Format::Text) print(std::to_string(sensors.size()) + " sensor" + (sensors.size() == 1 ? "" : "s") + "\n");
  return EXIT_ALL_COMPLETED;
}

int runRelease(StoreThread& store, const std::string& runText) {
  const auto number = runNumber(runText);
  if (!number) return fail("not a run number: " + runText);
  int released = 0;
  if (auto failed = store.call([&](RunStore& s) { return s.releaseRun(*number, released); })) {
    return fail(*failed);
  }
  print("Released " + std::to_string(released) + " sensor" + (released == 1 ? "" : "s") + " held by run " +
        runText + "\n");
  return EXIT_ALL_COMPLETED;
}

}  // namespace tolvane::cli
