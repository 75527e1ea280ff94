// tolvane-cli against the simulator, run as a user's shell would: a home
// folder of its own per test, a scenario, and the simulator's call trace.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cli_runner.h"

namespace fs = std::filesystem;
using nlohmann::json;

class CliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tolvane-cli-test-XXXXXX";
    home = mkdtemp(pattern);
    trace = home + "/trace.txt";
    g2File = writeFile("fw.bin", "QUARN-SIM-FIRMWARE family=G2 version=2.5.0\n");
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(home, ec);
  }

  std::string writeFile(const std::string& name, const std::string& text) {
    const std::string path = home + "/" + name;
    std::ofstream(path) << text;
    return path;
  }
  void scenario(const std::string& text) { scenarioPath = writeFile("scenario.json", text); }

  std::map<std::string, std::string> env() const {
    // XDG_DATA_HOME unset: the reports go below HOME.
    std::map<std::string, std::string> e{
        {"HOME", home}, {"XDG_DATA_HOME", ""}, {"QUARN_SIM_TRACE", trace}};
    if (!scenarioPath.empty()) e["QUARN_SIM_SCENARIO"] = scenarioPath;
    return e;
  }
  CliResult run(const std::vector<std::string>& args) { return runCli(args, env()); }

  std::string traceText() const {
    std::ifstream in(trace);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::vector<fs::path> reports(const std::string& extension) const {
    std::vector<fs::path> found;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(home + "/.local/share/tolvane/reports", ec)) {
      if (e.path().extension() == extension) found.push_back(e.path());
    }
    return found;
  }

  // The report of the only run in the reports folder.
  json onlyReport() const {
    const auto found = reports(".json");
    EXPECT_EQ(found.size(), 1u);
    if (found.empty()) return json();
    std::ifstream in(found.front());
    return json::parse(in);
  }

  // The traced calls, in the order the simulator took them.
  std::vector<std::string> traceLines() const {
    std::istringstream in(traceText());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  static bool isCall(const std::string& line, const std::string& function, const std::string& id) {
    return line.rfind(function + " id=\"" + id + "\"", 0) == 0;
  }
  // The index of the first (or last) traced call of `function` for `id`; -1 when none.
  long callIndex(const std::string& function, const std::string& id, bool last = false) const {
    const auto lines = traceLines();
    long found = -1;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (!isCall(lines[i], function, id)) continue;
      found = static_cast<long>(i);
      if (!last) break;
    }
    return found;
  }

  // Updates in progress at once, at most: each from its start call to the
  // progress query that saw its end (its last one).
  int mostUpdatesAtOnce(const std::vector<std::string>& ids) const {
    std::vector<std::pair<long, int>> events;
    for (const auto& id : ids) {
      const long start = callIndex("_UpdateFirmware", id);
      const long end = callIndex("_GetFirmwareUpdateProgress", id, true);
      if (start < 0 || end < 0) continue;
      events.push_back({start, +1});
      events.push_back({end, -1});
    }
    std::sort(events.begin(), events.end());
    int now = 0;
    int most = 0;
    for (const auto& [at, step] : events) most = std::max(most, now += step);
    return most;
  }

  std::string home;
  std::string trace;
  std::string scenarioPath;
  std::string g2File;
};
