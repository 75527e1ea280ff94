// The store thread: jobs in order, each `done` on the store thread, calls
// that wait, and nothing dropped at the end.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "store_test_support.h"
#include "store_thread.h"

namespace tolvane {
namespace {

class StoreThreadTest : public store_test::StoreFolder {};

TEST_F(StoreThreadTest, JobsRunInOrderOnOneThreadAndEndBeforeItDoes) {
  std::vector<int> order;  // touched only on the store thread, read after drain/join
  std::thread::id storeThread;
  bool doneOnStoreThread = true;
  std::int64_t number = 0;
  {
    StoreThread thread(open());
    thread.submit([&](RunStore& store) {
      storeThread = std::this_thread::get_id();
      return store.beginRun(store_test::report(2), number);
    });
    std::vector<std::thread> submitters;
    for (int t = 0; t < 4; ++t) {
      submitters.emplace_back([&, t] {
        for (int i = 0; i < 25; ++i) {
          thread.submit(
              [&, t, i](RunStore&) {
                order.push_back(t * 100 + i);
                return StoreThread::Result{};
              },
              [&](const StoreThread::Result&) {
                doneOnStoreThread = doneOnStoreThread && std::this_thread::get_id() == storeThread;
              });
        }
      });
    }
    for (auto& s : submitters) s.join();
    thread.drain();
    EXPECT_EQ(order.size(), 100u);
    // Each submitter's jobs keep their order.
    for (int t = 0; t < 4; ++t) {
      int last = -1;
      for (const int v : order) {
        if (v / 100 == t) {
          EXPECT_GT(v, last);
          last = v;
        }
      }
    }
    const auto error = thread.call([&](RunStore& store) {
      return store.release(number + 1, 0);  // no such run: an error line comes back
    });
    ASSERT_TRUE(error);
    EXPECT_NE(error->find("has no sensor"), std::string::npos) << *error;
    // Queued, not yet run when the thread is told to end.
    for (int i = 0; i < 10; ++i) {
      thread.submit([&, i](RunStore&) {
        order.push_back(1000 + i);
        return StoreThread::Result{};
      });
    }
  }
  EXPECT_TRUE(doneOnStoreThread);
  ASSERT_EQ(order.size(), 110u);
  EXPECT_EQ(order.back(), 1009);
  EXPECT_GT(number, 0);
}

}  // namespace
}  // namespace tolvane
