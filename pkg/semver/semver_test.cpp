/*
 * Tests lenient version parsing and its error text, precedence ordering, and constraint matching
 * with its error text. Each table row is checked on its own, and the input is streamed into the
 * failure message so a failing row names itself.
 */
#include "pkg/semver/semver.h"

#include <gtest/gtest.h>

namespace qox::semver::semver_test {
namespace {

TEST(Parse, LenientForms) {
  struct Case {
    std::string in, want;
  };
  // A missing minor or patch becomes 0 and a leading "v" is dropped by String, while Original
  // keeps the input exactly as given.
  Case ok[] = {{"v2.3", "2.3.0"}, {"2", "2.0.0"}, {"v2.11.1", "2.11.1"},
               {"1.0.0-beta.1+build.5", "1.0.0-beta.1+build.5"}, {"v0.0.1-rc-1", "0.0.1-rc-1"}};
  for (const auto& c : ok) {
    auto v = Version::Parse(c.in);
    ASSERT_TRUE(v) << c.in;
    EXPECT_EQ(v->String(), c.want);
    EXPECT_EQ(v->Original(), c.in);
  }
  // A wildcard part, a fourth part, an empty identifier, an empty pre-release or metadata, and a
  // leading "-" are all rejected.
  for (const char* bad : {"dev", "", "v", "1.2.3.4", "1..2", "1.2.x", "1.0.0-", "1.0.0-a..b", "1.0+", "-1.0.0"}) {
    EXPECT_FALSE(Version::Parse(bad)) << bad;
  }
  EXPECT_EQ(Version::Parse("dev").error().Message(), "Invalid Semantic Version: \"dev\"");
}

TEST(Compare, Precedence) {
  auto v = [](const char* s) { return *Version::Parse(s); };
  EXPECT_GT(v("v2.12.0"), v("v2.11.1"));
  EXPECT_LT(v("v2.12.0-beta.1"), v("v2.12.0"));
  EXPECT_LT(v("1.0.0-alpha"), v("1.0.0-alpha.1"));
  EXPECT_LT(v("1.0.0-alpha.1"), v("1.0.0-alpha.beta"));
  // Numeric identifiers compare as numbers, so 2 ranks below 11.
  EXPECT_LT(v("1.0.0-beta.2"), v("1.0.0-beta.11"));
  EXPECT_LT(v("1.0.0-rc.1"), v("1.0.0"));
  // Metadata is ignored, so these are equal.
  EXPECT_EQ(v("1.0.0+a"), v("1.0.0+b"));
  EXPECT_LT(v("1.9.0"), v("1.10.0"));
}

TEST(Constraint, ExactAndWildcards) {
  struct Case {
    const char* constraint;
    const char* version;
    bool want;
  };
  Case cases[] = {
      {"x.x.x", "1.4.2", true},          {"x.x.x", "2.0.0-rc.1", false},   {"v1.x.x", "v1.3.0", true},
      {"1.x.x", "2.0.0", false},         {"1.2.x", "1.2.9", true},          {"1.2.x", "1.3.0", false},
      {"v1.3.0", "1.3.0", true},         {"1.3.0", "1.3.1", false},         {"1.3.0", "1.3.0-rc.1", false},
      {"2.0.0-rc.1", "v2.0.0-rc.1", true}, {"2.0.0-rc.1", "2.0.0", false},  {"2.0.0-rc.1", "2.0.0-rc.2", false},
      {"1.X.*", "1.9.9", true},
  };
  for (const auto& c : cases) {
    auto con = Constraint::Parse(c.constraint);
    ASSERT_TRUE(con) << c.constraint;
    EXPECT_EQ(con->Check(*Version::Parse(c.version)), c.want) << c.constraint << " " << c.version;
  }
  for (const char* bad : {"", "1.2.3.4", "1.y.x", "1.2.3-", "a.b.c"}) {
    auto con = Constraint::Parse(bad);
    ASSERT_FALSE(con) << bad;
    // The message repeats the constraint text as given, so the empty input yields just the prefix.
    EXPECT_EQ(con.error().Message(), std::string("improper constraint: ") + bad);
  }
}

}  // namespace
}  // namespace qox::semver::semver_test
