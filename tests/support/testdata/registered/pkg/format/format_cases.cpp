// A planted test source not named *_test.cpp: no binary compiles it.
#include <gtest/gtest.h>

namespace qox::planted::format_cases {

TEST(PlantedFormat, CasesNotCompiled) { SUCCEED(); }

}  // namespace qox::planted::format_cases
