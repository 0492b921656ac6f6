// A lock file held by another run, as a test stands in for one.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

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

// Whether some process holds a lock on the file at path now, read from
// /proc/locks without taking it (a probe that took it, however briefly,
// could refuse the very run it looks at). The file is matched by its inode
// number alone: the device a layered filesystem shows there need not be the
// one stat gives.
inline bool SomeRunHolds(const std::filesystem::path& lock) {
  struct stat st {};
  if (::stat(lock.c_str(), &st) != 0) return false;
  const std::string inode = ":" + std::to_string(st.st_ino) + " ";
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);) {
    if (line.find(inode) != std::string::npos) return true;
  }
  return false;
}

}  // namespace qox::testing
