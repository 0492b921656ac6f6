#include "pkg/semver/semver.h"

#include <gtest/gtest.h>

namespace qox::semver {
namespace {

TEST(Parse, LenientForms) {
  struct Case {
    std::string in, want;
  };
  Case ok[] = {{"v2.3", "2.3.0"}, {"2", "2.0.0"}, {"v2.11.1", "2.11.1"},
               {"1.0.0-beta.1+build.5", "1.0.0-beta.1+build.5"}, {"v0.0.1-rc-1", "0.0.1-rc-1"}};
  for (const auto& c : ok) {
    auto v = Version::Parse(c.in);
    ASSERT_TRUE(v) << c.in;
    EXPECT_EQ(v->String(), c.want);
    EXPECT_EQ(v->Original(), c.in);
  }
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
  EXPECT_LT(v("1.0.0-beta.2"), v("1.0.0-beta.11"));
  EXPECT_LT(v("1.0.0-rc.1"), v("1.0.0"));
  EXPECT_EQ(v("1.0.0+a"), v("1.0.0+b"));
  EXPECT_LT(v("1.9.0"), v("1.10.0"));
}

}  // namespace
}  // namespace qox::semver
