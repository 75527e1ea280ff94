// tolvane-cli against the simulator: what a script sees on standard output,
// standard error and in the exit status, and what reached the sensors.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "cli_fixture.h"

namespace {

// Four sensors, one per path. g2-a takes the G2 file and completes. g3-b is a G3 sensor the file
// does not fit. off-c refuses connection. odd-d fails its serial-number register read.
const char* kMixedFleet = R"({ "sensors": [
  { "id": "g2-a", "serial": "1001", "sensorType": 305,
    "update": { "progressSequence": [50, 100], "rebootMs": 0, "newVersion": "2.5.0" } },
  { "id": "g3-b", "serial": "1002", "sensorType": 2720 },
  { "id": "off-c", "serial": "1003", "sensorType": 305, "refuseConnection": true },
  { "id": "odd-d", "sensorType": 2710, "failRegisters": { "device_serial_number": 17 } }
] })";

TEST_F(CliTest, DiscoverListsEverySensorAsTableAndJson) {
  scenario(kMixedFleet);
  const CliResult table = run({"discover"});
  ASSERT_EQ(table.status, 0) << table.err;
  EXPECT_NE(table.out.find("g2-a"), std::string::npos) << table.out;
  EXPECT_NE(table.out.find("QVR2720"), std::string::npos);
  EXPECT_NE(table.out.find("connection failed"), std::string::npos);
  // The count includes the sensor that could not be connected.
  EXPECT_NE(table.out.find("4 sensors"), std::string::npos);

  const CliResult listed = run({"discover", "--json"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  const json doc = json::parse(listed.out);  // nothing but the document on standard output
  EXPECT_EQ(doc["version"], 1);
  ASSERT_EQ(doc["sensors"].size(), 4u);
  const json& s = doc["sensors"];
  EXPECT_EQ(s[0]["model"], "QVR305");
  EXPECT_EQ(s[0]["family"], "G2");
  // 2.4.1 is the firmware version the later tests also expect before an update.
  EXPECT_EQ(s[0]["firmware"], "2.4.1");
  EXPECT_EQ(s[1]["family"], "G3");
  EXPECT_EQ(s[2]["connected"], false);
  EXPECT_TRUE(s[2]["model"].is_null());
  EXPECT_EQ(s[3]["model"], "QVR2710");
  EXPECT_EQ(s[3]["family"], "Unknown");
  // A serial that could not be read is null in JSON, not an empty string.
  EXPECT_TRUE(s[3]["serial"].is_null());
}

// A sensor's texts go to a terminal: a control character in one must neither
// break its line nor reach the terminal as a command.
TEST_F(CliTest, ControlCharactersInSensorTextsAreShownEscaped) {
  // The id carries a terminal escape sequence and a line break with text after it, and the serial
  // carries a carriage return. Shown raw, they could act on the terminal or start a forged line.
  scenario(R"({ "sensors": [ { "id": "evil\u001b[2J\nforged", "serial": "9\r9",
                               "sensorType": 305,
                               "update": { "progressSequence": [100], "rebootMs": 0 } } ] })");
  const CliResult table = run({"discover"});
  ASSERT_EQ(table.status, 0) << table.err;
  // The table shows each character as a visible escape: ESC as \x1B, newline as \n, CR as \r. The
  // id and the serial stay on one line.
  EXPECT_NE(table.out.find("evil\\x1B[2J\\nforged  9\\r9"), std::string::npos) << table.out;

  const CliResult update = run({"update", g2File, "--all"});
  EXPECT_EQ(update.status, 0) << update.err;
  // No raw ESC or CR may appear on either stream of either command.
  for (const std::string* text : {&table.out, &table.err, &update.out, &update.err}) {
    EXPECT_EQ(text->find('\x1b'), std::string::npos) << *text;
    EXPECT_EQ(text->find('\r'), std::string::npos) << *text;
  }
  EXPECT_NE(update.out.find("evil\\x1B[2J\\nforged"), std::string::npos) << update.out;
}

// Controls a terminal acts on beyond C0: bidi controls (which make a line
// read other than it is) and C1 ones, in every command that shows the
// sensor: its tables, its run's lines and summary, its history in CSV and
// JSON. JSON writes them as escapes of the same text.
TEST_F(CliTest, BidiAndC1ControlsInSensorTextsAreShownEscapedEverywhere) {
  // This is the scenario's id as raw UTF-8 bytes. JSON output is parsed back and compared with it.
  const std::string id = "rlo\xe2\x80\xae" "fdp\xc2\x9b" "x";
  scenario(R"({ "sensors": [ { "id": "rlo\u202Efdp\u009Bx", "serial": "9\u20669", "sensorType": 305,
                               "update": { "progressSequence": [50], "failAtPercent": 40, "failStatus": 100 } } ] })");
  const std::vector<std::vector<std::string>> commands{
      {"discover"}, {"update", g2File, "--all"}, {"history"}, {"history", "--csv"},
      {"history", "--json"}, {"inventory"}, {"inventory", "--csv"}, {"discover", "--json"}};
  for (const auto& command : commands) {
    const CliResult r = run(command);
    SCOPED_TRACE(command[0] + (command.size() > 1 ? " " + command.back() : ""));
    // The update fails at 40%, so only it exits 1. history and inventory run after it, so they
    // have a run and a sensor to show.
    EXPECT_TRUE(r.status == 0 || (command[0] == "update" && r.status == 1)) << r.status << r.err;
    // These are the raw bytes of the id's two controls and of the serial's control; none may
    // appear anywhere.
    for (const char* raw : {"\xe2\x80\xae", "\xc2\x9b", "\xe2\x81\xa6"}) {
      EXPECT_EQ(r.out.find(raw), std::string::npos) << r.out;
      EXPECT_EQ(r.err.find(raw), std::string::npos) << r.err;
    }
    if (command.back() == "--json") {
      const json doc = json::parse(r.out);
      const json& first = command[0] == "history" ? doc["attempts"][0] : doc["sensors"][0];
      EXPECT_EQ(first["id"], id);
    } else {
      EXPECT_NE(r.out.find("rlo\\u202Efdp\\u009Bx"), std::string::npos) << r.out;
    }
  }
}

TEST_F(CliTest, UpdateAllReportsEverySensorAndNamesTheUnconnectedOne) {
  scenario(kMixedFleet);
  const CliResult r = run({"update", g2File, "--all", "--json"});
  EXPECT_EQ(r.status, 3) << "a sensor that could not be tried is no failed flash\n" << r.err;
  const json report = json::parse(r.out);
  EXPECT_EQ(report["version"], 5);
  EXPECT_EQ(report["source"], "command line");
  EXPECT_EQ(report["state"], "ended");
  EXPECT_EQ(report["firmwareFile"], g2File);
  EXPECT_EQ(report["interrupted"], false);
  // The G3 sensor is passed by (--all takes the sensors the file fits).
  ASSERT_EQ(report["sensors"].size(), 3u) << report.dump(2);
  const json& a = report["sensors"][0];
  EXPECT_EQ(a["id"], "g2-a");
  EXPECT_EQ(a["outcome"], "completed");
  EXPECT_EQ(a["firmwareBefore"], "2.4.1");
  EXPECT_EQ(a["firmwareAfter"], "2.5.0");
  EXPECT_EQ(a["startAttempts"], 1);
  EXPECT_GE(a["durationSeconds"].get<double>(), 3.5);  // two 2-second polls
  // The report lists the sensors in an order other than the scenario's, so the ids are checked one
  // by one.
  EXPECT_EQ(report["sensors"][1]["id"], "odd-d");
  EXPECT_EQ(report["sensors"][2]["id"], "off-c");
  EXPECT_EQ(report["sensors"][2]["outcome"], "not connected");

  // The same run lands in the reports folder as JSON and CSV.
  ASSERT_EQ(reports(".json").size(), 1u);
  // One run gives exactly one JSON file and one CSV file.
  ASSERT_EQ(reports(".csv").size(), 1u);
  std::ifstream csv(reports(".csv")[0]);
  std::string header;
  std::getline(csv, header);
  // Every field of the JSON document, the run's first.
  EXPECT_EQ(header,
            "version,run,store,source,state,pid,dry_run,run_started,run_ended,firmware_file,firmware_sha256,"
            "interrupted,parallel,canary,max_failures,target_version,policy_files,policy_file_verdict,"
            "file_version,allow_older,allow_reinstall,downgrades_allowed,retry_command,id,serial,model,family,"
            "firmware_before,firmware_after,outcome,reason,start_attempts,duration_s,warning,"
            "policy_verdict");
  // The trace shows the G3 sensor was never sent an update call, not just that the report left it
  // out.
  EXPECT_EQ(traceText().find("_UpdateFirmware id=\"g3-b\""), std::string::npos);
}

// A dry run still opens the library for discovery (the trace has _Open), but starts no update and
// writes no report.
TEST_F(CliTest, DryRunStartsNothingAndSaysWhy) {
  scenario(kMixedFleet);
  const CliResult r = run({"update", g2File, "--all", "--dry-run"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("g2-a: would be updated"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("g3-b: left out (the firmware is for G2 sensors, this is a G3 sensor)"),
            std::string::npos);
  EXPECT_NE(r.out.find("off-c: left out (not connected)"), std::string::npos);
  EXPECT_NE(traceText().find("_Open"), std::string::npos);
  EXPECT_EQ(traceText().find("_UpdateFirmware"), std::string::npos);
  EXPECT_TRUE(reports(".json").empty());
}

// File errors come before any library call: the trace is never opened.
TEST_F(CliTest, FileAndUsageErrorsExitWithTwo) {
  // Every case exits 2 and leaves no trace file, which shows the library was never opened. The
  // last three cases are checked by status only.
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::string txt = writeFile("fw.bin.txt", "x");
  const std::vector<Case> cases{
      {{"update", home + "/missing.bin", "--all"},
       "tolvane-cli: Firmware file " + home + "/missing.bin doesn't exist\n"},
      {{"update", txt, "--all"}, "tolvane-cli: Unknown firmware file: " + txt + "\n"},
      {{"update", g2File}, ""},
      {{"update", g2File, "--all", "--sensor", "g2-a"}, ""},
      {{"frobnicate"}, ""},
  };
  for (const auto& c : cases) {
    const CliResult r = run(c.args);
    EXPECT_EQ(r.status, 2) << c.args[0] << " " << (c.args.size() > 1 ? c.args[1] : "");
    if (!c.message.empty()) {
      EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    EXPECT_FALSE(fs::exists(trace)) << r.err;
  }
  // A sensor named on the command line that the scenario lacks also exits 2, and no update starts.
  scenario(kMixedFleet);
  const CliResult unknown = run({"update", g2File, "--sensor", "nobody"});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_NE(unknown.err.find("no sensor with ID or serial number nobody"), std::string::npos);
  EXPECT_EQ(traceText().find("_UpdateFirmware"), std::string::npos);
}

// Paths the window refuses are refused here too, each on one line of its
// own, before discovery: each is there on disk and named .bin, and the
// window's recent-file list is left as it was.
TEST_F(CliTest, ControlCharactersAndNoRegularFileAreRefusedBeforeAnyLibraryCall) {
  scenario(kMixedFleet);
  // A folder and a FIFO, each named x.bin, can only be refused by the regular-file check.
  fs::create_directories(home + "/folder/x.bin");
  fs::create_directories(home + "/fifo");
  ASSERT_EQ(::mkfifo((home + "/fifo/x.bin").c_str(), 0600), 0);
  // The recent-file list is seeded here and then compared byte for byte after each refusal.
  const std::string recentList = home + "/.local/share/tolvane/history.txt";
  fs::create_directories(fs::path(recentList).parent_path());
  const std::string seeded = "/fw/old-a.bin\n" + g2File + "\n";
  std::ofstream(recentList, std::ios::binary) << seeded;

  const std::string control = "tolvane-cli: Firmware path refused, it holds a control character: ";
  const struct {
    const char* name;
    std::string path;
    std::string err;
  } cases[] = {
      {"line break", home + "/fw\nlf.bin", control + home + "/fw\\nlf.bin\n"},
      {"tab", home + "/fw\ttab.bin", control + home + "/fw\\ttab.bin\n"},
      {"C1 next line", home + "/fw\xc2\x85nel.bin", control + home + "/fw\\u0085nel.bin\n"},
      {"folder", home + "/folder/x.bin",
       "tolvane-cli: Firmware file " + home + "/folder/x.bin is not a regular file\n"},
      {"FIFO", home + "/fifo/x.bin",
       "tolvane-cli: Firmware file " + home + "/fifo/x.bin is not a regular file\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // symlink_status sees the FIFO without opening it. The control-character paths are created as
    // valid G2 firmware, so only the name can be the reason for refusing them.
    if (!fs::exists(fs::symlink_status(c.path))) {
      std::ofstream(c.path) << "QUARN-SIM-FIRMWARE family=G2 version=2.5.0\n";
    }
    const CliResult r = run({"update", c.path, "--all"});
    // For each case: exactly the one expected line on standard error, nothing on standard output,
    // and no trace file.
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fs::exists(trace)) << traceText();
    std::ifstream in(recentList, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), seeded);
  }
}

TEST_F(CliTest, HelpAndVersion) {
  const CliResult help = run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("update"), std::string::npos);
  EXPECT_NE(help.out.find("Exit status"), std::string::npos);
  const CliResult version = run({"--version"});
  EXPECT_EQ(version.status, 0);
  // TOLVANE_PROJECT_VERSION is pasted into the literal at compile time, so the output must match
  // the build's version exactly.
  EXPECT_EQ(version.out, "tolvane-cli " TOLVANE_PROJECT_VERSION "\n");
}

// One sentence says where the maker's library goes; -vv adds the binding's
// own line, the window's first line.
TEST_F(CliTest, MissingLibrarySaysWhereItGoesAndExitsWithTwo) {
  auto e = env();
  // cliEnvironment removes a variable given an empty value, so the child runs with no
  // LD_LIBRARY_PATH at all.
  e["LD_LIBRARY_PATH"] = "";
  const std::string advice =
      "tolvane-cli: cannot load the sensor library libquarn.so; put the maker's libquarn.so in a "
      "folder listed in /etc/ld.so.conf.d/ and run ldconfig, or add its folder to LD_LIBRARY_PATH\n";
  const CliResult quiet = runCli({"discover"}, e);
  EXPECT_EQ(quiet.status, 2);
  EXPECT_TRUE(quiet.out.empty());
  // The advice must end standard error; any loader text before it is allowed.
  ASSERT_GE(quiet.err.size(), advice.size()) << quiet.err;
  EXPECT_EQ(quiet.err.substr(quiet.err.size() - advice.size()), advice);
  // Without -vv, none of the binding's lines may appear.
  EXPECT_EQ(quiet.err.find("[pyZsdk]"), std::string::npos) << quiet.err;

  const CliResult verbose = runCli({"-vv", "discover"}, e);
  EXPECT_EQ(verbose.status, 2);
  // The loader's own reason may come first; the binding's first line is the window's.
  const auto first = verbose.err.find("[pyZsdk] ");
  ASSERT_NE(first, std::string::npos) << verbose.err;
  // This takes the text from the first "[pyZsdk] " up to its newline.
  EXPECT_EQ(verbose.err.substr(first, verbose.err.find('\n', first) - first),
            "[pyZsdk] Library load error: failed to load libquarn.so");
}

// Standard error is for trouble: a good run without -vv leaves it empty, and
// -vv shows the binding's lines there, never on standard output.
TEST_F(CliTest, BindingLinesOnlyWithVerboseAndOnlyOnStandardError) {
  // All three runs go well, so standard error must stay empty.
  scenario(kMixedFleet);
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"discover"}, {"discover", "--json"}, {"update", g2File, "--sensor", "g2-a"}}) {
    const CliResult quiet = run(args);
    EXPECT_EQ(quiet.status, 0) << quiet.err;
    EXPECT_EQ(quiet.err, "") << args[0];
    EXPECT_EQ(quiet.out.find("[pyZsdk]"), std::string::npos) << quiet.out;
  }
  std::vector<std::string> verboseArgs{"-vv", "discover", "--json"};
  const CliResult verbose = run(verboseArgs);
  EXPECT_EQ(verbose.status, 0) << verbose.err;
  EXPECT_NE(verbose.err.find("[pyZsdk] Library loaded: libquarn.so\n"), std::string::npos) << verbose.err;
  EXPECT_EQ(verbose.out.find("[pyZsdk]"), std::string::npos);
  EXPECT_TRUE(json::parse(verbose.out).is_object());  // still nothing but the document
}

// The reports follow XDG_DATA_HOME when it is an absolute path.
TEST_F(CliTest, ReportsFollowAnAbsoluteXdgDataHomeOnly) {
  scenario(kMixedFleet);
  auto e = env();
  // With an absolute XDG_DATA_HOME, the run's two files (JSON and CSV) go below it and nothing
  // goes below HOME.
  e["XDG_DATA_HOME"] = home + "/xdg";
  EXPECT_EQ(runCli({"update", g2File, "--sensor", "g2-a"}, e).status, 0);
  std::error_code ec;
  EXPECT_EQ(std::distance(fs::directory_iterator(home + "/xdg/tolvane/reports", ec), fs::directory_iterator()), 2)
      << ec.message();
  EXPECT_TRUE(reports(".json").empty());

  // A relative value is ignored, and the report goes below HOME again.
  e["XDG_DATA_HOME"] = "xdg-relative";
  EXPECT_EQ(runCli({"update", g2File, "--sensor", "g2-a"}, e).status, 0);
  EXPECT_EQ(reports(".json").size(), 1u);
}

// The window's rules decide each sensor's end; the CLI only shows them.
TEST_F(CliTest, TimeoutRuleStallBoundAndRefusedStarts) {
  // late stalls at 99% and times out. stuck stays at 10% and trips --stall-limit 3. never refuses
  // three starts. second refuses one start, then completes.
  scenario(R"({ "sensors": [
    { "id": "late", "sensorType": 305, "update": { "progressSequence": [99, 100], "stallAfter99": true } },
    { "id": "stuck", "sensorType": 305, "update": { "progressSequence": [10] } },
    { "id": "never", "sensorType": 305, "update": { "refuseStarts": 3 } },
    { "id": "second", "sensorType": 305,
      "update": { "refuseStarts": 1, "progressSequence": [100], "rebootMs": 0, "newVersion": "2.6.0" } }
  ] })");
  const CliResult r = run({"update", g2File, "--all", "--json", "--stall-limit", "3"});
  // The three failed sensors give exit status 1.
  EXPECT_EQ(r.status, 1) << r.err;
  const json report = json::parse(r.out);
  ASSERT_EQ(report["sensors"].size(), 4u);
  EXPECT_EQ(report["sensors"][0]["outcome"], "timeout");
  EXPECT_EQ(report["sensors"][1]["outcome"], "stalled");
  EXPECT_EQ(report["sensors"][2]["outcome"], "start refused");
  // Three start attempts is the most tried. The message for attempt 3/3 appears and no attempt 4
  // follows.
  EXPECT_EQ(report["sensors"][2]["startAttempts"], 3);
  EXPECT_EQ(report["sensors"][3]["outcome"], "completed");
  EXPECT_EQ(report["sensors"][3]["startAttempts"], 2);
  EXPECT_NE(r.err.find("WARNING: firmware update timeout for sensor late"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("WARNING: firmware update of sensor stuck made no progress for 3 s"),
            std::string::npos);
  EXPECT_NE(r.err.find("Start failed for sensor never, attempt 3/3"), std::string::npos);
  EXPECT_EQ(r.err.find("Start failed for sensor never, attempt 4"), std::string::npos);
  // A refused start never shows a percentage, as if the update had begun,
  // and the sensor given up on says so.
  EXPECT_EQ(r.err.find("never: 0%"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("\nnever: start refused (3 start attempts refused)\n"), std::string::npos) << r.err;
  // The sensor whose second start took prints 0%; the sensor whose starts were all refused never
  // does.
  EXPECT_NE(r.err.find("\nsecond: 0%\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("\nlate: timeout (progress status 2 (NOT_CONNECTED) after 99 %)\n"), std::string::npos)
      << r.err;
}

TEST_F(CliTest, VersionCheckShowsOldToNewAndWarnsOtherwise) {
  // new reboots for 600 ms before showing 2.5.0, same still reports 2.4.1, and mute's version
  // reads fail.
  scenario(R"({ "sensors": [
    { "id": "new", "sensorType": 305, "update": { "progressSequence": [100], "rebootMs": 600, "newVersion": "2.5.0" } },
    { "id": "same", "sensorType": 305, "update": { "progressSequence": [100], "rebootMs": 0, "newVersion": "2.4.1" } },
    { "id": "mute", "sensorType": 305, "failCalls": { "_GetDeviceVersion": 2 },
      "update": { "progressSequence": [100] } }
  ] })");
  // The 2 here is the 2 s named in mute's warning.
  const CliResult r = run({"update", g2File, "--all", "--version-check-timeout", "2"});
  EXPECT_EQ(r.status, 0) << "a version warning does not fail the run\n" << r.out << r.err;
  EXPECT_NE(r.out.find("new: completed (firmware 2.4.1 -> 2.5.0)\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("WARNING: firmware version of sensor same did not change after the update "
                       "(still 2.4.1)"),
            std::string::npos);
  EXPECT_NE(r.out.find("WARNING: firmware version of sensor mute could not be read within 2 s"),
            std::string::npos);
}

TEST_F(CliTest, InterruptFinishesTheCurrentSensorAndStartsNoOther) {
  scenario(R"({ "sensors": [
    { "id": "first", "sensorType": 305, "update": { "progressSequence": [30, 60, 100], "rebootMs": 0, "newVersion": "2.5.0" } },
    { "id": "next", "sensorType": 305, "update": { "progressSequence": [100] } }
  ] })");
  // The process runs in the background so the test can interrupt it in the middle of an update.
  CliProcess cli({"update", g2File, "--all"}, env());
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The loop polls the output file until the first sensor reaches 30%. The 20 s deadline keeps a
  // stuck run from hanging the test; the signal is sent either way.
  while (cli.outSoFar().find("first: 30%") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_EQ(kill(cli.pid(), SIGINT), 0);
  const CliResult r = cli.wait();
  // 130 is 128 plus SIGINT's number 2, the shell's form for a run ended by Ctrl-C.
  EXPECT_EQ(r.status, 130) << "an interrupted run says so in its exit status";
  EXPECT_NE(r.err.find("interrupted: no further sensor will be started"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("Update completed for sensor first"), std::string::npos) << r.out;
  // The sensor in progress still completes, but the next one never gets an update call.
  EXPECT_EQ(traceText().find("_UpdateFirmware id=\"next\""), std::string::npos);
  ASSERT_EQ(reports(".json").size(), 1u);
  std::ifstream in(reports(".json")[0]);
  const json report = json::parse(in);
  EXPECT_EQ(report["interrupted"], true);
  EXPECT_EQ(report["sensors"][0]["outcome"], "completed");
  EXPECT_EQ(report["sensors"][1]["outcome"], "not started");
}

// -q: the summary and nothing else on a run that goes well.
TEST_F(CliTest, QuietShowsOnlyTheSummary) {
  scenario(kMixedFleet);
  // The short poll interval keeps the run brief.
  const CliResult r = run({"-q", "update", g2File, "--sensor", "g2-a", "--poll-interval", "0.3"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Standard output starts with the summary line; the second line is the report path, and the
  // newline count allows nothing more.
  EXPECT_EQ(r.out.rfind("Summary: 1 completed (1 sensor)\nReport: ", 0), 0u) << r.out;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2) << r.out;
}

TEST_F(CliTest, UnwritableReportsFolderIsOneLineAndTheRunEndsNormally) {
  scenario(R"({ "sensors": [ { "id": "a", "sensorType": 305,
    "update": { "progressSequence": [100], "rebootMs": 0, "newVersion": "2.5.0" } } ] })");
  fs::create_directories(home + "/.local/share/tolvane");
  // A plain file where the reports folder belongs makes writing the reports fail.
  std::ofstream(home + "/.local/share/tolvane/reports") << "a file where the folder belongs";
  const CliResult r = run({"update", g2File, "--all"});
  // The failed report write does not change the exit status.
  EXPECT_EQ(r.status, 0) << r.err;
  // A warning is no result: standard error, with the rest on standard output.
  EXPECT_NE(r.err.find("WARNING: couldn't write the run report: "), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("WARNING: couldn't write"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Update finished"), std::string::npos);
}

}  // namespace
