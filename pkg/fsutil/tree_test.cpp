#include "pkg/fsutil/tree.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "pkg/process/process.h"
#include "tests/support/harness.h"

namespace qox::fsutil::tree_test {
namespace {

namespace fs = std::filesystem;
using qox::testing::ReadAll;
using qox::testing::TempDir;
using qox::testing::Tree;
using qox::testing::WriteAll;

// Sets the test hooks for one scope.
struct Hooks {
  Hooks(std::function<void(const std::string&)> remove,
        std::function<void(const std::string&, const std::string&)> rename = {}) {
    detail::beforeTreeRemove = std::move(remove);
    detail::beforeTreeRename = std::move(rename);
  }
  ~Hooks() {
    detail::beforeTreeRemove = nullptr;
    detail::beforeTreeRename = nullptr;
  }
};

// A tree with nested directories, an empty one and links: everything goes,
// the deepest first, and what a link points to stays.
TEST(RemoveTree, RemovesEverythingButWhatLinksLeadTo) {
  TempDir tmp;
  const fs::path d = tmp.path() / "t";
  WriteAll(d / "a/b/c/file", "x");
  WriteAll(d / "top", "y");
  fs::create_directories(d / "empty");
  WriteAll(tmp.path() / "outside/keep", "k");
  fs::create_directory_symlink(tmp.path() / "outside", d / "a/dirlink");
  fs::create_symlink(tmp.path() / "outside/keep", d / "filelink");
  std::vector<std::string> removed;
  {
    Hooks h([&](const std::string& p) { removed.push_back(fs::path(p).lexically_relative(d).string()); });
    ASSERT_FALSE(static_cast<bool>(RemoveTree(d.string())));
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(d)));
  EXPECT_EQ(ReadAll(tmp.path() / "outside/keep"), "k");
  ASSERT_EQ(removed.size(), 9u) << ::testing::PrintToString(removed);
  EXPECT_EQ(removed.back(), ".");
  auto at = [&](const std::string& p) { return std::find(removed.begin(), removed.end(), p) - removed.begin(); };
  EXPECT_LT(at("a/b/c/file"), at("a/b/c"));
  EXPECT_LT(at("a/b/c"), at("a/b"));
  EXPECT_LT(at("a/dirlink"), at("a"));

  // Nothing there, a single file, a single link: removed or nothing to do.
  EXPECT_FALSE(static_cast<bool>(RemoveTree((tmp.path() / "none").string())));
  WriteAll(tmp.path() / "one", "1");
  EXPECT_FALSE(static_cast<bool>(RemoveTree((tmp.path() / "one").string())));
  EXPECT_FALSE(fs::exists(tmp.path() / "one"));
  EXPECT_EQ(Tree(tmp.path()), (std::map<std::string, std::string>{{"outside", "/"}, {"outside/keep", "k"}}));
}

// A long removal inside a pending cleanup is waited for as long as it moves
// on, however long it takes in all; a cleanup stuck on one path is given up.
TEST(RemoveTree, ALongRemovalKeepsTheInterruptWaiting) {
  TempDir tmp;
  const fs::path d = tmp.path() / "t";
  for (int i = 0; i < 40; ++i) WriteAll(d / ("f" + std::to_string(i)), "x");
  std::atomic<bool> started = false;
  Hooks h([&](const std::string&) {
    started = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  });
  std::thread remover([&] {
    process::PendingCleanup removing;
    EXPECT_FALSE(static_cast<bool>(RemoveTree(d.string())));
  });
  while (!started) std::this_thread::yield();
  // 41 paths at 10 ms each: far beyond the limit given to the wait.
  EXPECT_TRUE(process::WaitForCleanups(std::chrono::milliseconds(100)));
  remover.join();
  EXPECT_FALSE(fs::exists(d));
}

// The swap of a file: the target is whole at every moment (the old file up
// to the rename), and afterwards holds the new one with its mode; nothing is
// left under the fresh name, also when the rename fails.
TEST(ReplaceFile, TargetIsNeverMissing) {
  TempDir tmp;
  const fs::path exe = tmp.path() / "qox", fresh = tmp.path() / ".qox.new";
  WriteAll(exe, "old");
  WriteAll(fresh, "new");
  ASSERT_EQ(::chmod(fresh.c_str(), 0755), 0);
  std::string seen;
  {
    Hooks h({}, [&](const std::string& from, const std::string& to) {
      EXPECT_EQ(from, fresh.string());
      EXPECT_EQ(to, exe.string());
      seen = ReadAll(exe);
    });
    ASSERT_FALSE(static_cast<bool>(ReplaceFile(fresh.string(), exe.string())));
  }
  EXPECT_EQ(seen, "old");
  EXPECT_EQ(ReadAll(exe), "new");
  struct stat st {};
  ASSERT_EQ(::stat(exe.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_FALSE(fs::exists(fresh));

  // Into a directory that is not there: the fresh file goes, the error says why.
  WriteAll(fresh, "newer");
  Err e = ReplaceFile(fresh.string(), (tmp.path() / "gone/qox").string());
  ASSERT_TRUE(static_cast<bool>(e));
  EXPECT_TRUE(IsNotExist(e)) << e.Message();
  EXPECT_FALSE(fs::exists(fresh));
  EXPECT_EQ(ReadAll(exe), "new");
}

// A directory put in the trash is gone from its name in one rename; emptying
// the trash removes the trash directories only, never a name that merely
// looks alike.
TEST(Trash, MoveAndEmpty) {
  TempDir tmp;
  const fs::path store = tmp.path() / "store";
  WriteAll(store / "hello/1.0.0/hello", "#!/bin/sh\n");
  WriteAll(store / "other/1.0.0/x", "x");
  int renames = 0;
  Hooks h({}, [&](const std::string&, const std::string&) { ++renames; });
  auto trash = MoveToTrash((store / "hello").string(), store.string());
  ASSERT_TRUE(trash) << trash.error().Message();
  EXPECT_EQ(renames, 1);
  EXPECT_TRUE(IsTrashName(fs::path(*trash).filename().string())) << *trash;
  EXPECT_FALSE(fs::exists(store / "hello"));
  EXPECT_EQ(ReadAll(fs::path(*trash) / "hello/1.0.0/hello"), "#!/bin/sh\n");

  for (const char* look : {".qox-trash-", ".qox-trash-abc", ".qox-trash-abcdefg", ".qox-trash-ab.def", "qox-trash-abcdef"}) {
    fs::create_directories(store / look);
  }
  WriteAll(store / ".qox-trash-file00", "a file, not ours");
  ASSERT_FALSE(static_cast<bool>(EmptyTrash(store.string())));
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(store)) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{".qox-trash-", ".qox-trash-ab.def", ".qox-trash-abc", ".qox-trash-abcdefg",
                                            ".qox-trash-file00", "other", "qox-trash-abcdef"}));
  EXPECT_FALSE(static_cast<bool>(EmptyTrash((tmp.path() / "none").string())));

  // A failed move leaves the path and no trash directory.
  auto missing = MoveToTrash((store / "absent").string(), store.string());
  ASSERT_FALSE(missing);
  EXPECT_TRUE(IsNotExist(missing.error()));
  left.clear();
  for (const auto& e : fs::directory_iterator(store)) left.push_back(e.path().filename().string());
  EXPECT_EQ(left.size(), 7u) << ::testing::PrintToString(left);
}

}  // namespace
}  // namespace qox::fsutil::tree_test
