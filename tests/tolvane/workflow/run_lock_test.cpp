// The run lock: held while its owner lives, gone with it, and a stale file
// is no sign of life.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "store_test_support.h"
#include "workflow/run_lock.h"

namespace tolvane {
namespace {

namespace fs = std::filesystem;

class RunLockTest : public store_test::StoreFolder {};

TEST_F(RunLockTest, TokensAre128RandomBitsInHex) {
  std::set<std::string> tokens;
  for (int i = 0; i < 100; ++i) {
    const std::string token = RunLock::newToken();
    EXPECT_EQ(token.size(), 32u);
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
    tokens.insert(token);
  }
  EXPECT_EQ(tokens.size(), 100u);
}

TEST_F(RunLockTest, HeldWhileTakenAndGoneWithTheLock) {
  const std::string locks = dir + "/store.db.locks";
  const std::string token = RunLock::newToken();
  EXPECT_FALSE(RunLock::held(locks, token));
  std::string error;
  {
    auto lock = RunLock::take(locks, token, error);
    ASSERT_TRUE(lock) << error;
    EXPECT_TRUE(RunLock::held(locks, token));
    struct stat st {};
    ASSERT_EQ(::stat((locks + "/" + token + ".lock").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);  // other users' liveness checks read it
    EXPECT_FALSE(RunLock::take(locks, token, error));
  }
  EXPECT_FALSE(fs::exists(locks + "/" + token + ".lock"));
  EXPECT_FALSE(RunLock::held(locks, token));
}

TEST_F(RunLockTest, AFileLeftByADeadRunIsNotHeldAndIsRemoved) {
  const std::string token = RunLock::newToken();
  const std::string file = dir + "/" + token + ".lock";
  ::close(::open(file.c_str(), O_CREAT | O_WRONLY, 0644));
  EXPECT_FALSE(RunLock::held(dir, token));
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(RunLockTest, APipeOrALinkAtTheLockNameIsNoLockAndNeverBlocks) {
  const std::string fifo = RunLock::newToken();
  ASSERT_EQ(::mkfifo((dir + "/" + fifo + ".lock").c_str(), 0644), 0);
  EXPECT_FALSE(RunLock::held(dir, fifo));
  // A link to a locked file is not followed.
  std::string error;
  const std::string real = RunLock::newToken();
  auto lock = RunLock::take(dir, real, error);
  ASSERT_TRUE(lock) << error;
  const std::string link = RunLock::newToken();
  fs::create_symlink(dir + "/" + real + ".lock", dir + "/" + link + ".lock");
  EXPECT_TRUE(RunLock::held(dir, real));
  EXPECT_TRUE(RunLock::held(dir, link));  // cannot be opened: taken as held, never guessed free
  EXPECT_FALSE(RunLock::held(dir, "../" + real));
}

}  // namespace
}  // namespace tolvane
