// A planted product source with a test in it: compiled into a static
// library that the planted binary links, but nothing the binary calls is
// here, so the linker leaves it out and its test is never registered.
#include <gtest/gtest.h>

namespace qox::planted::format {

int Width(int n) { return n < 10 ? 1 : 1 + Width(n / 10); }

TEST(PlantedFormat, WidthInTheLibrary) { EXPECT_EQ(Width(100), 3); }

GTEST_TEST(PlantedFormat, WidthByTheLongName) { EXPECT_EQ(Width(7), 1); }

}  // namespace qox::planted::format
