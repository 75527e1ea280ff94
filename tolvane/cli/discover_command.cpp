#include "cli/discover_command.h"

#include <nlohmann/json.hpp>
#include <zsdk/log.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "cli/exit_status.h"
#include "cli/fleet.h"
#include "cli/store_session.h"

namespace tolvane::cli {

namespace {

void printTable(const std::vector<DiscoveredSensor>& fleet) {
  const std::vector<std::string> header{"ID", "SERIAL", "MODEL", "FAMILY", "FIRMWARE", "CONNECTION"};
  std::vector<std::vector<std::string>> rows{header};
  for (const auto& s : fleet) {
    // What a sensor says is shown escaped: a control character in it could
    // break the table or drive the terminal.
    rows.push_back({zsdk::escapeControlCharacters(s.id),
                    zsdk::escapeControlCharacters(serialText(s)), s.details.model.text,
                    familyName(s.details.model.family),
                    zsdk::escapeControlCharacters(firmwareText(s)),
                    s.connected ? "connected" : "connection failed"});
  }
  std::vector<std::size_t> widths(header.size(), 0);
  for (const auto& row : rows) {
    for (std::size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], row[c].size());
  }
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t c = 0; c < row.size(); ++c) {
      line += row[c];
      if (c + 1 < row.size()) line += std::string(widths[c] - row[c].size() + 2, ' ');
    }
    std::printf("%s\n", line.c_str());
  }
  std::printf("%zu sensor%s\n", fleet.size(), fleet.size() == 1 ? "" : "s");
}

void printJson(const std::vector<DiscoveredSensor>& fleet) {
  nlohmann::ordered_json sensors = nlohmann::ordered_json::array();
  for (const auto& s : fleet) {
    sensors.push_back({
        {"id", s.id},
        // The run report's forms: null for a value that cannot be read.
        {"serial", s.details.serial.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(s.details.serial)},
        {"model", s.details.model.text},
        {"family", familyName(s.details.model.family)},
        {"firmware", s.details.firmware ? nlohmann::ordered_json(*s.details.firmware) : nullptr},
        {"connected", s.connected},
    });
  }
  const nlohmann::ordered_json doc{{"version", 1}, {"sensors", std::move(sensors)}};
  std::printf("%s\n",
              doc.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace).c_str());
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
  return EXIT_ALL_COMPLETED;
}

}  // namespace tolvane::cli
