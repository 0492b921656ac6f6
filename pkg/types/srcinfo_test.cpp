#include "pkg/types/srcinfo.h"

#include <gtest/gtest.h>

#include <thread>

namespace qox::types {
namespace {

TEST(SrcInfo, PositionsReadLikeOptionalIntegers) {
  Pos p;
  EXPECT_FALSE(p);
  EXPECT_EQ(p, std::nullopt);
  p = 7;
  EXPECT_EQ(p, 7);
  EXPECT_EQ(*p, 7);
  std::optional<int64_t> o = p;
  EXPECT_EQ(o, 7);
  p = std::optional<int64_t>(int64_t{1} << 40);  // beyond what a file can have: held at the largest
  EXPECT_EQ(*p, INT32_MAX);
  p = INT64_MIN;
  EXPECT_TRUE(p);  // a value, never taken for "none"
  p.reset();
  EXPECT_FALSE(o = p);
}

TEST(SrcInfo, TextsAreSharedAndSafeAcrossThreads) {
  Text none;
  EXPECT_FALSE(none);
  EXPECT_EQ(none, std::nullopt);
  EXPECT_FALSE(none == "");
  Text t = std::string("# a comment");
  EXPECT_EQ(t, "# a comment");
  EXPECT_EQ(t->size(), 11u);
  EXPECT_EQ(t, Text("# a comment"));
  EXPECT_NE(t, Text("# another"));
  std::optional<std::string> o = t;
  EXPECT_EQ(o, "# a comment");

  // Many threads interning the same and different texts see consistent values.
  std::vector<std::thread> threads;
  std::vector<std::vector<Text>> seen(8);
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([i, &seen] {
      for (int j = 0; j < 5000; ++j) seen[i].push_back(Text("path/" + std::to_string(j % (1000 + i))));
    });
  for (auto& th : threads) th.join();
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 5000; ++j) ASSERT_EQ(*seen[i][j], "path/" + std::to_string(j % (1000 + i)));
  EXPECT_EQ(seen[0][1], seen[7][1]);
}

TEST(SrcInfo, OptionalMembersCopyDeeply) {
  Opt<std::string> a = SrcInfoPtr(std::string("x"));
  a->Line = 3;
  Opt<std::string> b = a;
  *b->Val = "y";
  EXPECT_EQ(*a->Val, "x");
  EXPECT_EQ(b->Line, 3);
  b = std::nullopt;
  EXPECT_FALSE(b);
  EXPECT_TRUE(b == std::nullopt);
  b.emplace().Val.Emplace() = "z";
  EXPECT_EQ(*b->Val, "z");
  EXPECT_TRUE(SrcInfoNull<std::string>());
  EXPECT_FALSE(SrcInfoNull<std::string>()->Val);
}

}  // namespace
}  // namespace qox::types
