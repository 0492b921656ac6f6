// A temporary directory that is the working directory while the object lives
// (unit tests of code that shows paths relative to the working directory).
#pragma once

#include <filesystem>
#include <string>

#include "tests/support/harness.h"

namespace qox::testing {

class WorkingTempDir {
 public:
  WorkingTempDir() : saved_(fs::current_path()), root_(fs::canonical(tmp_.path()).string()) { fs::current_path(root_); }
  ~WorkingTempDir() { fs::current_path(saved_); }
  WorkingTempDir(const WorkingTempDir&) = delete;
  WorkingTempDir& operator=(const WorkingTempDir&) = delete;

  // The absolute, link-free path of the directory.
  const std::string& root() const { return root_; }
  std::string At(const std::string& rel) const { return root_ + "/" + rel; }
  // Writes a file below the directory, making its parents.
  void Write(const std::string& rel, const std::string& content) const {
    fs::create_directories(fs::path(At(rel)).parent_path());
    WriteAll(At(rel), content);
  }
  std::string Read(const std::string& rel) const { return ReadAll(At(rel)); }

 private:
  TempDir tmp_;
  fs::path saved_;
  std::string root_;
};

}  // namespace qox::testing
