/*
 * Checks that cancelling a parent reaches its child and that child's callbacks exactly once, that
 * cancelling a child leaves its parent running, and that a timeout's deadline ends WaitFor with
 * DeadlineExceeded.
 */
#include "pkg/runctx/runctx.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace qox::runctx::runctx_test {
namespace {

TEST(Context, CancelReachesChildrenAndCallbacks) {
  auto [parent, cancelParent] = WithCancel(Background());
  auto [child, cancelChild] = WithCancel(parent);
  std::atomic<int> calls = 0;
  child.OnCancel([&] { ++calls; });
  EXPECT_FALSE(child.Done());
  // The parent is cancelled from another thread after a short sleep, so Wait is likely blocked
  // already and must be woken by the cascade.
  std::thread t([&, cancelParent = cancelParent] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    cancelParent();
  });
  child.Wait();
  t.join();
  EXPECT_TRUE(Is(child.Error(), Canceled));
  EXPECT_EQ(calls, 1);
  cancelChild();  // a second cancel changes nothing
  EXPECT_EQ(calls, 1);
  // A callback added after cancellation runs at once.
  child.OnCancel([&] { ++calls; });
  EXPECT_EQ(calls, 2);
}

TEST(Context, ChildCancelLeavesParentRunning) {
  auto [parent, cancelParent] = WithCancel(Background());
  auto [child, cancelChild] = WithCancel(parent);
  cancelChild();
  EXPECT_TRUE(child.Done());
  EXPECT_FALSE(parent.Done());
  cancelParent();
}

TEST(Context, DeadlinePasses) {
  auto [ctx, cancel] = WithTimeout(Background(), std::chrono::milliseconds(10));
  // The 10 ms deadline ends the wait well before 5 s, and WaitFor returns Done(), which is true.
  EXPECT_TRUE(ctx.WaitFor(std::chrono::seconds(5)));
  EXPECT_TRUE(Is(ctx.Error(), DeadlineExceeded));
  cancel();
}

}  // namespace
}  // namespace qox::runctx::runctx_test
