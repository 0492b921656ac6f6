// A test defined in a header: it belongs to the header's folder, which is
// none of the binary's, whichever source includes it.
#pragma once

#include <gtest/gtest.h>

TEST(PlantedHeader, DefinedInAHeader) { SUCCEED(); }
