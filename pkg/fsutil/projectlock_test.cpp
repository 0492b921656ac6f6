#include "pkg/fsutil/projectlock.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/fsutil/atomicfile.h"
#include "pkg/fsutil/filelock.h"
#include "pkg/fsutil/files.h"
#include "pkg/fsutil/path.h"
#include "pkg/fsutil/staged.h"
#include "pkg/fsutil/tree.h"
#include "pkg/fsutil/undo.h"
#include "pkg/fsutil/write.h"
#include "tests/support/harness.h"

namespace qox::fsutil::projectlock_test {
namespace {

namespace fs = std::filesystem;
using qox::testing::ReadAll;
using qox::testing::TempDir;
using qox::testing::WriteAll;

// Another run's hold of the lock file at path: the file opened and locked
// on its own.
class OtherRun {
 public:
  explicit OtherRun(const fs::path& lock) : fd_(::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
    if (fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~OtherRun() {
    if (fd_ >= 0) ::close(fd_);
  }
  OtherRun(const OtherRun&) = delete;
  OtherRun& operator=(const OtherRun&) = delete;
  bool Holds() const { return fd_ >= 0; }

 private:
  int fd_;
};

std::string Text(const Err& err) { return err ? err.Message() : "(no error)"; }

// Every writer of the package takes the lock of the project it changes
// itself: while another run holds it, each change fails at once naming it,
// and the project stays as it was. Outside a project nothing is locked.
// Within one run, the first change takes the lock for the rest of the run,
// and taking it again is at once.
TEST(ProjectLock, EveryChangeInAProjectHoldsItsLock) {
  TempDir tmp;
  const fs::path proj = tmp.path() / "proj";
  const fs::path kept = proj / "app" / "kept.yaml";
  WriteAll(proj / kProjectRootMarker, "version: v3\n");
  WriteAll(kept, "kept\n");
  const std::function<Err()> changes[] = {
      [&] { return WriteFileAtomic(kept, "new\n"); },
      [&] { return WriteNewFileAtomic(proj / "app" / "new.yaml", "new\n"); },
      [&] {
        StagedWriter w;
        return w.Stage(kept.string(), "new\n");
      },
      [&] {
        StagedWriter w(proj.string(), StagedWriter::Put::AtOnce);
        return w.Stage(kept.string(), "new\n");
      },
      [&] { return RemoveFile(kept.string()); },
      [&] { return RemoveTree((proj / "app").string()); },
      [&] { return Rename(kept.string(), (proj / "app" / "moved.yaml").string()); },
      [&] {
        UndoLog undo;
        return undo.KeepDir((proj / "app" / "new").string());
      },
      [&] {
        UndoLog undo;
        return undo.KeepFile(kept.string());
      },
      [&] {
        auto fd = CreateNoFollow((proj / "app" / "new.bin").string(), 0644);
        if (!fd) return fd.error();
        ::close(*fd);
        return Err();
      },
  };
  {
    OtherRun other(proj / kProjectLockName);
    ASSERT_TRUE(other.Holds());
    for (size_t i = 0; i < std::size(changes); ++i) {
      SCOPED_TRACE(i);
      Err err = changes[i]();
      EXPECT_NE(Text(err).find("another qox run is changing the project"), std::string::npos) << Text(err);
      EXPECT_NE(Text(err).find(kProjectLockName), std::string::npos) << Text(err);
    }
  }
  std::vector<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(proj)) names.push_back(e.path().lexically_relative(proj));
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".qox.lock", "app", "app/kept.yaml", "trelvo.yaml"}));
  EXPECT_EQ(ReadAll(kept), "kept\n");

  // Outside a project: no lock.
  const fs::path loose = tmp.path() / "loose" / "doc.yaml";
  WriteAll(loose, "old\n");
  ASSERT_FALSE(WriteFileAtomic(loose, "new\n"));
  EXPECT_FALSE(fs::exists(loose.parent_path() / kProjectLockName));
  EXPECT_FALSE(fs::exists(tmp.path() / kProjectLockName));

  // The other run is gone (its file left unlocked): the first change takes
  // the lock, held on after it, and the run takes it again at once.
  ASSERT_FALSE(WriteFileAtomic(kept, "new\n"));
  EXPECT_EQ(ReadAll(kept), "new\n");
  EXPECT_FALSE(OtherRun(proj / kProjectLockName).Holds());
  auto again = LockProject(proj.string());
  ASSERT_TRUE(again) << Text(again.error());
  ASSERT_FALSE(RemoveTree((proj / "app").string()));
}

// A ".qox.lock" that is not a plain file fails every change with an error
// that names it as qox's project lock and says to remove it; a link is
// never followed (what it leads to stays as it was, or does not appear).
TEST(ProjectLock, ALockThatIsNoFileIsNamedAndNeverFollowed) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& lock, const fs::path& target)> make;
    const char* kind;
  };
  const Case cases[] = {
      {"directory", [](const fs::path& lock, const fs::path&) { fs::create_directory(lock); }, "a directory"},
      {"link to a file",
       [](const fs::path& lock, const fs::path& target) {
         WriteAll(target, "theirs\n");
         fs::create_symlink(target, lock);
       },
       "a symbolic link"},
      {"link to a directory",
       [](const fs::path& lock, const fs::path& target) {
         fs::create_directory(target);
         fs::create_symlink(target, lock);
       },
       "a symbolic link"},
      {"link that leads nowhere", [](const fs::path& lock, const fs::path& target) { fs::create_symlink(target, lock); },
       "a symbolic link"},
      {"fifo", [](const fs::path& lock, const fs::path&) { ASSERT_EQ(::mkfifo(lock.c_str(), 0644), 0); },
       "not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const fs::path proj = tmp.path() / "proj", target = tmp.path() / "target";
    WriteAll(proj / kProjectRootMarker, "version: v3\n");
    c.make(proj / kProjectLockName, target);
    const std::string targetBefore = fs::is_regular_file(target) ? ReadAll(target) : "";
    const bool targetWas = fs::exists(target);
    auto lock = LockProject(proj.string());
    ASSERT_FALSE(lock);
    const std::string named = "qox's project lock \"" + RelativeToWorkingDir((proj / kProjectLockName).string()) +
                              "\" is " + c.kind;
    for (const Err& err : {lock.error(), WriteFileAtomic(proj / "doc.yaml", "new\n")}) {
      EXPECT_NE(Text(err).find(named), std::string::npos) << Text(err);
      EXPECT_NE(Text(err).find("remove it and try again"), std::string::npos) << Text(err);
    }
    EXPECT_FALSE(fs::exists(proj / "doc.yaml"));
    EXPECT_EQ(fs::exists(target), targetWas);
    if (fs::is_regular_file(target)) {
      EXPECT_EQ(ReadAll(target), targetBefore);
    }
    if (fs::is_directory(target)) {
      EXPECT_TRUE(fs::is_empty(target));
    }
  }
}

// A lock file removed in the middle of a run and taken by another run (a new
// file at the name) is that run's: the first run's release leaves it, and
// a third run is still refused; both the project's lock and a lock of its
// own (the update's).
TEST(ProjectLock, AReleaseLeavesTheLockAnotherRunTookMeanwhile) {
  for (const bool project : {true, false}) {
    SCOPED_TRACE(project ? "project lock" : "file lock");
    TempDir tmp;
    const fs::path lock = project ? tmp.path() / kProjectLockName : tmp.path() / ".qox.update.lock";
    WriteAll(tmp.path() / kProjectRootMarker, "version: v3\n");
    std::optional<ProjectLock> mine;
    std::optional<FileLock> mineFile;
    if (project) {
      auto l = LockProject(tmp.path().string());
      ASSERT_TRUE(l) << Text(l.error());
      mine.emplace(std::move(*l));
    } else {
      auto l = TryLockFile(lock.string(), "update lock");
      ASSERT_TRUE(l) << Text(l.error());
      mineFile.emplace(std::move(*l));
    }
    fs::remove(lock);
    OtherRun other(lock);
    ASSERT_TRUE(other.Holds());
    struct stat theirs {}, after {};
    ASSERT_EQ(::lstat(lock.c_str(), &theirs), 0);
    mine.reset();
    mineFile.reset();
    ASSERT_EQ(::lstat(lock.c_str(), &after), 0) << "the other run's lock was removed";
    EXPECT_EQ(after.st_ino, theirs.st_ino);
    if (project) {
      auto third = LockProject(tmp.path().string());
      ASSERT_FALSE(third);
      EXPECT_NE(Text(third.error()).find("another qox run is changing the project"), std::string::npos)
          << Text(third.error());
    } else {
      auto third = TryLockFile(lock.string(), "update lock");
      ASSERT_FALSE(third);
      EXPECT_TRUE(IsLockHeld(third.error())) << Text(third.error());
    }
  }
}

// The directory of qox's own files is no project's, even below a project's
// root (a home directory that is a project): its changes succeed while
// another run holds that project's lock and take no lock, named as it was
// given (through a link to the home) or as it resolves; a change beside it is
// still the project's.
TEST(ProjectLock, OwnFilesBelowAProjectTakeNoLock) {
  TempDir tmp;
  const fs::path home = tmp.path() / "home", own = home / ".qox", viaLink = tmp.path() / "link" / ".qox";
  WriteAll(home / kProjectRootMarker, "version: v3\n");
  fs::create_directory(own);
  fs::create_symlink(home, tmp.path() / "link");
  SetOwnFilesDir(viaLink.string());
  struct Cleared {
    ~Cleared() { SetOwnFilesDir(""); }
  } cleared;
  {
    OtherRun other(home / kProjectLockName);
    ASSERT_TRUE(other.Holds());
    const std::function<Err()> changes[] = {
        [&] { return MkdirAll(viaLink / "plugins" / "bin"); },
        [&] { return WriteFileAtomic(viaLink / "config.yaml", "pat: x\n", 0600); },
        [&] { return WriteFileAtomic(own / "last_update_check_at", "now\n"); },
        [&] { return Rename((own / "plugins" / "bin").string(), (viaLink / "plugins" / "old").string()); },
        [&] { return RemoveTree((own / "plugins").string()); },
    };
    for (size_t i = 0; i < std::size(changes); ++i) {
      SCOPED_TRACE(i);
      Err err = changes[i]();
      EXPECT_FALSE(err) << Text(err);
    }
    for (const fs::path& beside : {home / "app.yaml", tmp.path() / "link" / "app.yaml"}) {
      Err err = WriteFileAtomic(beside, "new\n");
      EXPECT_NE(Text(err).find("another qox run is changing the project"), std::string::npos) << Text(err);
    }
  }
  EXPECT_EQ(ReadAll(own / "config.yaml"), "pat: x\n");
  EXPECT_EQ(ReadAll(own / "last_update_check_at"), "now\n");
  EXPECT_FALSE(fs::exists(own / "plugins"));
  EXPECT_FALSE(fs::exists(home / "app.yaml"));
  fs::remove(home / kProjectLockName);  // the other run's file
  ASSERT_FALSE(WriteFileAtomic(own / "config.yaml", "pat: y\n"));
  EXPECT_FALSE(fs::exists(home / kProjectLockName));
}

}  // namespace
}  // namespace qox::fsutil::projectlock_test
