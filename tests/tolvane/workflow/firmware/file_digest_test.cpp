// A pinned firmware file: its digest, and the stamp that says when it must be
// read again.
#include "file_digest.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace {

TEST(FileDigestTest, DigestAndStampFollowTheContentOnly) {
  char pattern[] = "/tmp/file-digest-test-XXXXXX";
  const std::string dir = mkdtemp(pattern);
  const std::string path = dir + "/fw.bin";
  std::ofstream(path) << "abc";
  // The SHA-256 of "abc".
  EXPECT_EQ(tolvane::fileSha256(path), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  const auto stamp = tolvane::fileStamp(path);
  ASSERT_TRUE(stamp);
  EXPECT_EQ(tolvane::fileStamp(path), stamp) << "nothing happened to it";

  std::ofstream(path) << "abd";  // same size
  EXPECT_NE(tolvane::fileStamp(path), stamp);
  EXPECT_NE(tolvane::fileSha256(path), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  EXPECT_FALSE(tolvane::fileSha256(dir)) << "a folder is no firmware file";
  ASSERT_EQ(mkfifo((dir + "/pipe.bin").c_str(), 0600), 0);
  EXPECT_FALSE(tolvane::fileSha256(dir + "/pipe.bin")) << "and a FIFO does not block";
  std::filesystem::remove_all(dir);
  EXPECT_FALSE(tolvane::fileStamp(path));
}

}  // namespace
