#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <sstream>
#include <thread>

#include "pkg/fsutil/atomicfile.h"
#include "pkg/fsutil/files.h"
#include "pkg/fsutil/path.h"
#include "pkg/fsutil/readfile.h"
#include "pkg/fsutil/undo.h"
#include "pkg/fsutil/write.h"
#include "tests/support/harness.h"

namespace qox::fsutil::files_test {
namespace {

namespace fs = std::filesystem;
using qox::testing::ModeOf;
using qox::testing::ReadAll;
using qox::testing::TempDir;
using qox::testing::WriteAll;

size_t EntriesIn(const fs::path& dir) {
  size_t n = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(dir)) ++n;
  return n;
}

TEST(AtomicFile, ReplacesKeepingModeAndLinks) {
  TempDir dir;
  fs::path p = dir.path() / "doc.yaml";
  ASSERT_FALSE(WriteFileAtomic(p, "one", 0600));
  EXPECT_EQ(ReadAll(p), "one");
  EXPECT_EQ(ModeOf(p), 0600u);

  ASSERT_EQ(::chmod(p.c_str(), 0640), 0);
  ASSERT_FALSE(WriteFileAtomic(p, "two", 0600));
  EXPECT_EQ(ReadAll(p), "two");
  EXPECT_EQ(ModeOf(p), 0640u);

  // Writing through a symbolic link replaces the target and keeps the link.
  fs::path link = dir.path() / "link.yaml";
  fs::create_symlink(p, link);
  ASSERT_FALSE(WriteFileAtomic(link, "three"));
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(ReadAll(p), "three");

  // No temporary file is left behind.
  EXPECT_EQ(EntriesIn(dir.path()), 2u);
}

TEST(AtomicFile, FailureLeavesTheOldFile) {
  TempDir dir;
  fs::path p = dir.path() / "doc.yaml";
  WriteAll(p, "old");
  EXPECT_TRUE(WriteFileAtomic(dir.path() / "no" / "such" / "dir", "x"));
  EXPECT_TRUE(WriteFileAtomic(dir.path(), "x"));  // a directory is not replaced
  if (::geteuid() != 0) {
    ASSERT_EQ(::chmod(dir.path().c_str(), 0500), 0);
    EXPECT_TRUE(WriteFileAtomic(p, "new"));
    EXPECT_EQ(ReadAll(p), "old");
    ASSERT_EQ(::chmod(dir.path().c_str(), 0700), 0);
  }
  EXPECT_EQ(EntriesIn(dir.path()), 1u);
}

// A new file gets its name only once complete, and never takes the name of
// something that appeared there in the meantime.
TEST(AtomicFile, NewFileIsCreatedWholeAndExclusively) {
  TempDir dir;
  fs::path p = dir.path() / "new.vqd";
  ASSERT_FALSE(WriteNewFileAtomic(p, "first", 0600));
  EXPECT_EQ(ReadAll(p), "first");
  const mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(ModeOf(p), 0600u & ~static_cast<unsigned>(mask));

  Err err = WriteNewFileAtomic(p, "second");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "create " + p.string() + ": file exists");
  EXPECT_EQ(ReadAll(p), "first");

  // A name taken while the file is being written (here: a dangling link)
  // stays as it is.
  fs::path raced = dir.path() / "raced.vqd";
  detail::beforeRename = [&](const std::string&) { fs::create_symlink(dir.path() / "elsewhere", raced); };
  err = WriteNewFileAtomic(raced, "x");
  detail::beforeRename = nullptr;
  ASSERT_TRUE(err);
  EXPECT_TRUE(fs::is_symlink(raced));
  EXPECT_FALSE(fs::exists(dir.path() / "elsewhere"));

  EXPECT_TRUE(WriteNewFileAtomic(dir.path() / "no" / "dir.vqd", "x"));
  EXPECT_EQ(EntriesIn(dir.path()), 2u);  // no temporary file left
}

// A run that ends while a write is in flight removes the write's temporary
// file and keeps the old file; later writes make none. (In a child process:
// the end of the run is for good.)
TEST(AtomicFile, EndOfTheRunRemovesTheTemporaryFileOfAWriteInFlight) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir dir;
  fs::path p = dir.path() / "doc.yaml";
  WriteAll(p, "old");
  EXPECT_EXIT(
      {
        std::string seen;
        detail::beforeRename = [&](const std::string& tmp) {
          seen = tmp;
          std::thread([] { RemovePendingTempFiles(); }).join();  // the signal watcher
        };
        Err err = WriteFileAtomic(p, "new");
        detail::beforeRename = nullptr;
        Err later = WriteFileAtomic(dir.path() / "other.yaml", "x");
        bool ok = err && err.Message() == "write " + p.string() + ": interrupted system call" &&
                  seen.starts_with((dir.path() / ".doc.yaml.tmp-").string()) && later && ReadAll(p) == "old" &&
                  EntriesIn(dir.path()) == 1;
        if (!ok) std::fprintf(stderr, "err=%s seen=%s entries=%zu", err.Message().c_str(), seen.c_str(), EntriesIn(dir.path()));
        qox::testing::ExitDeathTestChild(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// A cleanup's write under way when the run is being ended goes on to put
// its file in place; an ordinary write begun after fails. (In a child
// process: the end of the run is for good.)
TEST(AtomicFile, EndOfTheRunLetsACleanupsWriteInFlightFinish) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir dir;
  fs::path p = dir.path() / ".env";
  WriteAll(p, "NEW=1\n");
  EXPECT_EXIT(
      {
        detail::beforeRename = [&](const std::string&) {
          std::thread([] { RemovePendingTempFiles(); }).join();  // the signal watcher
        };
        Err err = RestoreFileAtomic(p, "OLD=1\n");
        detail::beforeRename = nullptr;
        Err later = WriteFileAtomic(dir.path() / "other.yaml", "x");
        bool ok = !err && later && ReadAll(p) == "OLD=1\n" && EntriesIn(dir.path()) == 1;
        if (!ok) std::fprintf(stderr, "err=%s entries=%zu", err ? err.Message().c_str() : "", EntriesIn(dir.path()));
        qox::testing::ExitDeathTestChild(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// What a write killed outright left (a temporary file of the same document
// older than a minute) is removed by the next write; younger ones and those
// of other documents stay.
TEST(AtomicFile, NextWriteRemovesStaleTemporaryFiles) {
  TempDir dir;
  const fs::path d = dir.path();
  auto plant = [&](const std::string& name, time_t age) {
    WriteAll(d / name, "partial");
    const time_t when = ::time(nullptr) - age;
    const struct timeval times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::utimes((d / name).c_str(), times), 0);
  };
  plant(".doc.yaml.tmp-Ab12Cd", 120);
  plant(".doc.yaml.tmp-Ef34Gh", 5);
  plant(".other.yaml.tmp-Ij56Kl", 120);
  plant(".doc.yaml.tmp-Mn78Op.bak", 120);
  ASSERT_FALSE(WriteFileAtomic(d / "doc.yaml", "new"));
  EXPECT_FALSE(fs::exists(d / ".doc.yaml.tmp-Ab12Cd"));
  for (const char* kept : {".doc.yaml.tmp-Ef34Gh", ".other.yaml.tmp-Ij56Kl", ".doc.yaml.tmp-Mn78Op.bak", "doc.yaml"})
    EXPECT_TRUE(fs::exists(d / kept)) << kept;
  EXPECT_EQ(EntriesIn(d), 4u);
}

// Whether another open of dir could take its flock now.
bool DirLockFree(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  EXPECT_GE(fd, 0);
  bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

// Whether a process or thread waits for the flock of path (a "->" line of
// /proc/locks for its inode).
bool SomeoneWaitsFor(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  const std::string inode = ":" + std::to_string(st.st_ino) + " ";
  std::istringstream locks(ReadAll("/proc/locks"));
  for (std::string line; std::getline(locks, line);)
    if (line.find("->") != std::string::npos && line.find(inode) != std::string::npos) return true;
  return false;
}

// The lock of a document is its directory's: nothing is created for it.
// The thread that holds it takes it again at once, for the same or another
// document of the directory, and it is free once every one is released;
// another thread (as another process) waits for it.
TEST(DocumentLock, LocksTheDirectoryWithoutAFile) {
  TempDir dir;
  const fs::path doc = dir.path() / "doc.yaml";
  auto first = LockDocument(doc);
  ASSERT_TRUE(first) << first.error().Message();
  auto again = LockDocument(doc);
  auto other = LockDocument(dir.path() / "other.yaml");
  ASSERT_TRUE(again && other);
  EXPECT_EQ(EntriesIn(dir.path()), 0u);
  *first = DocumentLock();
  *again = DocumentLock();
  EXPECT_FALSE(DirLockFree(dir.path()));
  *other = DocumentLock();
  EXPECT_TRUE(DirLockFree(dir.path()));

  auto held = LockDocument(doc);
  ASSERT_TRUE(held);
  std::thread waiter([&] { EXPECT_TRUE(LockDocument(doc)); });
  while (!SomeoneWaitsFor(dir.path())) std::this_thread::yield();
  *held = DocumentLock();
  waiter.join();
  EXPECT_EQ(EntriesIn(dir.path()), 0u);

  auto missing = LockDocument(dir.path() / "none" / "doc.yaml");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "open " + (dir.path() / "none").string() + ": no such file or directory");
}

TEST(Paths, CleanJoinAndRelative) {
  struct Case {
    const char* in;
    const char* want;
  };
  for (auto [in, want] : std::initializer_list<Case>{{"", "."},
                                                     {"a//b/./c/", "a/b/c"},
                                                     {"a/../../b", "../b"},
                                                     {"/../a/..", "/"},
                                                     {"./", "."},
                                                     {"/x/y/../z", "/x/z"}}) {
    EXPECT_EQ(fsutil::CleanPath(in), want) << in;
  }
  EXPECT_EQ(fsutil::JoinClean("/base", "/etc/x"), "/base/etc/x");
  EXPECT_EQ(fsutil::JoinClean("base", "../x"), "x");
  for (auto [in, want] : std::initializer_list<Case>{
           {"name.vqd", "."}, {"/name.vqd", "/"}, {"/a/b.vqd", "/a"}, {"a/./b/", "a/./b"}}) {
    EXPECT_EQ(fsutil::DirOf(in), want) << in;
  }

  std::string wd = fs::current_path().string();
  EXPECT_EQ(RelativeToWorkingDir(wd + "/a/b"), "a/b");
  EXPECT_EQ(RelativeToWorkingDir(fs::path(wd).parent_path().string() + "/other"), "../other");
  EXPECT_EQ(RelativeToWorkingDir("rel/path"), "rel/path");
}

File Text(std::string path, std::string content) {
  return File{std::move(path), [content](std::ostream& out) -> Err {
                out << content;
                return nullptr;
              }};
}

TEST(WriteFiles, CreatesDirectoriesAndLogs) {
  TempDir dir;
  fs::path base = dir.path() / "new" / "base";
  auto sink = std::make_shared<log::StringSink>();
  auto logger = log::Logger::Json(sink);
  ASSERT_FALSE(WriteFiles({Text("a/b/one.txt", "1"), Text("top.txt", "2")}, base, logger));
  EXPECT_EQ(ReadAll(base / "a" / "b" / "one.txt"), "1");
  EXPECT_EQ(ReadAll(base / "top.txt"), "2");
  mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(ModeOf(base / "a"), 0755u & ~mask);

  // Lines are JSON: the quotes of %q arrive escaped.
  auto json = [](std::string text) {
    std::string out;
    for (char c : text) out += c == '"' ? std::string("\\\"") : std::string(1, c);
    return out;
  };
  std::string out = sink->str();
  size_t dirAt = out.find(json(Sprintf("Created directory %q", RelativeToWorkingDir((base / "a" / "b").string()))));
  size_t fileAt = out.find(json(Sprintf("Created file %q", RelativeToWorkingDir((base / "a" / "b" / "one.txt").string()))));
  ASSERT_NE(dirAt, std::string::npos) << out;
  ASSERT_NE(fileAt, std::string::npos) << out;
  EXPECT_LT(dirAt, fileAt);
  // One directory line: the file's parent is made with all its parents at once.
  EXPECT_EQ(out.find("Created directory"), out.rfind("Created directory")) << out;
}

// Inside an undo that keeps the base directory, the lines are those of a
// plain run: the base directory is made, and said made, by WriteFiles, and a
// directory that cannot be made fails as "create dir DIR: ...".
TEST(WriteFiles, LinesAreTheSameInsideAnUndo) {
  TempDir dir;
  const fs::path base = dir.path() / "p";
  auto sink = std::make_shared<log::StringSink>();
  UndoLog undo;
  ASSERT_FALSE(undo.KeepDir(base.string()));
  ASSERT_FALSE(WriteFiles({Text("trelvo.yaml", "1")}, base, log::Logger::Json(sink)));
  const std::string out = sink->str();
  const size_t dirAt = out.find(Sprintf("Created directory \\\"%s\\\"", RelativeToWorkingDir(base.string())));
  ASSERT_NE(dirAt, std::string::npos) << out;
  EXPECT_LT(dirAt, out.find("Created file")) << out;

  // A directory we may not write in (for root too, through the test
  // build's fault hook).
  const fs::path ro = dir.path() / "ro/auth";
  ASSERT_FALSE(undo.KeepDir(ro.string()));
  detail::writeFault = [&](const std::string& path) { return path == ro.string() ? EACCES : 0; };
  Err err = WriteFiles({Text("x", "1")}, ro, log::Logger());
  detail::writeFault = nullptr;
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), Sprintf("create dir %q: mkdir %s: permission denied", ro.string(), ro.string()));
  ASSERT_FALSE(undo.Undo());
  EXPECT_FALSE(fs::exists(dir.path() / "ro"));
  EXPECT_FALSE(fs::exists(base));
}

TEST(WriteFiles, StopsAtTheFirstFailureAndRefusesEscapes) {
  TempDir dir;
  log::Logger quiet;
  std::vector<File> files = {Text("one", "1"),
                             File{"two", [](std::ostream& out) -> Err {
                                    out << "partial";
                                    return NewError("boom");
                                  }},
                             Text("three", "3")};
  Err err = WriteFiles(files, dir.path(), quiet);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), Sprintf("write file %q: boom", (dir.path() / "two").string()));
  EXPECT_TRUE(fs::exists(dir.path() / "one"));
  EXPECT_FALSE(fs::exists(dir.path() / "two"));
  EXPECT_FALSE(fs::exists(dir.path() / "three"));

  for (const char* bad : {"../x", "/etc/x", "a/../../x", "", ".", "a/.."}) {
    Err e = WriteFiles({Text(bad, "x")}, dir.path() / "base", quiet);
    ASSERT_TRUE(e) << bad;
    EXPECT_TRUE(e.Message().starts_with(Sprintf("create file %q: ", bad))) << e.Message();
  }
  EXPECT_FALSE(fs::exists(dir.path() / "x"));
  EXPECT_FALSE(fs::exists(dir.path() / "base"));
}

// The size limit holds for files whose size is unknown in advance (those under
// /proc report none) and is exact at the boundary.
TEST(ReadDocument, LimitsAndRefusals) {
  TempDir dir;
  WriteAll(dir.path() / "doc", std::string(32, 'x'));
  ::setenv("TRELVO_QOX_MAX_DOCUMENT_SIZE", "32", 1);
  auto exact = ReadDocument((dir.path() / "doc").string());
  auto procFile = ReadDocument("/proc/self/status");
  ::setenv("TRELVO_QOX_MAX_DOCUMENT_SIZE", "31", 1);
  auto over = ReadDocument((dir.path() / "doc").string());
  ::unsetenv("TRELVO_QOX_MAX_DOCUMENT_SIZE");
  ASSERT_TRUE(exact) << exact.error().Message();
  EXPECT_EQ(exact->size(), 32u);
  ASSERT_FALSE(procFile);
  EXPECT_EQ(procFile.error().Message(),
            "read /proc/self/status: larger than the document size limit of 32 bytes (set "
            "TRELVO_QOX_MAX_DOCUMENT_SIZE to change it)");
  ASSERT_FALSE(over);
  EXPECT_TRUE(over.error().Message().ends_with("larger than the document size limit of 31 bytes (set "
                                               "TRELVO_QOX_MAX_DOCUMENT_SIZE to change it)"))
      << over.error().Message();

  auto unlimited = ReadDocument("/proc/self/status");
  ASSERT_TRUE(unlimited) << unlimited.error().Message();
  EXPECT_TRUE(unlimited->starts_with("Name:")) << *unlimited;

  auto missing = ReadDocument((dir.path() / "nope").string());
  ASSERT_FALSE(missing);
  EXPECT_TRUE(IsNotExist(missing.error()));
  auto directory = ReadDocument(dir.path().string());
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().Message(), "read " + dir.path().string() + ": is a directory");
}

}  // namespace
}  // namespace qox::fsutil::files_test
