#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "pkg/runctx/runctx.h"

namespace qox::runctx {
namespace {

TEST(RunCtx, CancelReachesCallbacksAndChildren) {
  auto [parent, cancelParent] = WithCancel(Background());
  auto [child, cancelChild] = WithCancel(parent);
  std::atomic<int> calls = 0;
  auto reg = child.OnCancel([&] { ++calls; });
  auto dropped = child.OnCancel([&] { calls += 100; });
  dropped.Reset();

  EXPECT_FALSE(child.Done());
  EXPECT_FALSE(child.Error());
  std::thread t([cancel = cancelParent] { cancel(); });
  EXPECT_TRUE(child.WaitFor(std::chrono::seconds(30)));
  t.join();
  EXPECT_TRUE(parent.Done());
  EXPECT_TRUE(child.Done());
  EXPECT_TRUE(Is(child.Error(), Canceled()));
  EXPECT_EQ(calls.load(), 1);
  cancelParent();  // twice is harmless
  EXPECT_EQ(calls.load(), 1);

  // Registering on a cancelled context runs the callback at once.
  int late = 0;
  auto r2 = child.OnCancel([&] { ++late; });
  EXPECT_EQ(late, 1);
}

TEST(RunCtx, ChildCancelLeavesParentAndBackgroundNeverEnds) {
  auto [parent, cancelParent] = WithCancel(Background());
  auto [child, cancelChild] = WithCancel(parent);
  cancelChild();
  EXPECT_TRUE(child.Done());
  EXPECT_FALSE(parent.Done());
  EXPECT_FALSE(Background().Done());
  EXPECT_FALSE(Background().WaitFor(std::chrono::milliseconds(1)));
}

}  // namespace
}  // namespace qox::runctx
