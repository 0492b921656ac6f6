/*
 * Checks that New sets the version and variant bits, that String and Parse round-trip, and that
 * Parse accepts the upper-case, URN and braced forms.
 */
#include "pkg/uuid/uuid.h"

#include <gtest/gtest.h>

namespace qox::uuid::uuid_test {
namespace {

TEST(UUID, NewIsVersion4AndRoundTrips) {
  UUID a = UUID::New(), b = UUID::New();
  EXPECT_NE(a, b);
  EXPECT_EQ(a.Bytes()[6] >> 4, 4);
  EXPECT_EQ(a.Bytes()[8] & 0xc0, 0x80);
  auto back = UUID::Parse(a.String());
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, a);
  EXPECT_TRUE(UUID().IsNil());
  EXPECT_EQ(UUID().String(), "00000000-0000-0000-0000-000000000000");
}

TEST(UUID, ParseForms) {
  const std::string want = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";
  for (std::string in : {want, std::string("6BA7B810-9DAD-11D1-80B4-00C04FD430C8"), "urn:uuid:" + want,
                         "{" + want + "}"}) {
    auto u = UUID::Parse(in);
    ASSERT_TRUE(u) << in;
    EXPECT_EQ(u->String(), want);
  }
  // The 32-digit form has no hyphens and fails the length check. The last two fail on a non-hex
  // digit and on a wrong separator.
  for (std::string bad : {"", "not-a-uuid", "6ba7b8109dad11d180b400c04fd430c8", "6ba7b810-9dad-11d1-80b4-00c04fd430cg",
                          "6ba7b810x9dad-11d1-80b4-00c04fd430c8"}) {
    EXPECT_FALSE(UUID::Parse(bad)) << bad;
  }
}

}  // namespace
}  // namespace qox::uuid::uuid_test
