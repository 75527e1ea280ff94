// The run locks: a byte of the database file far from SQLite's own, held
// while its run lives, free once it ended.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "store_test_support.h"
#include "run_lock.h"

namespace tolvane {
namespace {

class RunLocksTest : public store_test::StoreFolder {
 protected:
  void SetUp() override {
    StoreFolder::SetUp();
    std::ofstream(path) << "";
  }
};

TEST_F(RunLocksTest, ARunsByteLiesFarBeyondSqlitesLockBytes) {
  // SQLite locks the bytes from 2^30 (its pending byte) to 2^30 + 512.
  EXPECT_GE(RunLocks::offset(1), off_t{1} << 40);
  EXPECT_EQ(RunLocks::offset(12) - RunLocks::offset(2), 10);
}

TEST_F(RunLocksTest, HeldByThisProcessOrAnotherUntilDropped) {
  std::string error;
  auto locks = RunLocks::forFile(path, error);
  ASSERT_TRUE(locks) << error;
  EXPECT_EQ(RunLocks::forFile(path, error), locks);  // one descriptor per file
  EXPECT_FALSE(locks->held(3));
  ASSERT_EQ(locks->take(3), std::nullopt);
  EXPECT_TRUE(locks->held(3));
  EXPECT_FALSE(locks->held(4));
  EXPECT_TRUE(locks->take(3));  // a number is locked once

  // Another process sees it through a descriptor of its own.
  const auto seenByAChild = [&](std::int64_t run) {
    const pid_t child = ::fork();
    if (child == 0) {
      const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      struct flock byte {};
      byte.l_type = F_WRLCK;
      byte.l_whence = SEEK_SET;
      byte.l_start = RunLocks::offset(run);
      byte.l_len = 1;
      _exit(fd >= 0 && ::fcntl(fd, F_OFD_GETLK, &byte) == 0 && byte.l_type != F_UNLCK ? 1 : 0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 1;
  };
  EXPECT_TRUE(seenByAChild(3));
  locks->drop(3);
  EXPECT_FALSE(locks->held(3));
  EXPECT_FALSE(seenByAChild(3));
}

TEST_F(RunLocksTest, AnEarlierTolvanesLockFileIsHeldOnlyWhileLocked) {
  const std::string token(32, 'a');
  const std::string file = dir + "/" + token + ".lock";
  EXPECT_FALSE(RunLocks::legacyHeld(dir, token));
  const int fd = ::open(file.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  EXPECT_FALSE(RunLocks::legacyHeld(dir, token));
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  EXPECT_TRUE(RunLocks::legacyHeld(dir, token));
  EXPECT_FALSE(RunLocks::legacyHeld(dir, "../" + token));
  ::close(fd);
  // A FIFO at the name is no lock and never blocks.
  const std::string fifo(32, 'b');
  ASSERT_EQ(::mkfifo((dir + "/" + fifo + ".lock").c_str(), 0644), 0);
  EXPECT_FALSE(RunLocks::legacyHeld(dir, fifo));
}

}  // namespace
}  // namespace tolvane
