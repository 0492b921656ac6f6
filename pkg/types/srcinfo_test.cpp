#include "pkg/types/srcinfo.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>

namespace qox::types::srcinfo_test {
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

std::string Key(int i) { return "key-" + std::to_string(i); }

// Large enough that a lookup that scans the entries would take minutes.
TEST(Map, LargeMapsKeepOrderAndFindEveryKey) {
  constexpr int kN = 50000;
  auto nth = [](int i) { return (i * 7919) % kN; };  // the keys in a scrambled order
  Map<int> m;
  for (int i = 0; i < kN; ++i) m.Set(Key(nth(i)), i);
  for (int i = 0; i < kN; i += 2) m.Set(Key(nth(i)), -i);  // replaced in place
  ASSERT_EQ(m.size(), size_t(kN));
  const Map<int>& c = m;
  for (int i = 0; i < kN; ++i) {
    ASSERT_EQ(c.begin()[i].first, Key(nth(i)));
    const int* v = c.Find(Key(nth(i)));
    ASSERT_TRUE(v) << i;
    ASSERT_EQ(*v, i % 2 ? i : -i);
  }
  EXPECT_FALSE(c.Find(Key(kN)));
  EXPECT_FALSE(c.Find(""));

  // A copy finds keys in its own entries; the original stays as it was.
  Map<int> copy = m;
  copy.Set("extra", 1);
  *copy.Find(Key(0)) = 42;
  EXPECT_EQ(*copy.Find("extra"), 1);
  EXPECT_FALSE(c.Find("extra"));
  EXPECT_EQ(*c.Find(Key(0)), 0);
  Map<int> moved = std::move(copy);
  EXPECT_EQ(*std::as_const(moved).Find(Key(0)), 42);
  EXPECT_EQ(moved.size(), size_t(kN) + 1);
}

TEST(Map, ChangesMadeThroughEntriesAreSeen) {
  auto build = [](int n) {
    Map<int> m;
    for (int i = 0; i < n; ++i) m.Set(Key(i), i);
    return m;
  };
  for (int n : {3, 100}) {  // without and with an index
    Map<int> m = build(n);
    m.Entries->emplace_back("added", -1);
    EXPECT_EQ(*std::as_const(m).Find("added"), -1) << n;
    m.Entries->pop_back();
    m.Entries->pop_back();
    m.Entries->emplace_back("swapped", -2);  // same size, same storage
    EXPECT_FALSE(std::as_const(m).Find(Key(n - 1))) << n;
    EXPECT_EQ(*m.Find("swapped"), -2) << n;

    // Replaced by as many entries, copied into the same storage.
    std::vector<std::pair<std::string, int>> other;
    for (int i = 0; i < n; ++i) other.emplace_back("other-" + std::to_string(i), i);
    *m.Entries = other;
    EXPECT_EQ(*std::as_const(m).Find("other-1"), 1) << n;
    EXPECT_FALSE(std::as_const(m).Find(Key(1))) << n;

    // Keys renamed through iteration.
    for (auto& e : m) e.first = "renamed-" + e.first;
    EXPECT_EQ(*std::as_const(m).Find("renamed-other-2"), 2) << n;
    EXPECT_EQ(*m.Find("renamed-other-0"), 0) << n;

    m.Entries.reset();
    EXPECT_FALSE(m.Find("renamed-other-0"));
    m.Set("again", 7);
    EXPECT_EQ(m.size(), 1u);

    // Entries given twice: the first one is found, as a scan finds it.
    m.Entries = {{{"dup", 1}, {"x", 2}, {"dup", 3}}};
    for (int i = 0; i < n; ++i) m.Entries->emplace_back(Key(i), i);
    m.Set("x", 20);
    EXPECT_EQ(*std::as_const(m).Find("dup"), 1) << n;
    EXPECT_EQ(m.begin()[1].second, 20) << n;
  }
}

}  // namespace
}  // namespace qox::types::srcinfo_test
