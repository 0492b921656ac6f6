// A lock file held by another run, as a test stands in for one.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

namespace qox::testing {

// The lock file at path held by another run: opened (made when missing) and
// locked on its own descriptor until the object goes.
struct HeldByAnotherRun {
  explicit HeldByAnotherRun(const std::filesystem::path& lock)
      : fd(::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
    EXPECT_TRUE(fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0) << lock;
  }
  ~HeldByAnotherRun() {
    if (fd >= 0) ::close(fd);
  }
  HeldByAnotherRun(const HeldByAnotherRun&) = delete;
  HeldByAnotherRun& operator=(const HeldByAnotherRun&) = delete;
  int fd;
};

}  // namespace qox::testing
