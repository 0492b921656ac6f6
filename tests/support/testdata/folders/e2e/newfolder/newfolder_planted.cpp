// A folder whose suites are entries of their own: indented tests, and
// typed, type-parameterized and parameterized suites.
#include <gtest/gtest.h>

#include <string>

namespace qox::planted_newfolder {
namespace {

  // Registers one gtest entry per suite of each kind: two indented plain tests, a typed suite run
  // for int and std::string, a type-parameterized suite instantiated under the prefix Values for
  // those same types, and a value-parameterized suite whose one test runs once for each of 1, 2
  // and 3.
  TEST(PlantedIndented, One) { SUCCEED(); }
  TEST(PlantedIndented, Two) { SUCCEED(); }

template <typename T>
class PlantedTyped : public ::testing::Test {};
using PlantedTypes = ::testing::Types<int, std::string>;
TYPED_TEST_SUITE(PlantedTyped, PlantedTypes);
TYPED_TEST(PlantedTyped, Holds) { EXPECT_EQ(TypeParam(), TypeParam()); }

template <typename T>
class PlantedTypeParameterized : public ::testing::Test {};
TYPED_TEST_SUITE_P(PlantedTypeParameterized);
TYPED_TEST_P(PlantedTypeParameterized, Holds) { EXPECT_EQ(TypeParam(), TypeParam()); }
REGISTER_TYPED_TEST_SUITE_P(PlantedTypeParameterized, Holds);
INSTANTIATE_TYPED_TEST_SUITE_P(Values, PlantedTypeParameterized, PlantedTypes);

class PlantedParameterized : public ::testing::TestWithParam<int> {};
TEST_P(PlantedParameterized, IsSmall) { EXPECT_LT(GetParam(), 10); }
// Each of the values 1, 2 and 3 is below 10, so all three instances pass.
INSTANTIATE_TEST_SUITE_P(Small, PlantedParameterized, ::testing::Values(1, 2, 3));

}  // namespace
}  // namespace qox::planted_newfolder
