// Two writers of one file name at once: each write lands whole, never mixed
// with the other's, and neither fails for the other's temporary file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "atomic_file.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;

TEST(AtomicFileTest, WritersRacingOnOneNameNeverMixTheirData) {
  std::string pattern = (fs::temp_directory_path() / "tolvane-atomic-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const std::string path = pattern + "/update-2026-12-17T09-12-00Z.json";
  // Large enough that a write takes several calls' time.
  const std::string contents[2] = {std::string(256 * 1024, 'a'), std::string(200 * 1024, 'b')};
  std::atomic<int> failures{0};
  std::atomic<bool> writing{true};
  std::vector<std::string> seen;  // the reader's alone
  std::thread reader([&] {
    while (writing.load()) {
      std::ifstream in(path, std::ios::binary);
      if (!in) continue;
      seen.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  });
  std::vector<std::thread> writers;
  for (int w = 0; w < 2; ++w) {
    writers.emplace_back([&, w] {
      for (int i = 0; i < 60; ++i) {
        if (writeFileAtomically(path, contents[w])) ++failures;
      }
    });
  }
  for (auto& t : writers) t.join();
  writing = false;
  reader.join();

  EXPECT_EQ(failures.load(), 0);
  EXPECT_FALSE(seen.empty());
  for (const auto& content : seen) {
    EXPECT_TRUE(content == contents[0] || content == contents[1])
        << "a file of " << content.size() << " bytes mixing both writers";
  }
  std::string last;
  {
    std::ifstream in(path, std::ios::binary);
    last.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  EXPECT_TRUE(last == contents[0] || last == contents[1]);
  // No temporary file is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(pattern), fs::directory_iterator()), 1);
  fs::remove_all(pattern);
}

}  // namespace
}  // namespace tolvane
