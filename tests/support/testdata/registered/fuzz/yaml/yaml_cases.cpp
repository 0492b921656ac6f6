// A planted test beside a fuzz target, in a file not named *_test.cpp: the
// target's binary compiles only its *_fuzz.cpp and *_test.cpp files.
#include <gtest/gtest.h>

namespace qox::planted::yaml_cases {

  TEST(PlantedFuzzYaml, BesideTheTarget) { SUCCEED(); }

}  // namespace qox::planted::yaml_cases
