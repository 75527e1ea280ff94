/*
 * Runs the discover command. discoverFleet finds and reads the sensors, and their sightings go to
 * the store's inventory when a store thread is given. The fleet is then printed either as an
 * aligned text table with a count line, or as one JSON document with version 1. When discovery
 * fails, the status that discoverFleet set is returned before anything is recorded or printed.
 */
#include "cli/discover_command.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <string>
#include <vector>

#include "cli/document_output.h"
#include "cli/exit_status.h"
#include "cli/fleet.h"
#include "cli/store_session.h"
#include "cli/text_table.h"
#include "visible_text.h"

namespace tolvane::cli {

namespace {

void printTable(const std::vector<DiscoveredSensor>& fleet) {
  const std::vector<std::string> header{"ID", "SERIAL", "MODEL", "FAMILY", "FIRMWARE", "CONNECTION"};
  // The header is the table's first row, so textTable sizes the columns over it and over the
  // sensor rows alike.
  std::vector<std::vector<std::string>> rows{header};
  for (const auto& s : fleet) {
    rows.push_back({s.id, serialText(s), s.details.model.text, familyName(s.details.model.family),
                    firmwareText(s), s.connected ? "connected" : "connection failed"});
  }
  std::fputs(textTable(rows).c_str(), stdout);
  std::printf("%zu sensor%s\n", fleet.size(), fleet.size() == 1 ? "" : "s");
}

void printJson(const std::vector<DiscoveredSensor>& fleet) {
  nlohmann::ordered_json sensors = nlohmann::ordered_json::array();
  for (const auto& s : fleet) {
    sensors.push_back({
        {"id", s.id},
        // The run report's forms: null for a value that cannot be read.
        {"serial", s.details.serial.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(s.details.serial)},
        {"model", s.details.model.translatable ? nlohmann::ordered_json()
                                               : nlohmann::ordered_json(s.details.model.text)},
        {"family", familyName(s.details.model.family)},
        {"firmware", s.details.firmware ? nlohmann::ordered_json(*s.details.firmware) : nullptr},
        {"connected", s.connected},
    });
  }
  const nlohmann::ordered_json doc{{"version", 1}, {"sensors", std::move(sensors)}};
  // With the replace handler, dump substitutes invalid UTF-8 in sensor texts instead of throwing.
  // writeDocument then sends the text to the kept document output.
  writeDocument(doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n");
}

}  // namespace

int runDiscover(bool json, StoreThread* store) {
  int status = EXIT_ALL_COMPLETED;
  const auto fleet = discoverFleet(status);
  if (!fleet) return status;
  if (store != nullptr) recordSightings(*store, *fleet);
  if (json) {
    printJson(*fleet);
  } else {
    printTable(*fleet);
  }
  std::fflush(stdout);
  // Success is returned even when some sensors could not be connected; they appear as "connection
  // failed", or as connected false in JSON.
  return EXIT_ALL_COMPLETED;
}

}  // namespace tolvane::cli
