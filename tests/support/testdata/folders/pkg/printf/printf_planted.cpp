// A folder's source that includes a header defining a test.
#include <gtest/gtest.h>

#include "tests/support/testdata/folders/support/planted_tests.h"

namespace qox::planted_printf {
namespace {

TEST(PlantedPrintf, Formats) { SUCCEED(); }

}  // namespace
}  // namespace qox::planted_printf
