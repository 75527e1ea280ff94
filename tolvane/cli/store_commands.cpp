/*
 * Implements the store commands. Each one runs its query on the store thread through store.call
 * and turns any error the store reports into a failure and exit status before anything is printed.
 * Output is a versioned JSON document, CSV rows, or a text table sized to the output's terminal
 * width, where chosen columns give way first. history writes JSON and CSV attempt by attempt as
 * the store reads them and gathers rows only for the table. release lets go of the sensors a run
 * holds and says how many.
 */
#include "cli/store_commands.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "cli/document_output.h"
#include "cli/exit_status.h"
#include "cli/text_table.h"
#include "retry_command.h"
#include "visible_text.h"

namespace tolvane::cli {

namespace {

using Json = nlohmann::ordered_json;

// Flushes after each write, so the text is out before the command goes on or exits.
void print(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}

// JSON goes out through writeDocument with two-space indentation; invalid UTF-8 becomes
// replacement characters instead of throwing.
void printJson(const Json& doc) { writeDocument(doc.dump(2, ' ', false, Json::error_handler_t::replace) + "\n"); }

std::string csvLine(const std::vector<std::string>& row) {
  std::string out;
  // Each field is passed through csvField and the fields are joined with commas, one row per line.
  for (std::size_t c = 0; c < row.size(); ++c) out += (c ? "," : "") + csvField(row[c]);
  return out + "\n";
}

void printCsv(const std::vector<std::vector<std::string>>& rows) {
  std::string out;
  for (const auto& row : rows) out += csvLine(row);
  print(out);
}

// A sensor under way in a run that still goes: what it is doing (a cut-off
// run's sensors were already read as abandoned by the store).
std::string shownOutcome(const SensorAttempt& a) {
  // Only a sensor past Queued but not Ended, whose outcome is still NotStarted, shows its phase
  // name; every other sensor shows its recorded outcome.
  const bool underWay = a.phase != SensorPhase::Ended && a.phase != SensorPhase::Queued;
  return underWay && a.entry.outcome == SensorOutcome::NotStarted ? sensorPhaseName(a.phase)
                                                                   : outcomeName(a.entry.outcome);
}

void printRows(const std::vector<std::vector<std::string>>& rows, Format format, std::vector<GivingColumn> giving = {}) {
  // CSV ignores the giving columns; the text table uses them together with the output's terminal
  // width.
  format == Format::Csv ? printCsv(rows) : print(textTable(rows, {terminalWidthOfOutput(), std::move(giving)}));
}

// An absent value becomes JSON null rather than an empty string.
Json optionalText(const std::optional<std::string>& text) { return text ? Json(*text) : Json(); }

// A query's failure ends the command: never an empty answer.
std::optional<std::string> readFailure(RunStore& store) {
  // An empty lastError means the query succeeded; otherwise its text is what the command fails
  // with.
  if (store.lastError().empty()) return std::nullopt;
  return store.lastError();
}

std::string outcomeCounts(const RunSummary& run) {
  std::string text;
  for (const auto& [outcome, count] : run.outcomes) {
    text += (text.empty() ? "" : ", ") + std::to_string(count) + " " + outcome;
  }
  return text.empty() ? "no sensors" : text;
}

}  // namespace

std::optional<std::int64_t> runNumber(const std::string& text) {
  // A limit of 18 digits keeps the value below the int64 maximum (about 9.2e18), so stoll cannot
  // overflow. Signs, spaces and other characters are refused here, and 0 is refused just below.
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
  // The runs are copied out inside the call. A non-empty result ends the command through fail
  // before anything is printed.
  if (auto failed = store.call([&](RunStore& s) {
        runs = s.runs(limit);
        return readFailure(s);
      })) {
    return fail(*failed);
  }
  if (format == Format::Json) {
    Json list = Json::array();
    for (const auto& run : runs) {
      Json outcomes = Json::object();
      // Outcome counts become a JSON object keyed by outcome name.
      for (const auto& [name, count] : run.outcomes) outcomes[name] = count;
      list.push_back({{"run", run.number}, {"source", run.source}, {"user", run.user}, {"host", run.host},
                      {"state", runStateName(run.state)}, {"started", isoTime(run.started)},
                      {"ended", run.ended ? Json(isoTime(*run.ended)) : Json()},
                      {"firmwareFile", run.firmwareFile}, {"firmwareSha256", run.firmwareSha256},
                      {"sensorCount", run.sensors}, {"outcomes", std::move(outcomes)},
                      // The name of version 2, kept for one version of the document.
                      {"sensors", run.sensors}});
    }
    printJson({{"version", 3}, {"runs", std::move(list)}});
    return EXIT_ALL_COMPLETED;
  }
  std::vector<std::vector<std::string>> rows{{"RUN", "STARTED", "STATE", "SOURCE", "USER", "OUTCOMES", "FIRMWARE"}};
  for (const auto& run : runs) {
    rows.push_back({std::to_string(run.number), isoTime(run.started), runStateName(run.state), run.source,
                    run.user, outcomeCounts(run), run.firmwareFile});
  }
  // On a terminal the firmware's folder, then the outcomes, give way first.
  printRows(rows, format, {{6, 16, true}, {5, 16, false}});
  // The run count line is written only for text, so CSV output holds nothing but rows.
  if (format == Format::Text) print(std::to_string(runs.size()) + " run" + (runs.size() == 1 ? "" : "s") + "\n");
  return EXIT_ALL_COMPLETED;
}

int runReport(StoreThread& store, const std::string& runText, Format format, const std::string& retryStore) {
  const auto number = runNumber(runText);
  if (!number) return fail("not a run number: " + runText);
  std::optional<StoredRun> run;
  std::string storePath;
  if (auto failed = store.call([&](RunStore& s) {
        run = s.run(*number);
        storePath = s.path();
        return readFailure(s);
      })) {
    return fail(*failed);
  }
  if (!run) return fail("there is no run " + runText + " in the store " + storePath);
  // The retry command is built from the stored report and the store it should name. It is set on
  // the report before export, so both JSON and CSV carry it.
  run->report.retryCommand = reportRetryCommand(run->report, retryStore);
  // Text and Json formats both write the JSON report; only CSV differs.
  if (format == Format::Csv) {
    print(reportCsv(run->report));
  } else {
    writeDocument(reportJson(run->report));
  }
  return EXIT_ALL_COMPLETED;
}

int runHistory(StoreThread& store, const std::string& sensor, std::size_t limit, Format format) {
  // Absent serials and versions, and an empty reason, become JSON null rather than empty strings.
  const auto attemptJson = [](const SensorAttempt& a) {
    return Json{{"run", a.run}, {"started", isoTime(a.started)}, {"source", a.source}, {"user", a.user},
                {"id", a.entry.id}, {"serial", optionalText(a.entry.serial)},
                {"firmwareFile", a.firmwareFile}, {"firmwareSha256", a.firmwareSha256},
                {"firmwareBefore", optionalText(a.entry.firmwareBefore)},
                {"firmwareAfter", optionalText(a.entry.firmwareAfter)},
                {"state", sensorPhaseName(a.phase)}, {"outcome", shownOutcome(a)},
                {"reason", a.entry.reason.empty() ? Json() : Json(a.entry.reason)},
                {"startAttempts", a.entry.startAttempts}};
  };
  const std::vector<std::string> header{"RUN",     "STARTED", "ID",     "SERIAL",   "BEFORE",
                                        "AFTER",   "OUTCOME", "REASON", "FIRMWARE", "SHA-256"};
  const auto attemptRow = [](const SensorAttempt& a) {
    // In table and CSV rows, absent values become empty cells.
    return std::vector<std::string>{std::to_string(a.run), isoTime(a.started), a.entry.id, a.entry.serial.value_or(""),
                                    a.entry.firmwareBefore.value_or(""), a.entry.firmwareAfter.value_or(""),
                                    shownOutcome(a), a.entry.reason, a.firmwareFile,
                                    a.firmwareSha256};
  };
  // JSON and CSV are written as the store reads them, one attempt at a
  // time; the table needs every row of its page for the column widths.
  std::vector<std::vector<std::string>> rows{header};
  std::size_t count = 0;
  // The head goes out with the first attempt (or at the end): a store that
  // cannot be read at all writes nothing on standard output.
  bool begun = false;
  // Writes the head only once: the JSON opening with its version and attempts array, or the CSV
  // header line. Text needs no head.
  const auto begin = [&] {
    if (begun) return;
    begun = true;
    if (format == Format::Json) {
      documentBegun();
      std::fputs("{\n  \"version\": 2,\n  \"attempts\": [", stdout);
    }
    if (format == Format::Csv) std::fputs(csvLine(header).c_str(), stdout);
  };
  const auto each = [&](const SensorAttempt& a) {
    begin();
    if (format == Format::Json) {
      // Each attempt is dumped with two-space indentation. Every inner line then gets four more
      // spaces, so the object sits inside the attempts array one level deeper.
      std::string item = visibleJson(attemptJson(a).dump(2, ' ', false, Json::error_handler_t::replace));
      for (std::size_t at = item.find('\n'); at != std::string::npos; at = item.find('\n', at + 1)) {
        item.insert(at + 1, "    ");
      }
      // A comma precedes every item after the first; count is still the number written before this
      // one.
      std::fputs((std::string(count ? "," : "") + "\n    " + item).c_str(), stdout);
    } else if (format == Format::Csv) {
      std::fputs(csvLine(attemptRow(a)).c_str(), stdout);
    } else {
      rows.push_back(attemptRow(a));
    }
    ++count;
  };
  // history calls each for every attempt as it reads. A false return means the read stopped,
  // possibly after some attempts were already written.
  if (auto failed = store.call([&](RunStore& s) -> StoreThread::Result {
        if (!s.history(sensor, limit, each)) return s.lastError();
        return std::nullopt;
      })) {
    // If part of the document was already written, a newline ends its last line before the
    // failure.
    if (begun) print("\n");
    return fail(*failed);
  }
  // With no attempts the head is written here, so an empty result is still a whole JSON document
  // or a CSV header.
  begin();
  if (format == Format::Json) {
    // With no items the array closes on the same line, giving "attempts": [].
    print(std::string(count ? "\n  " : "") + "]\n}\n");
  } else if (format == Format::Csv) {
    // print flushes the CSV rows that fputs has already written.
    print("");
  } else {
    // On a terminal the digest's tail, the firmware's folder, then the
    // reasons give way first.
    print(textTable(rows, {terminalWidthOfOutput(), {{9, 8, false}, {8, 12, true}, {7, 16, false}}}));
    // The hint appears when the count equals a non-zero limit, because older attempts may then
    // remain unshown.
    print(std::to_string(count) + " attempt" + (count == 1 ? "" : "s") +
          (limit != 0 && count == limit ? " (the newest; --limit N or --all for more)" : "") + "\n");
  }
  return EXIT_ALL_COMPLETED;
}

int runInventory(StoreThread& store, const std::optional<std::string>& notAt, Format format) {
  std::vector<InventoryEntry> sensors;
  if (auto failed = store.call([&](RunStore& s) {
        sensors = s.inventory();
        return readFailure(s);
      })) {
    return fail(*failed);
  }
  // Drops sensors whose recorded version equals notAt; a sensor with no known version never equals
  // it and stays in the list.
  if (notAt) std::erase_if(sensors, [&](const InventoryEntry& e) { return e.version == *notAt; });
  if (format == Format::Json) {
    Json list = Json::array();
    for (const auto& e : sensors) {
      list.push_back({{"id", e.key.id}, {"serial", optionalText(e.key.serial)}, {"model", e.model},
                      {"family", familyName(e.family)}, {"connected", e.connected},
                      {"firmware", optionalText(e.version)}, {"lastSeen", isoTime(e.lastSeen)},
                      {"lastRun", e.lastRun ? Json(*e.lastRun) : Json()},
                      {"lastOutcome", e.lastOutcome ? Json(outcomeName(*e.lastOutcome)) : Json()},
                      {"lastUpdate", e.lastUpdate ? Json(isoTime(*e.lastUpdate)) : Json()},
                      // The name of version 1, kept for one version of the document.
                      {"version", optionalText(e.version)}});
    }
    printJson({{"version", 2}, {"sensors", std::move(list)}});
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
  // releaseRun sets released and returns a failure text, if any, which ends the command before the
  // message is printed.
  if (auto failed = store.call([&](RunStore& s) { return s.releaseRun(*number, released); })) {
    return fail(*failed);
  }
  // The count is whatever releaseRun reported, so a run that held nothing prints "Released 0
  // sensors".
  print("Released " + std::to_string(released) + " sensor" + (released == 1 ? "" : "s") + " held by run " +
        runText + "\n");
  return EXIT_ALL_COMPLETED;
}

}  // namespace tolvane::cli
