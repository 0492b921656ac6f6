/*
 * Tests the search for a project root that holds trelvo.yaml, walking up from a start path, and
 * the check of that file's version. Each test builds a temporary tree, calls
 * FileExistsInDirOrParentDirs, FindFullyQualifiedProjectDir or VerifyProjectVersion, and compares
 * the found directory or the exact error message. Tests that change the working directory, file
 * permissions or the global version-check switch undo the change before their assertions, so an
 * assertion that returns early leaves that state as it found it.
 */
#include "pkg/projectdir/projectdir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "pkg/error/error.h"
#include "tests/support/harness.h"

namespace qox::projectdir::projectdir_test {
namespace {

namespace fs = std::filesystem;

// A temporary proj directory with a/b/c below it and trelvo.yaml at its top holding the given
// text; root is declared after tmp, so it is built from tmp's path once tmp exists.
struct ProjectTree {
  testing::TempDir tmp;
  std::string root = (tmp.path() / "proj").string();
  explicit ProjectTree(const std::string& projectFile = "version: v3\n") {
    fs::create_directories(fs::path(root) / "a" / "b" / "c");
    testing::WriteAll(fs::path(root) / "trelvo.yaml", projectFile);
  }
};

TEST(ProjectRoot, Search) {
  ProjectTree p;
  testing::TempDir outside;
  // A directory named trelvo.yaml under a and a plain file notes.txt give the cases whose searches
  // fail with "not a directory" instead of moving on to a parent.
  fs::create_directories(fs::path(p.root) / "a" / "dir" / "trelvo.yaml");
  testing::WriteAll(fs::path(p.root) / "a" / "notes.txt", "");
  struct Case {
    std::string name, fileName, start, wantDir, wantErr;
  };
  // A start that is the project file itself yields its directory, while a start naming a file that
  // does not exist fails at once with a message of its own, distinct from the one for a search
  // that reached the top.
  const Case cases[] = {
      {"three levels down", "trelvo.yaml", p.root + "/a/b/c", p.root, ""},
      {"the root itself", "trelvo.yaml", p.root, p.root, ""},
      {"unclean start", "trelvo.yaml", p.root + "/a/./b/../b/", p.root, ""},
      {"the file itself", "trelvo.yaml", p.root + "/trelvo.yaml", p.root, ""},
      {"a missing file named", "trelvo.yaml", p.root + "/a/trelvo.yaml", "", "trelvo.yaml not found in the provided path"},
      {"a directory named trelvo.yaml on the way", "trelvo.yaml", p.root + "/a/dir", "",
       "error looking for trelvo.yaml: not a directory"},
      {"a directory named as start", "trelvo.yaml", p.root + "/a/dir/trelvo.yaml", "",
       "error looking for trelvo.yaml: not a directory"},
      {"a file system error other than not-found", "trelvo.yaml", p.root + "/a/notes.txt", "",
       "stat " + p.root + "/a/notes.txt/trelvo.yaml: not a directory"},
      {"none found", "trelvo.yaml", outside.path().string(), "",
       "trelvo.yaml not found in current directory and all its parents"},
  };
  for (const auto& c : cases) {
    auto got = FileExistsInDirOrParentDirs(c.fileName, c.start);
    // An empty wantErr means the search must succeed.
    if (c.wantErr.empty()) {
      ASSERT_TRUE(got) << c.name << ": " << got.error().Message();
      EXPECT_EQ(*got, c.wantDir) << c.name;
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().Message(), c.wantErr) << c.name;
    }
  }
}

// From the working directory x, the relative start "y" is searched only up to "." and never
// reaches tmp, where the file is; "../x/y" reaches ".." and finds it there.
TEST(ProjectRoot, RelativeStartStopsAtDot) {
  testing::TempDir tmp;
  fs::create_directories(tmp.path() / "x" / "y");
  testing::WriteAll(tmp.path() / "trelvo.yaml", "version: v3\n");
  char old[4096];
  // The working directory is restored before any assertion below.
  ASSERT_NE(::getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(::chdir((tmp.path() / "x").c_str()), 0);
  auto got = FileExistsInDirOrParentDirs("trelvo.yaml", "y");  // the project file is above "."
  auto abs = FindFullyQualifiedProjectDir("../x/y");
  ASSERT_EQ(::chdir(old), 0);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "trelvo.yaml not found in current directory and all its parents");
  EXPECT_FALSE(abs.second) << abs.second.Message();
  EXPECT_EQ(abs.first, tmp.path().string());  // "../x/y" climbs to "..", the root made absolute
}

TEST(ProjectRoot, UnreadableDirectoryEndsTheSearch) {
  // Permission bits do not stop root, so there would be nothing to deny.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every directory";
  ProjectTree p;
  fs::path locked = fs::path(p.root) / "a" / "b";
  // With mode 0 on a/b, the stat of a/b/c/trelvo.yaml fails with permission denied, and the search
  // stops there instead of going on up to proj, which holds the file.
  ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
  auto got = FileExistsInDirOrParentDirs("trelvo.yaml", (locked / "c").string());
  ::chmod(locked.c_str(), 0755);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "stat " + (locked / "c" / "trelvo.yaml").string() + ": permission denied");
}

TEST(ProjectVersion, Checks) {
  struct Case {
    std::string name, file, wantErr;
  };
  const Case cases[] = {
      {"v3", "version: v3\nextra: ignored\n", ""},
      {"v2", "version: v2\n", "Project version \"v2\" is unsupported"},
      {"the number 3", "version: 3\n", "Project version \"3\" is unsupported"},
      {"no version", "other: x\n", "Project version \"\" is unsupported"},
      {"empty file", "", "Error parsing trelvo.yaml: EOF"},
      {"a list", "- v3\n", "Error parsing trelvo.yaml: yaml: unmarshal errors:\n  line 1: cannot unmarshal !!seq into ProjectConfig"},
  };
  for (const auto& c : cases) {
    // A fresh tree for each case; the search starts two levels below the root.
    ProjectTree p(c.file);
    auto [dir, err] = FindFullyQualifiedProjectDir(p.root + "/a/b");
    if (c.wantErr.empty()) {
      EXPECT_FALSE(err) << c.name << ": " << err.Message();
    } else {
      ASSERT_TRUE(err) << c.name;
      EXPECT_EQ(err.Message(), c.wantErr) << c.name;
    }
    // Once the root is found, it comes back whatever the check of its project file says.
    EXPECT_EQ(dir, p.root) << c.name;
  }
}

TEST(ProjectVersion, ChecksDisabledAcceptV2) {
  ProjectTree p("version: v2\n");
  // The switch is global, so it is turned back on right after the call.
  interror::DisableVersionChecks();
  auto [dir, err] = FindFullyQualifiedProjectDir(p.root);
  interror::EnableVersionChecks();
  EXPECT_FALSE(err);
  EXPECT_EQ(dir, p.root);
  // Checks are on again here, so the direct check reports the v2 file as an
  // UnsupportedVersionError that names trelvo.yaml.
  Err verr = VerifyProjectVersion(p.root);
  auto* uv = As<interror::UnsupportedVersionError>(verr);
  ASSERT_NE(uv, nullptr);
  EXPECT_TRUE(uv->IsTrelvoYaml());
}

TEST(ProjectVersion, MissingFile) {
  testing::TempDir tmp;
  // The empty directory has no trelvo.yaml, so reading it fails with the open error inside the
  // message.
  Err err = VerifyProjectVersion(tmp.path().string());
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(),
            "Error reading trelvo.yaml: open " + (tmp.path() / "trelvo.yaml").string() + ": no such file or directory");
}

}  // namespace
}  // namespace qox::projectdir::projectdir_test
