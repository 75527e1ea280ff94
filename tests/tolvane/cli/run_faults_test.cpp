// What a script must be able to rely on when a run cannot go as planned:
// sensors that share an ID, a network the library cannot open, a report
// that cannot be written, and a JSON document in every case.
#include "cli_fixture.h"

namespace {

// Runs the command-line program against simulated sensor scenarios and checks what a script sees
// when a run cannot go as planned: exit status, stderr lines, the JSON printed on stdout, and the
// simulator's call trace. Each test first sets a scenario, then calls run, which returns status,
// out and err. traceText shows which library calls the program made, so the absence of
// "_UpdateFirmware" proves that no sensor was flashed. The tests expect 0 for success or a dry
// run, 2 for setup errors found before any sensor starts, and 3 when selected sensors could not be
// tried.
class RunFaultsTest : public CliTest {};

TEST_F(RunFaultsTest, SensorsThatShareAnIdAreNamedAndLeftOut) {
  scenario(R"({ "sensors": [
    { "id": "twin", "serial": "A", "sensorType": 305, "update": { "progressSequence": [100], "rebootMs": 0 } },
    { "id": "twin", "serial": "B", "sensorType": 305, "update": { "progressSequence": [100], "rebootMs": 0 } },
    { "id": "solo", "serial": "C", "sensorType": 305,
      "update": { "progressSequence": [100], "rebootMs": 0, "newVersion": "2.5.0" } }
  ] })");
  const std::string line = "WARNING: more than one sensor has the ID twin; they are left out of every update run";
  const CliResult listed = run({"discover"});
  EXPECT_EQ(listed.status, 0);
  EXPECT_NE(listed.err.find(line), std::string::npos) << listed.err;

  // The run exits 3 even though solo completes, because the two twins could not be tried; the
  // report lists solo first and both twins after it.
  const CliResult r = run({"update", g2File, "--all", "--poll-interval", "0.3", "--json"});
  EXPECT_EQ(r.status, 3) << "sensors that share an ID could not be tried\n" << r.err;
  EXPECT_NE(r.err.find(line), std::string::npos) << r.err;
  const json report = json::parse(r.out);
  ASSERT_EQ(report["sensors"].size(), 3u);
  EXPECT_EQ(report["sensors"][0]["id"], "solo");
  EXPECT_EQ(report["sensors"][0]["outcome"], "completed");
  for (int i : {1, 2}) {
    EXPECT_EQ(report["sensors"][i]["id"], "twin");
    EXPECT_EQ(report["sensors"][i]["outcome"], "ID not unique");
    EXPECT_EQ(report["sensors"][i]["reason"], "ID not unique");
  }
  // Neither twin reaches the library's update call, so they are dropped before any flashing
  // begins.
  EXPECT_EQ(traceText().find("_UpdateFirmware id=\"twin\""), std::string::npos);
}

TEST_F(RunFaultsTest, NetworkTheLibraryCannotOpenIsASetupError) {
  scenario(R"({ "open": { "fail": true }, "sensors": [ { "id": "a", "sensorType": 305 } ] })");
  // Listing, listing as JSON, and updating must all end with status 2 and the same stderr line
  // when the network cannot be opened.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"discover"}, {"discover", "--json"}, {"update", g2File, "--all"}}) {
    const CliResult r = run(args);
    EXPECT_EQ(r.status, 2) << args[0];
    EXPECT_NE(r.err.find("tolvane-cli: the sensor library could not open the network (status 100)"),
              std::string::npos)
        << r.err;
    // After the failure no partial "0 sensors" listing may appear on stdout.
    EXPECT_EQ(r.out.find("0 sensors"), std::string::npos) << r.out;
  }
}

TEST_F(RunFaultsTest, UnwritableReportFileIsFoundBeforeAnySensorStarts) {
  scenario(R"({ "sensors": [ { "id": "a", "sensorType": 305 } ] })");
  std::filesystem::create_directories(home + "/ro");
  // A regular file where a folder is needed makes the report path unwritable without depending on
  // permissions, which may not hold for every user running the tests.
  std::ofstream(home + "/ro/taken") << "a file where a folder belongs";
  const CliResult blocked = run({"update", g2File, "--all", "--report", home + "/ro/taken/x.json"});
  EXPECT_EQ(blocked.status, 2) << blocked.err;
  EXPECT_NE(blocked.err.find("tolvane-cli: cannot write the report " + home + "/ro/taken/x.json"),
            std::string::npos)
      << blocked.err;
  // The report path is checked before any sensor starts, so nothing is flashed.
  EXPECT_EQ(traceText().find("_UpdateFirmware"), std::string::npos);
}

TEST_F(RunFaultsTest, JsonIsOneDocumentForADryRunAndForARunThatNoSensorFits) {
  scenario(R"({ "sensors": [
    { "id": "g2", "serial": "1", "sensorType": 305 },
    { "id": "g3", "serial": "2", "sensorType": 2720 },
    { "id": "off", "serial": "3", "sensorType": 305, "refuseConnection": true }
  ] })");
  // The three sensors yield three different reasons: one fits, one is of another family, and one
  // refuses the connection.
  const CliResult dry = run({"update", g2File, "--all", "--dry-run", "--json"});
  EXPECT_EQ(dry.status, 0) << dry.err;
  const json plan = json::parse(dry.out);
  EXPECT_EQ(plan["dryRun"], true);
  std::map<std::string, std::string> reasons;
  for (const auto& s : plan["sensors"]) reasons[s["id"]] = s["reason"];
  EXPECT_EQ(reasons["g2"], "would be updated");
  EXPECT_EQ(reasons["g3"], "the firmware is for G2 sensors, this is a G3 sensor");
  EXPECT_EQ(reasons["off"], "not connected");
  EXPECT_EQ(traceText().find("_UpdateFirmware"), std::string::npos);

  // A G3 file against a G2-only fleet selects nothing, yet under --json stdout is still one
  // parseable document, with dryRun false and an empty sensors list; the notice goes to stderr and
  // the status is 3.
  const std::string g3File = writeFile("fw.frm", "QUARN-SIM-FIRMWARE family=G3 version=3.0.0\n");
  scenario(R"({ "sensors": [ { "id": "g2", "sensorType": 305 } ] })");
  const CliResult none = run({"update", g3File, "--all", "--json"});
  EXPECT_EQ(none.status, 3);
  const json empty = json::parse(none.out);
  EXPECT_EQ(empty["dryRun"], false);
  EXPECT_TRUE(empty["sensors"].empty()) << empty.dump(2);
  EXPECT_NE(none.err.find("No sensors selected for update"), std::string::npos);
}

// The sensors a file does not fit are named, with their family, when the
// run can update none of them; the one that did not connect is not tried.
TEST_F(RunFaultsTest, AFileThatFitsNoConnectedSensorSaysWhy) {
  scenario(R"({ "sensors": [
    { "id": "a", "sensorType": 305 }, { "id": "b", "sensorType": 305 }, { "id": "c", "sensorType": 305 },
    { "id": "off", "sensorType": 305, "refuseConnection": true }
  ] })");
  const std::string g3File = writeFile("fw.frm", "QUARN-SIM-FIRMWARE family=G3 version=3.0.0\n");
  // Both modes must print the same summary line; only the verb ("would" or "could") and the status
  // (0 or 3) differ. The count is 3 because "off" is not connected.
  for (const bool dryRun : {false, true}) {
    std::vector<std::string> args{"update", g3File, "--all"};
    if (dryRun) args.push_back("--dry-run");
    const CliResult r = run(args);
    EXPECT_EQ(r.status, dryRun ? 0 : 3) << r.err;
    EXPECT_NE(r.out.find(std::string(dryRun ? "Nothing would" : "Nothing could") +
                         " be updated: the file is for G3; the 3 connected sensors are G2\n"),
              std::string::npos)
        << r.out;
  }
}

TEST_F(RunFaultsTest, DiscoverAndTheReportShowUnknownValuesAlike) {
  // The serial register read and the version call both fail, so discover and update must each show
  // the unknown values in the same way.
  scenario(R"({ "sensors": [ { "id": "odd", "sensorType": 305,
    "failRegisters": { "device_serial_number": 17 }, "failCalls": { "_GetDeviceVersion": 2 },
    "update": { "progressSequence": [100], "rebootMs": 0 } } ] })");
  const json listed = json::parse(run({"discover", "--json"}).out)["sensors"][0];
  const CliResult r = run({"update", g2File, "--all", "--poll-interval", "0.3",
                           "--version-check-timeout", "1", "--json"});
  const json entry = json::parse(r.out)["sensors"][0];
  // The four identity fields must match between the two commands, including the nulls.
  for (const char* field : {"id", "serial", "model", "family"}) EXPECT_EQ(listed[field], entry[field]) << field;
  EXPECT_TRUE(listed["serial"].is_null());
  EXPECT_TRUE(listed["firmware"].is_null());
  EXPECT_TRUE(entry["firmwareBefore"].is_null());
}

}  // namespace
