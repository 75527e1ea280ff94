// bench_policy: what a site's firmware policy of 10,000 approved and 1,000
// blocked files adds to the start of a run of 2,000 sensors: reading and
// checking the policy file, the verdict on the firmware file and the
// downgrade check of every sensor in the plan. The baseline is the same
// start without a policy (hashing the firmware file, planning the fleet);
// the goal is that the policy adds under 50 ms. Reading the policy is also
// set against nlohmann-json parsing the same text and nothing more.
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench_support.h"
#include "file_digest.h"
#include "firmware_policy.h"
#include "run_plan.h"

namespace {

namespace fs = std::filesystem;
using namespace tolvane;

constexpr int kApproved = 10'000;
constexpr int kBlocked = 1'000;
constexpr int kSensors = 2'000;

std::string g_dir;
std::string g_policy;
std::string g_firmware;
std::vector<DiscoveredSensor> g_fleet;

std::string hex64(unsigned n, char salt) {
  char text[65];
  std::snprintf(text, sizeof text, "%c%063x", salt, n);
  return text;
}

void fixture() {
  g_policy = g_dir + "/policy.json";
  g_firmware = g_dir + "/fw.bin";
  std::ofstream(g_firmware) << "QUARN-SIM-FIRMWARE family=G2 version=2.5.0\n" << std::string(512 * 1024, 'x');
  const std::string firmwareSha = *fileSha256(g_firmware);
  std::string json = "{\"requireApproved\": true, \"allowDowngrade\": true, \"approved\": [\n";
  for (int i = 0; i < kApproved; ++i) {
    // The run's own file is the last one, so nothing is found early.
    const std::string sha = i == kApproved - 1 ? firmwareSha : hex64(static_cast<unsigned>(i), 'a');
    json += "  {\"sha256\": \"" + sha + "\", \"name\": \"G2 release " + std::to_string(i) +
            "\", \"version\": \"2." + std::to_string(i % 50) + ".0\"},\n";
  }
  json.replace(json.size() - 2, 2, "\n], \"blocked\": [\n");
  for (int i = 0; i < kBlocked; ++i) {
    json += "  {\"sha256\": \"" + hex64(static_cast<unsigned>(i), 'b') +
            "\", \"reason\": \"withdrawn: fault report " + std::to_string(i) + "\"},\n";
  }
  json.replace(json.size() - 2, 2, "\n]}\n");
  std::ofstream(g_policy) << json;

  for (int i = 0; i < kSensors; ++i) {
    DiscoveredSensor s;
    s.id = "sensor-" + std::to_string(i);
    s.connected = true;
    s.details.serial = std::to_string(210000 + i);
    s.details.firmware = "2." + std::to_string(i % 7) + "." + std::to_string(i % 3);
    s.details.model.family = G2;
    g_fleet.push_back(std::move(s));
  }
}

PlanChoice allOf() {
  PlanChoice choice;
  choice.all = true;
  choice.firmware = G2;
  return choice;
}

// A run's start without a policy: pin the file, plan the fleet.
void BM_Start_NoPolicy(benchmark::State& state) {
  for (auto _ : state) {
    auto sha = fileSha256(g_firmware);
    auto plan = makeRunPlan(g_fleet, allOf());
    benchmark::DoNotOptimize(sha);
    benchmark::DoNotOptimize(plan);
  }
}

// The same with the policy read, the file judged and every sensor checked.
void BM_Start_WithPolicy(benchmark::State& state) {
  for (auto _ : state) {
    auto read = loadPolicy(g_policy, "");
    auto sha = fileSha256(g_firmware);
    const FileVerdict verdict = fileVerdict(*read.policy, *sha);
    if (!verdict.allowed() || !verdict.version) state.SkipWithError("the file should be approved with a version");
    PlanChoice choice = allOf();
    choice.fileVersion = verdict.version;
    choice.downgradesAllowed = read.policy->allowDowngrade;
    auto plan = makeRunPlan(g_fleet, choice);
    benchmark::DoNotOptimize(plan);
  }
}

// Reading the policy file alone.
void BM_Read_Policy(benchmark::State& state) {
  for (auto _ : state) {
    auto read = readPolicyFile(g_policy);
    benchmark::DoNotOptimize(read);
  }
}

// The least reading it could cost: the file into memory and parsed by nlohmann-json.
void BM_Read_JsonOnly(benchmark::State& state) {
  for (auto _ : state) {
    std::ifstream in(g_policy, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    auto json = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(json);
  }
}

BENCHMARK(BM_Start_NoPolicy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Start_WithPolicy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Read_JsonOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Read_Policy)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  std::string pattern = (fs::temp_directory_path() / "bench-policy-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return 1;
  g_dir = pattern;
  bench_support::Session session(argc, argv);
  if (session.badArguments()) return 1;
  fixture();
  session.run();
  session.addsUnder("policy of 10,000 approved + 1,000 blocked: added to a 2,000-sensor run's start",
                    "BM_Start_WithPolicy", {"BM_Start_NoPolicy"}, 50e6);
  session.reportRatio("reading the policy / nlohmann-json parsing its text", "BM_Read_Policy",
                      "BM_Read_JsonOnly");
  fs::remove_all(g_dir);
  return session.exitStatus();
}
