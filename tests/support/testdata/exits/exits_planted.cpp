// A planted binary of one folder that ends early as PLANTED_EXIT says:
//   start   a static initializer calls exit(0) (before main and any test)
//   test    the second test's body calls exit(0)
//   _exit   the second test's body calls _exit(0)
//   fail    a static initializer calls exit(3)
//   hang    a static initializer waits (30 s at most, then SIGALRM ends it)
// Unset, its three tests pass.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace qox::planted::exits_planted {
namespace {

std::string_view Mode() {
  const char* mode = std::getenv("PLANTED_EXIT");
  return mode == nullptr ? "" : mode;
}

const int kAtStart = [] {
  if (Mode() == "start") std::exit(0);
  if (Mode() == "fail") std::exit(3);
  if (Mode() == "hang") {
    alarm(30);
    pause();
  }
  return 0;
}();

TEST(PlantedExits, First) { EXPECT_EQ(kAtStart, 0); }

TEST(PlantedExits, Second) {
  if (Mode() == "test") std::exit(0);
  if (Mode() == "_exit") _exit(0);
}

TEST(PlantedExits, Third) { SUCCEED(); }

}  // namespace
}  // namespace qox::planted::exits_planted
