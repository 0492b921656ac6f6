#include "pkg/fsutil/undo.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>

#include "pkg/fsutil/atomicfile.h"
#include "pkg/fsutil/files.h"
#include "pkg/process/process.h"
#include "tests/support/harness.h"

namespace qox::fsutil::undo_test {
namespace {

namespace fs = std::filesystem;
using qox::testing::ReadAll;
using qox::testing::TempDir;
using qox::testing::Tree;
using qox::testing::WriteAll;

// A run that writes files, a new directory with parents, fills an empty
// directory and adds to a full one; Undo puts the tree back as it was, but
// for what others put beside (a directory made for it that another file
// came into stays).
TEST(UndoLog, PutsTheTreeBack) {
  TempDir tmp;
  const fs::path d = tmp.path();
  WriteAll(d / "env", "A=1\n");
  ASSERT_EQ(::chmod((d / "env").c_str(), 0600), 0);
  WriteAll(d / "full/old", "o");
  fs::create_directories(d / "empty");
  const auto before = Tree(d);

  UndoLog undo;
  ASSERT_FALSE(undo.KeepFile((d / "env").string()));
  ASSERT_FALSE(WriteFileAtomic(d / "env", "A=1\nB=2\n"));
  ASSERT_FALSE(undo.KeepFile((d / "./env").string()));  // the same file by another name, kept again
  ASSERT_FALSE(WriteFileAtomic(d / "env", "A=1\nB=2\nC=3\n"));
  ASSERT_FALSE(undo.KeepDir((d / "new/sub/conn").string()));
  ASSERT_FALSE(MkdirAll(d / "new/sub/conn"));
  WriteAll(d / "new/sub/conn/deep/file", "x");
  ASSERT_FALSE(undo.KeepDir((d / "empty").string()));
  WriteAll(d / "empty/a/b", "x");
  ASSERT_FALSE(undo.KeepDir((d / "full").string()));  // not this run's: left to KeepFile
  ASSERT_FALSE(undo.KeepFile((d / "full/added").string()));
  WriteAll(d / "full/added", "x");
  WriteAll(d / "full/theirs", "x");

  ASSERT_FALSE(undo.Undo());
  auto after = Tree(d);
  EXPECT_EQ(after.erase("full/theirs"), 1u);
  EXPECT_EQ(after, before);
  struct stat st {};
  ASSERT_EQ(::stat((d / "env").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A parent made for the directory stays when something else came into it.
  {
    UndoLog again;
    ASSERT_FALSE(again.KeepDir((d / "p/conn").string()));
    ASSERT_FALSE(MkdirAll(d / "p/conn"));
    WriteAll(d / "p/other", "x");
  }  // undone when it goes without Commit
  EXPECT_FALSE(fs::exists(d / "p/conn"));
  EXPECT_TRUE(fs::exists(d / "p/other"));

  UndoLog kept;
  ASSERT_FALSE(kept.KeepFile((d / "env").string()));
  ASSERT_FALSE(WriteFileAtomic(d / "env", "kept\n"));
  kept.Commit();
  ASSERT_FALSE(kept.Undo());
  EXPECT_EQ(ReadAll(d / "env"), "kept\n");
}

// The run is being ended: the interrupt waits for the undo, whose write
// back is still made though every other write now fails. (In a child
// process: the end of the run is for good.)
TEST(UndoLog, UndoesWhileTheRunIsEnded) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir dir;
  const fs::path p = dir.path() / ".env";
  WriteAll(p, "OLD=1\n");
  EXPECT_EXIT(
      {
        auto undo = std::make_unique<UndoLog>();
        bool ok = !undo->KeepFile(p.string()) && !WriteFileAtomic(p, "NEW=1\n");
        RemovePendingTempFiles();  // the signal watcher
        ok = ok && !process::WaitForCleanups(std::chrono::milliseconds(1));  // it waits for the undo
        ok = ok && WriteFileAtomic(dir.path() / "other", "x");              // ordinary writes fail
        Err err = undo->Undo();
        ok = ok && !err && process::WaitForCleanups(std::chrono::milliseconds(1)) && ReadAll(p) == "OLD=1\n";
        if (!ok) std::fprintf(stderr, "err=%s content=%s", err ? err.Message().c_str() : "", ReadAll(p).c_str());
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace qox::fsutil::undo_test
