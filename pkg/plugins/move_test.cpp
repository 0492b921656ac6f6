/*
 * Tests the move functions against real temporary trees: each test builds a fresh Staged layout,
 * runs moveToInstallDir or a helper, and compares a sorted listing of the result (Tree) with the
 * expected entries. Crossing devices is simulated by setting detail::renameHook to fail chosen
 * renames with EXDEV, and the hook is cleared to nullptr once the hooked calls are made. Staged
 * points TMPDIR at its own tmp directory, so each test can check that no gathering directory is
 * left there.
 */
#include "pkg/plugins/move.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "tests/support/harness.h"

namespace qox::plugins::move_test {
namespace {

namespace fs = std::filesystem;
using qox::testing::ModeOf;
using qox::testing::ReadAll;
using qox::testing::TempDir;
using qox::testing::WriteAll;

// Lists every entry below dir as a path relative to dir, sorted, so two trees compare as plain
// vectors; an absent dir yields an empty list instead of an iterator error.
std::vector<std::string> Tree(const fs::path& dir) {
  std::vector<std::string> out;
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) out.push_back(e.path().lexically_relative(dir).string());
  std::sort(out.begin(), out.end());
  return out;
}

// A staging directory as an archive leaves it.
struct Staged {
  // ".rc" covers hidden names in globs; root/x lies outside the stage, so escapes such as "../x"
  // can be checked to leave it untouched.
  Staged() {
    WriteAll(stage / "bin" / "tool", "tool");
    WriteAll(stage / "a.dll", "a");
    WriteAll(stage / "b.dll", "b");
    WriteAll(stage / "docs" / "readme", "r");
    WriteAll(stage / ".rc", "hidden");
    WriteAll(root.path() / "x", "outside");
  }
  // Members initialise in declaration order, so stage and version can use root; tmpdir points
  // TMPDIR at tmp for as long as the fixture lives.
  TempDir root, tmp;
  qox::testing::ScopedEnv tmpdir{"TMPDIR", tmp.path().string()};
  fs::path stage = root.path() / "stage";
  fs::path version = root.path() / "store" / "p" / "1.0.0";
};

TEST(Move, Operations) {
  // In the cases below, two ops with one target keep the later one (a.dll then b.dll leaves b's
  // content; docs then bin leaves only d/tool), and targets must be clean relative paths inside
  // the version directory.
  struct Case {
    std::vector<FileOperation> ops;
    std::vector<std::string> tree;  // of the version directory; empty with error
    std::string error;              // a part of the message
  } cases[] = {
      {{{"bin/tool", "."}}, {"tool"}, ""},
      {{{"bin/tool", "tools/t"}}, {"tools", "tools/t"}, ""},
      {{{"*.dll", "lib"}}, {"lib", "lib/a.dll", "lib/b.dll"}, ""},
      {{{"*.so", "lib"}}, {}, "no files in the plugin archive matched the glob pattern=*.so"},
      {{{"docs", "."}}, {"docs", "docs/readme"}, ""},
      {{{"a.dll", "same"}, {"b.dll", "same"}}, {"same"}, ""},
      {{{"docs", "d"}, {"bin", "d"}}, {"d", "d/tool"}, ""},
      {{{"../x", "."}}, {}, "is out of bounds"},
      {{{"../*", "."}}, {}, "is not a subpath"},
      // A glob never yields a directory's "." or "..", and "*" matches hidden names.
      {{{"*", "."}}, {".rc", "a.dll", "b.dll", "bin", "bin/tool", "docs", "docs/readme"}, ""},
      {{{"bin/*", "bin"}}, {"bin", "bin/tool"}, ""},
      {{{".*", "."}}, {".rc"}, ""},
      {{{"docs/.*", "d"}}, {}, "no files in the plugin archive matched the glob pattern=docs/.*"},
      {{{"*/x", "."}}, {}, "no files in the plugin archive matched the glob pattern=*/x"},  // not ../x
      {{{"bin/tool", "lib/x"}}, {"lib", "lib/x"}, ""},
      {{{"bin/tool", "lib//x"}}, {}, "the provided path is not clean, \"lib//x\" should be \"lib/x\""},
      {{{"bin/tool", "./lib"}}, {}, "the provided path is not clean, \"./lib\" should be \"lib\""},
      {{{"bin/tool", "lib/"}}, {}, "the provided path is not clean, \"lib/\" should be \"lib\""},
      {{{"bin/tool", "../lib"}}, {}, "is out of bounds"},
      {{}, {}, ""},
  };
  // A fresh Staged per case, so no case sees the files or TMPDIR of another.
  for (const auto& c : cases) {
    Staged s;
    Err e = moveToInstallDir(s.stage.string(), s.version.string(), c.ops);
    // The label names only the first op, which is enough to tell the cases apart.
    std::string label = c.ops.empty() ? "none" : c.ops[0].From + " -> " + c.ops[0].To;
    if (c.error.empty()) {
      ASSERT_FALSE(e) << label << ": " << e.Message();
      EXPECT_TRUE(fs::is_directory(s.version)) << label;
      EXPECT_EQ(Tree(s.version), c.tree) << label;
    } else {
      ASSERT_TRUE(e) << label;
      EXPECT_NE(e.Message().find(c.error), std::string::npos) << label << ": " << e.Message();
      // A failed case must leave no version directory at all, and the file outside the stage must
      // keep its content.
      EXPECT_FALSE(fs::exists(s.version)) << label;
      EXPECT_EQ(ReadAll(s.root.path() / "x"), "outside");
    }
    // The "same" case: the second op's file replaced the first, so the content is b's.
    if (c.ops.size() == 2 && c.ops[0].To == "same") {
      EXPECT_EQ(ReadAll(s.version / "same"), "b");
    }
    // Checked on success and failure alike.
    EXPECT_TRUE(Tree(s.tmp.path()).empty()) << label;  // the gathering directory is gone
  }
}

// Only renames from the gathering directory (its path contains "trelvo-temp-move") into the store
// fail, so the copy fallback runs and its final rename beside the target goes through. The copy
// must keep modes: 0750 and 0711 on the moved entries, and 0700 on the version directory.
TEST(Move, AcrossDevicesCopiesWholeWithPermissions) {
  Staged s;
  fs::permissions(s.stage / "bin" / "tool", fs::perms(0750));
  fs::permissions(s.stage / "docs", fs::perms(0711));
  int forced = 0;
  detail::renameHook = [&](const char* from, const char* to) {
    // Renames out of the gathering directory into the store cross devices;
    // the copy's own rename beside the target does not.
    if (std::string_view(from).find("trelvo-temp-move") != std::string_view::npos &&
        std::string_view(to).find("/store/p/") != std::string_view::npos) {
      ++forced;
      errno = EXDEV;
      return -1;
    }
    return ::rename(from, to);
  };
  Err e = moveToInstallDir(s.stage.string(), s.version.string(), {{"bin/tool", "."}, {"docs", "docs"}});
  ASSERT_FALSE(e) << e.Message();
  EXPECT_GT(forced, 0);
  EXPECT_EQ(Tree(s.version), (std::vector<std::string>{"docs", "docs/readme", "tool"}));
  EXPECT_EQ(ModeOf(s.version / "tool"), 0750u);
  EXPECT_EQ(ModeOf(s.version / "docs"), 0711u);
  EXPECT_EQ(ModeOf(s.version), 0700u);
  // Only the version directory is beside it: the temporary sibling used for the copy is gone.
  EXPECT_EQ(Tree(s.version.parent_path()), (std::vector<std::string>{"1.0.0", "1.0.0/docs", "1.0.0/docs/readme",
                                                                      "1.0.0/tool"}));

  // A copy that fails part-way leaves no version directory, whole or partial.
  Staged t;
  // A dangling link cannot be copied, so the copy fails part-way; the hook from above is still
  // installed for this call.
  fs::create_symlink("/nonexistent", t.stage / "zz-link");
  Err broken = moveToInstallDir(t.stage.string(), t.version.string(), {{"a.dll", "."}, {"zz-link", "."}});
  detail::renameHook = nullptr;
  ASSERT_TRUE(broken);
  EXPECT_NE(broken.Message().find("failed to copy directory tree as a fallback"), std::string::npos) << broken.Message();
  EXPECT_FALSE(fs::exists(t.version));
  // Neither a partial version directory nor a copy sibling is left in the store.
  EXPECT_TRUE(Tree(t.version.parent_path()).empty());
}

// Renames into or out of the store cross devices, as when the temporary
// directory is on another filesystem than the store.
void StoreOnAnotherDevice(const Staged& s) {
  // store is version's grandparent (root/store). A rename fails with EXDEV exactly when one side
  // is inside store and the other is not: from tmp/... to store/p/1.0.0 fails, while
  // store/p/.qox-copy-X/1.0.0 to store/p/1.0.0 succeeds, so the swap within the store still works.
  detail::renameHook = [store = s.version.parent_path().parent_path().string()](const char* from, const char* to) {
    if (IsSubPath(store, from).second != IsSubPath(store, to).second) {
      errno = EXDEV;
      return -1;
    }
    return ::rename(from, to);
  };
}

// A version directory already in place stays until the new one is whole: a
// copy across devices that stops part-way (as at an interrupt) leaves it as
// it was, with nothing beside it.
TEST(Move, AnOldVersionStaysUntilTheNewIsWhole) {
  Staged s;
  WriteAll(s.version / "old", "old");
  StoreOnAnotherDevice(s);
  fs::create_symlink("/nonexistent", s.stage / "zz-link");
  // Fails in the copy, with the old version directory in place.
  Err broken = moveToInstallDir(s.stage.string(), s.version.string(), {{"a.dll", "."}, {"zz-link", "."}});
  EXPECT_TRUE(broken);
  // The old directory is untouched and no sibling was left beside it.
  EXPECT_EQ(Tree(s.version.parent_path()), (std::vector<std::string>{"1.0.0", "1.0.0/old"}));
  EXPECT_TRUE(Tree(s.tmp.path()).empty());

  // With the hook still active, a whole copy does replace the old directory.
  Err placed = moveToInstallDir(s.stage.string(), s.version.string(), {{"bin/tool", "."}});
  detail::renameHook = nullptr;
  ASSERT_FALSE(placed) << placed.Message();
  EXPECT_EQ(Tree(s.version.parent_path()), (std::vector<std::string>{"1.0.0", "1.0.0/tool"}));
  EXPECT_TRUE(Tree(s.tmp.path()).empty());
}

// Kept for the caller, the replaced directory lies beside the new one until
// it is removed or put back; either leaves nothing else.
TEST(Move, AReplacedVersionIsKeptUntilRemovedOrPutBack) {
  // All four combinations of one or two devices with putting back or removing.
  for (bool acrossDevices : {false, true}) {
    for (bool putBack : {false, true}) {
      SCOPED_TRACE(std::string(acrossDevices ? "across devices" : "one device") + (putBack ? ", put back" : ", removed"));
      Staged s;
      WriteAll(s.version / "old", "old");
      if (acrossDevices) StoreOnAnotherDevice(s);
      std::string replaced;
      // Passing replaced keeps the old directory instead of removing it.
      Err placed = moveToInstallDir(s.stage.string(), s.version.string(), {{"bin/tool", "."}}, {}, &replaced);
      detail::renameHook = nullptr;
      ASSERT_FALSE(placed) << placed.Message();
      EXPECT_EQ(Tree(s.version), std::vector<std::string>{"tool"});
      ASSERT_FALSE(replaced.empty());
      EXPECT_EQ(ReadAll(fs::path(replaced) / "old"), "old");
      // The kept directory lies inside a ".qox-copy-" directory that is a sibling of the version
      // directory, within the same plugin directory.
      EXPECT_TRUE(fs::path(replaced).parent_path().filename().string().starts_with(".qox-copy-")) << replaced;
      EXPECT_EQ(fs::path(replaced).parent_path().parent_path(), s.version.parent_path());
      if (putBack) {
        // Putting back swaps the old directory in and leaves no trace of the new one or of the
        // sibling.
        ASSERT_FALSE(restoreReplaced(replaced, s.version.string()));
        EXPECT_EQ(Tree(s.version.parent_path()), (std::vector<std::string>{"1.0.0", "1.0.0/old"}));
      } else {
        ASSERT_FALSE(removeReplaced(replaced));
        EXPECT_EQ(Tree(s.version.parent_path()), (std::vector<std::string>{"1.0.0", "1.0.0/tool"}));
      }
      EXPECT_TRUE(Tree(s.tmp.path()).empty());
    }
  }
  // Nothing replaced: nothing to keep.
  Staged fresh;
  // A non-empty starting value shows that the call writes "" when nothing was replaced.
  std::string replaced = "unset";
  ASSERT_FALSE(moveToInstallDir(fresh.stage.string(), fresh.version.string(), {{"bin/tool", "."}}, {}, &replaced));
  EXPECT_EQ(replaced, "");
}

// What a run cut short left beside the versions goes, under the names it
// makes only.
TEST(Move, LeftoversOfACutRunAreRemoved) {
  // Only directories named ".qox-copy-" plus exactly six characters of the kind mkdtemp makes are
  // removed. Names three or seven characters long, a name with a ".", a plain file and a symbolic
  // link all stay, and removal must not follow the link into its target.
  TempDir d;
  fs::path dir = d.path() / "p";
  WriteAll(dir / ".qox-copy-a1B2c3" / "1.0.0" / "tool", "half");
  WriteAll(dir / ".qox-copy-ZZZZZZ" / "1.0.0.old" / "x", "replaced");
  WriteAll(dir / "1.0.0" / "tool", "kept");
  WriteAll(dir / ".qox-copy-abc" / "x", "other length");
  WriteAll(dir / ".qox-copy-abcdefg" / "x", "other length");
  WriteAll(dir / ".qox-copy-ab.def" / "x", "not made by mkdtemp");
  WriteAll(dir / ".qox-copy-file00", "a file");
  WriteAll(d.path() / "elsewhere" / "x", "a link's target");
  fs::create_directory_symlink(d.path() / "elsewhere", dir / ".qox-copy-link00");
  ASSERT_FALSE(removeLeftovers(dir.string()));
  EXPECT_EQ(Tree(dir), (std::vector<std::string>{".qox-copy-ab.def", ".qox-copy-ab.def/x", ".qox-copy-abc",
                                                 ".qox-copy-abc/x", ".qox-copy-abcdefg", ".qox-copy-abcdefg/x",
                                                 ".qox-copy-file00", ".qox-copy-link00", "1.0.0", "1.0.0/tool"}));
  EXPECT_EQ(ReadAll(d.path() / "elsewhere" / "x"), "a link's target");
  // An absent directory is not an error.
  EXPECT_FALSE(removeLeftovers((d.path() / "absent").string()));
}

// IsSubPath answers "." for the base itself and works on the text of the path, so "/a/b/../c"
// counts as outside "/a/b".
TEST(Move, PathHelpers) {
  EXPECT_EQ(IsSubPath("/a/b", "/a/b"), (std::pair<std::string, bool>{".", true}));
  EXPECT_EQ(IsSubPath("/a/b", "/a/b/c/d"), (std::pair<std::string, bool>{"c/d", true}));
  EXPECT_FALSE(IsSubPath("/a/b", "/a/c").second);
  EXPECT_FALSE(IsSubPath("/a/b", "/a/b/../c").second);
  EXPECT_EQ(*ReplaceBase("/a/b/c", "/a/b", "/x"), "/x/c");
  EXPECT_EQ(ReplaceBase("/a/c", "/a/b", "/x").error().Message(), "can't replace \"/a/b\" in \"/a/c\", it is not a subpath");
}

// "my-tool" gives the entry "trelvo-my_tool". The second call retargets the link, and a missing
// executable is refused before anything in bin changes.
TEST(Move, Links) {
  TempDir d;
  fs::path bin = d.path() / "bin";
  fs::create_directories(bin);
  WriteAll(d.path() / "v1" / "tool", "1");
  WriteAll(d.path() / "v2" / "tool", "2");
  ASSERT_FALSE(createOrUpdateLink(bin.string(), (d.path() / "v1" / "tool").string(), "my-tool"));
  ASSERT_FALSE(createOrUpdateLink(bin.string(), (d.path() / "v2" / "tool").string(), "my-tool"));
  EXPECT_EQ(fs::read_symlink(bin / "trelvo-my_tool"), d.path() / "v2" / "tool");
  Err missing = createOrUpdateLink(bin.string(), (d.path() / "v3" / "tool").string(), "my-tool");
  ASSERT_TRUE(missing);
  EXPECT_NE(missing.Message().find("source binary (\"" + (d.path() / "v3" / "tool").string() + "\") cannot be found"),
            std::string::npos);
  // A failed update leaves the entry as it was, and no temporary name behind.
  EXPECT_EQ(fs::read_symlink(bin / "trelvo-my_tool"), d.path() / "v2" / "tool");
  EXPECT_EQ(Tree(bin), std::vector<std::string>{"trelvo-my_tool"});

  // removeLink accepts an absent path but refuses a regular file, naming its mode, and keeps the
  // file.
  ASSERT_FALSE(removeLink((bin / "absent").string()));
  WriteAll(bin / "plain", "x");
  fs::permissions(bin / "plain", fs::perms(0644));
  EXPECT_EQ(removeLink((bin / "plain").string()).Message(),
            "file \"" + (bin / "plain").string() + "\" is not a symlink (mode=-rw-r--r--)");
  EXPECT_TRUE(fs::exists(bin / "plain"));
}

}  // namespace
}  // namespace qox::plugins::move_test
