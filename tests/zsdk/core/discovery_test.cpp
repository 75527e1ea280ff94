// Library loading, discovery and the registry, against the simulator.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core_test_support.h"

using testing::ElementsAre;
using testing::IsEmpty;
using zsdk_test::captureLines;
using zsdk_test::SimTest;

namespace {

// The load line is written once per process, so it is checked in a process
// of its own (a death test re-runs this test alone in a fresh child).
TEST(LibraryLoadDeathTest, WritesExactlyOneLoadLine) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        testing::internal::CaptureStdout();
        zsdk::initialize();
        zsdk::initialize();
        (void)zsdk::zsdk_lib();
        const std::string out = testing::internal::GetCapturedStdout();
        std::fprintf(stderr, "%s", out.c_str());
        std::exit(out == "[pyZsdk] Library loaded: libquarn.so\n" ? 0 : 1);
      },
      testing::ExitedWithCode(0), "Library loaded");
}

TEST(LibraryLoad, NameAndHandle) {
  zsdk::initialize();
  EXPECT_EQ(zsdk::library_name(), "libquarn.so");
  EXPECT_NE(zsdk::zsdk_lib(), nullptr);
}

using DiscoveryTest = SimTest;

struct OpenCase {
  const char* label;
  bool openFails;
  int count;
  int timeout;
  bool logging;
  const char* openTrace;
  const char* loggingTrace;
};

// The logging switch follows the open whatever the open gave, and the count
// and timeout reach the library as given.
TEST_F(DiscoveryTest, OpenArgumentsAndLoggingSwitch) {
  const OpenCase cases[] = {
      {"defaults", false, 0, 20000, false, "_Open count=0 timeoutMsec=20000",
       "_SetQuarnApiLoggingEnabled enabled=0"},
      {"count and timeout, logging on", false, 5, 1000, true, "_Open count=5 timeoutMsec=1000",
       "_SetQuarnApiLoggingEnabled enabled=1"},
      {"open fails, logging off", true, 0, 3000, false, "_Open count=0 timeoutMsec=3000",
       "_SetQuarnApiLoggingEnabled enabled=0"},
      {"open fails, logging on", true, 2, 3000, true, "_Open count=2 timeoutMsec=3000",
       "_SetQuarnApiLoggingEnabled enabled=1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    useScenario(c.openFails ? R"({"open": {"fail": true}, "count": 2})" : R"({"count": 2})");
    const auto before = traceSize();
    std::optional<std::vector<zsdk::SensorPtr>> result;
    const auto out = captureLines([&] { result = zsdk::discover(c.count, c.timeout, c.logging); });
    const auto calls = traceSince(before);
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[0], c.openTrace);
    EXPECT_EQ(calls[1], c.loggingTrace);
    EXPECT_EQ(calls.size(), 2u) << "discovery calls nothing else";
    ASSERT_TRUE(result.has_value());
    if (c.openFails) {
      EXPECT_THAT(zsdk_test::bindingLines(out), ElementsAre("[pyZsdk] Failed to open ZSDK"));
      EXPECT_THAT(*result, IsEmpty());
    } else {
      EXPECT_THAT(zsdk_test::bindingLines(out), IsEmpty());
      EXPECT_EQ(result->size(), 2u);
    }
  }
  zsdk::setQuarnApiLoggingEnabled(false);  // the library's own lines stay off for later tests
}

TEST_F(DiscoveryTest, FailedOpenLeavesRegistryAsItWas) {
  const auto first = discoverOk();
  ASSERT_EQ(first.size(), 4u);  // the default fleet
  useScenario(R"({"open": {"fail": true, "status": 2}})");
  const auto second = zsdk::discover();
  ASSERT_TRUE(second.has_value());
  EXPECT_THAT(*second, IsEmpty());
  EXPECT_EQ(zsdk::sensorList().handles(), first);
  EXPECT_EQ(zsdk::findSensorByIdStr("zq-2720-0003"), first[2]);
}

TEST_F(DiscoveryTest, ZeroSensorsEmptiesRegistry) {
  ASSERT_FALSE(discoverOk().empty());
  useScenario(R"({"sensors": []})");
  const auto found = zsdk::discover();
  ASSERT_TRUE(found.has_value());
  EXPECT_THAT(*found, IsEmpty());
  EXPECT_TRUE(zsdk::sensorList().empty());
  EXPECT_EQ(zsdk::findSensorByIdStr("zq-305-0001"), nullptr);
}

TEST_F(DiscoveryTest, RegistryFollowsLibraryOrder) {
  const auto found = discoverOk();
  std::vector<std::string> ids;
  for (const auto& s : found) ids.push_back(s->id());
  EXPECT_THAT(ids, ElementsAre("zq-305-0001", "zq-2700-0002", "zq-2720-0003", "zq-305-0004"));
  EXPECT_EQ(zsdk::sensorList().handles(), found);
}

TEST_F(DiscoveryTest, SecondDiscoveryGivesNewHandles) {
  const auto first = discoverOk();
  const auto second = discoverOk();
  ASSERT_EQ(first.size(), second.size());
  for (std::size_t i = 0; i < first.size(); ++i) {
    EXPECT_NE(first[i], second[i]);
    EXPECT_EQ(first[i]->id(), second[i]->id());
  }
  EXPECT_EQ(zsdk::findSensorByIdStr("zq-305-0001"), second[0]);
  // A handle that left the registry still works.
  EXPECT_EQ(first[0]->getIntParameter(zsdk::ParamNames::Width), 2048);
}

TEST_F(DiscoveryTest, LookupIsExactAndFirstWins) {
  useScenario(R"({"sensors": [{"id": "dup", "serial": "1"}, {"id": "Dup"},
                              {"id": "dup", "serial": "2"}]})");
  const auto found = discoverOk();
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(zsdk::findSensorByIdStr("dup"), found[0]);
  EXPECT_EQ(zsdk::findSensorByIdStr("Dup"), found[1]);
  EXPECT_EQ(zsdk::findSensorByIdStr("DUP"), nullptr);
  EXPECT_EQ(zsdk::findSensorByIdStr("du"), nullptr);
  EXPECT_EQ(zsdk::findSensorByIdStr(""), nullptr);
}

TEST_F(DiscoveryTest, FreshHandleDefaultsAndNoLibraryCalls) {
  const auto before = traceSize();
  const auto found = discoverOk();
  ASSERT_FALSE(found.empty());
  EXPECT_EQ(traceSince(before).size(), 2u) << "making handles calls nothing in the library";
  for (const auto& s : found) {
    SCOPED_TRACE(s->id());
    EXPECT_EQ(s->ipAddress(), "0.0.0.0");
    EXPECT_EQ(s->width(), 2048);
    EXPECT_EQ(s->height(), 1400);
    EXPECT_EQ(s->gain(), 2.0);
    EXPECT_FALSE(s->hasFirmwareUpdateProgressListener());
    EXPECT_EQ(s->firmwareProgressThread(), nullptr);
    ASSERT_TRUE(s->idBytes().has_value());
    EXPECT_EQ(*s->idBytes(), s->id());
  }
}

// A non-ASCII ID keeps its bytes on the way back into the library.
TEST_F(DiscoveryTest, IdBytesGoBackUnchanged) {
  const auto sensor = discoverOne(R"({"sensors": [{"id": "zq-\u00e4 \"q\""}]})");
  ASSERT_NE(sensor, nullptr);
  EXPECT_EQ(sensor->id(), "zq-\xC3\xA4 \"q\"");
  EXPECT_EQ(zsdk::findSensorByIdStr("zq-\xC3\xA4 \"q\""), sensor);
  const auto before = traceSize();
  captureLines([&] { (void)sensor->isConnected(); });
  // the trace shows the bytes as \xNN escapes, in either case
  auto calls = traceSince(before);
  for (auto& line : calls) {
    for (char& ch : line) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  }
  EXPECT_THAT(calls, ElementsAre(R"(_isconnected id="zq-\xc3\xa4 \x22q\x22")"));
}

// Discoveries on several threads at once, one of them also closing between
// its rounds: each open's ID array is freed by the next open or close, so
// each discovery must have copied its IDs before another one gets to the
// library. Every call gets the whole default fleet with intact IDs.
TEST_F(DiscoveryTest, ConcurrentDiscoveriesEachGetTheWholeFleet) {
  const std::vector<std::string> fleet = {"zq-305-0001", "zq-2700-0002", "zq-2720-0003",
                                          "zq-305-0004"};
  constexpr int kThreads = 4;
  constexpr int kRounds = 25;
  // per call: the ID bytes and the ID texts of the handles it returned
  std::vector<std::vector<std::string>> bytes(kThreads * kRounds);
  std::vector<std::vector<std::string>> texts(kThreads * kRounds);
  std::atomic<bool> go{false};
  const auto out = captureLines([&] {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        while (!go.load()) std::this_thread::yield();
        for (int round = 0; round < kRounds; ++round) {
          const auto found = zsdk::discover();
          const auto call = static_cast<std::size_t>(t * kRounds + round);
          if (!found) {
            bytes[call].push_back("<no value>");
            continue;
          }
          for (const auto& handle : *found) {
            bytes[call].push_back(handle->idBytes().value_or("<none>"));
            texts[call].push_back(handle->id());
          }
          if (t == 0) zsdk::close();
        }
      });
    }
    go.store(true);
    for (auto& thread : threads) thread.join();
  });
  EXPECT_THAT(out, IsEmpty());
  for (std::size_t call = 0; call < bytes.size(); ++call) {
    SCOPED_TRACE(call);
    EXPECT_EQ(bytes[call], fleet);
    EXPECT_EQ(texts[call], fleet);
  }
  const auto registry = zsdk::sensorList().handles();
  ASSERT_EQ(registry.size(), fleet.size());
  for (std::size_t i = 0; i < fleet.size(); ++i) EXPECT_EQ(registry[i]->id(), fleet[i]);
}

TEST_F(DiscoveryTest, SensorIdByIndex) {
  discoverOk();
  EXPECT_EQ(zsdk::getSensorId(0), "zq-305-0001");
  std::optional<std::string> missing = "unset";
  const auto out = captureLines([&] { missing = zsdk::getSensorId(99); });
  EXPECT_EQ(missing, std::nullopt);
  EXPECT_THAT(out, ElementsAre("[pyZsdk] Failed to get sensor ID"));
}

TEST_F(DiscoveryTest, CloseReachesLibrary) {
  discoverOk();
  const auto before = traceSize();
  const auto out = captureLines([] { zsdk::close(); });
  EXPECT_THAT(out, IsEmpty());
  EXPECT_THAT(traceSince(before), ElementsAre("_Close"));
}

// Valid UTF-8 stays but for the backslash, which becomes \\; every byte
// outside valid UTF-8 becomes \xNN.
TEST(DecodeIdText, Table) {
  const struct {
    std::string bytes;
    std::string text;
  } cases[] = {
      {"", ""},
      {"zq-305-0001", "zq-305-0001"},
      {"g2-\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80", "g2-\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"\xFF", "\\xFF"},
      {"a\x80z", "a\\x80z"},
      {"end\xC3", "end\\xC3"},                      // truncated sequence
      {"\xC0\xAF", "\\xC0\\xAF"},                   // overlong
      {"\xE0\x80\xAF", "\\xE0\\x80\\xAF"},          // overlong, 3 bytes
      {"\xED\xA0\x80", "\\xED\\xA0\\x80"},          // surrogate
      {"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"}, // above U+10FFFF
      {"\xC3\xA4\xC3", "\xC3\xA4\\xC3"},            // valid, then a lone lead byte
      {"\\", "\\\\"},
      {"zq\\xFF", "zq\\\\xFF"},                     // looks like an escape
      {"a\\\xFF\\", "a\\\\\\xFF\\\\"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(zsdk::decodeIdText(c.bytes), c.text) << "bytes: " << testing::PrintToString(c.bytes);
  }
}

// Two different IDs never share a text: every string of up to four bytes
// over escape-like characters and bytes inside and outside valid UTF-8.
TEST(DecodeIdText, OneToOne) {
  const std::string alphabet = "\\xFz\xFF\xC3\xA4";
  std::vector<std::string> ids = {""};
  for (std::size_t from = 0; from < ids.size() && ids[from].size() < 4; ++from) {
    for (const char c : alphabet) ids.push_back(ids[from] + c);
  }
  std::map<std::string, std::string> idOfText;
  for (const auto& id : ids) {
    const auto [at, added] = idOfText.emplace(zsdk::decodeIdText(id), id);
    EXPECT_TRUE(added) << testing::PrintToString(id) << " and " << testing::PrintToString(at->second)
                       << " both give " << at->first;
  }
  EXPECT_EQ(idOfText.size(), 2801u);  // 1 + 7 + 7^2 + 7^3 + 7^4
}

}  // namespace
