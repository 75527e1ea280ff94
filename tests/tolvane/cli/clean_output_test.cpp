// What a script parses: with --json, standard output is the one JSON
// document even when the sensor library prints there itself, and unknown
// values have one form, null.
#include <sys/stat.h>

#include "cli_fixture.h"

namespace {

class CleanOutputTest : public CliTest {};

// quarnlog.conf beside the program makes the simulator print its "[quarn]"
// lines on standard output, as the maker's library does with its logging on.
TEST_F(CleanOutputTest, JsonIsTheOnlyThingOnStandardOutputWhateverTheLibraryPrints) {
  fs::create_directories(home + "/bin");
  const std::string program = home + "/bin/tolvane-cli";
  fs::copy_file(TOLVANE_CLI, program);
  writeFile("bin/quarnlog.conf", "stdout=1\n");
  scenario(R"({ "sensors": [ { "id": "a", "sensorType": 305,
    "update": { "progressSequence": [100], "rebootMs": 0, "newVersion": "2.5.0" } } ] })");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"discover", "--json"},
        {"update", g2File, "--all", "--dry-run", "--json"},
        {"update", g2File, "--all", "--json", "--poll-interval", "0.3", "--version-check-timeout", "3"}}) {
    const CliResult r = runCli(args, env(), program);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("[quarn]"), std::string::npos) << r.out;
    EXPECT_TRUE(json::accept(r.out)) << r.out;
    EXPECT_NE(r.err.find("[quarn] _Open"), std::string::npos) << args[0] << ": " << r.err;
  }
  // Without --json the library's lines stay where they were.
  const CliResult table = runCli({"discover"}, env(), program);
  EXPECT_NE(table.out.find("[quarn] _Open"), std::string::npos) << table.out;
}

TEST_F(CleanOutputTest, DiscoverWritesNullForWhatCouldNotBeRead) {
  scenario(R"({ "sensors": [ { "id": "off", "sensorType": 305, "refuseConnection": true },
                             { "id": "unset", "sensorType": -1, "serial": "" } ] })");
  const CliResult r = run({"discover", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const json sensors = json::parse(r.out)["sensors"];
  ASSERT_EQ(sensors.size(), 2u);
  for (const auto& s : sensors) {
    for (const char* field : {"serial", "model", "firmware"}) {
      if (s["id"] == "unset" && std::string(field) == "firmware") continue;  // it answers with its version
      EXPECT_TRUE(s[field].is_null()) << s.dump();
    }
  }
  EXPECT_EQ(sensors[1]["family"], "Unknown");
}

}  // namespace
