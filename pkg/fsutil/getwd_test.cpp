#include "pkg/fsutil/getwd.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

namespace qox::fsutil::getwd_test {
namespace {

namespace fs = std::filesystem;

// Runs the test body in a working directory of its own; the old one comes back.
class GetwdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = fs::current_path();
    base_ = fs::temp_directory_path() / ("getwd-" + std::to_string(::getpid()));
    fs::remove_all(base_);
    fs::create_directories(base_);
  }
  void TearDown() override {
    fs::current_path(saved_);
    fs::remove_all(base_);
  }
  fs::path saved_, base_;
};

TEST_F(GetwdTest, LongPathAndRemovedDirectory) {
  // A path longer than the first buffer is found whole.
  fs::current_path(base_);
  const std::string part(200, 'd');
  for (int i = 0; i < 25; ++i) {
    fs::create_directory(part);
    fs::current_path(part);
  }
  auto wd = Getwd();
  ASSERT_TRUE(wd) << wd.error().Message();
  EXPECT_GT(wd->size(), 5000u);
  EXPECT_EQ(fs::path(*wd), base_ / fs::path(*wd).lexically_relative(base_));
  EXPECT_TRUE(wd->ends_with("/" + part));

  // A removed working directory is an error with its reason.
  fs::current_path(base_);
  fs::create_directory(base_ / "gone");
  fs::current_path(base_ / "gone");
  fs::remove(base_ / "gone");
  int errnum = 0;
  auto gone = Getwd(&errnum);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().Message(), "getwd: " + ErrnoText(ENOENT));
  EXPECT_EQ(errnum, ENOENT);
}

}  // namespace
}  // namespace qox::fsutil::getwd_test
