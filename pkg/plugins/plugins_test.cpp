/*
 * Tests the manager's path layout and directory creation, the per-run download area, and
 * reinstalling over an existing version. TempDir gives each case a fresh tree, and ScopedEnv
 * points TMPDIR into it so that temporary areas can be seen and counted. The reinstall case
 * replaces detail::renameHook so that renames between the temporary directory and the store fail
 * with EXDEV. That forces the copy path, and the case checks that a failed install rolls back.
 */
#include "pkg/plugins/plugins.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "pkg/error/error.h"
#include "pkg/plugins/move.h"
#include "tests/support/archives.h"
#include "tests/support/harness.h"

namespace qox::plugins::plugins_test {
namespace {

namespace fs = std::filesystem;
using qox::testing::ModeOf;
using qox::testing::TempDir;

TEST(Plugins, LayoutNewAndPrepare) {
  TempDir home;
  std::string base = (home.path() / ".qox" / "plugins").string();
  // The trailing "/" checks that BasePath comes back cleaned.
  auto c = New(base + "/");
  ASSERT_TRUE(c) << c.error().Message();
  EXPECT_FALSE(fs::exists(base));  // New touches nothing
  const auto& p = c->Paths;
  EXPECT_EQ(p.BasePath(), base);
  EXPECT_EQ(p.IndexPath(), base + "/index");
  EXPECT_EQ(p.IndexPluginsPath(), base + "/index/plugins");
  EXPECT_EQ(p.InstallReceiptsPath(), base + "/receipts");
  EXPECT_EQ(p.BinPath(), base + "/bin");
  EXPECT_EQ(p.InstallPath(), base + "/store");
  EXPECT_EQ(p.PluginInstallPath("x"), base + "/store/x");
  EXPECT_EQ(p.PluginInstallReceiptPath("x"), base + "/receipts/x.yaml");
  EXPECT_EQ(p.PluginVersionInstallPath("x", "v1.2.0"), base + "/store/x/v1.2.0");
  EXPECT_EQ(c->Repo.Path, base + "/index");
  EXPECT_EQ(c->Repo.ReferenceName, "refs/heads/master");
  EXPECT_EQ(c->Repo.URI, PluginIndexURL());

  // Prepare returns a null Err on success, so ASSERT_FALSE means it succeeded.
  ASSERT_FALSE(c->Prepare());
  for (const char* d : {"", "/store", "/bin", "/receipts"}) {
    EXPECT_TRUE(fs::is_directory(base + d)) << d;
    EXPECT_EQ(ModeOf(base + d), 0755u) << d;
  }
  EXPECT_FALSE(fs::exists(base + "/index"));
  ASSERT_FALSE(c->Prepare());  // again: nothing to do

  // A file in the way of a directory.
  TempDir other;
  // A file at the base path makes MkdirAll fail on the first directory of the list.
  qox::testing::WriteAll(other.path() / "plugins", "not a directory");
  auto blocked = New((other.path() / "plugins").string());
  ASSERT_TRUE(blocked);
  Err err = blocked->Prepare();
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Message().starts_with("unable to create plugin directories: failed to ensure create directory \"" +
                                        (other.path() / "plugins").string() + "\": "))
      << err.Message();
  // Ops are listed from the outermost wrapper inward.
  EXPECT_EQ(interror::Ops(err), (std::vector<std::string>{"plugins.Config.Prepare", "plugins.ensureDirs"}));
  // Where the library made the error, relative to the repository.
  EXPECT_EQ(interror::GetLocation(err).File, "pkg/plugins/plugins.cpp");
}

TEST(Plugins, DownloadAreaMadeOnFirstUseAndRemovedAtTheEnd) {
  TempDir tmp;
  // TMPDIR points into tmp, so the download area is created where the directory count below can
  // see it.
  qox::testing::ScopedEnv tmpdir("TMPDIR", tmp.path().string());
  std::string madeDir;
  {
    auto c = New((tmp.path() / "base").string());
    ASSERT_TRUE(c);
    ASSERT_FALSE(c->Prepare());
    EXPECT_EQ(c->Paths.TempPath(), "");
    // Only "base" exists, showing that Prepare does not make the download area.
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);  // only base

    // DownloadPath is called on the copy, yet c->TempPath() sees the area afterwards, which shows
    // the copies share it.
    Config copy = *c;  // copies share the run's one area
    auto d = copy.Paths.DownloadPath();
    ASSERT_TRUE(d) << d.error().Message();
    madeDir = c->Paths.TempPath();
    ASSERT_FALSE(madeDir.empty());
    EXPECT_EQ(*d, madeDir + "/plugins-downloads");
    EXPECT_TRUE(fs::is_directory(*d));
    EXPECT_EQ(ModeOf(madeDir), 0700u);
    EXPECT_EQ(c->Paths.DownloadPath().value(), *d);
    qox::testing::WriteAll(fs::path(*d) / "staged", "x");
  }
  // The area and the staged file are gone once the last Config holding it goes out of scope.
  EXPECT_FALSE(fs::exists(madeDir));

  // What is still alive at exit is removed by the exit handler.
  static Config kept = *New((tmp.path() / "base2").string());
  auto d = kept.Paths.DownloadPath();
  ASSERT_TRUE(d);
  paths::RemoveTempDirs();
  EXPECT_FALSE(fs::exists(*d));
}

// Sorted relative paths of everything under dir, so a tree can be compared as one vector; a
// missing dir gives an empty one.
std::vector<std::string> InstalledTree(const fs::path& dir) {
  std::vector<std::string> out;
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) out.push_back(e.path().lexically_relative(dir).string());
  std::sort(out.begin(), out.end());
  return out;
}

// hello 1.0.0 from an archive in dir whose executable prints says.
Plugin HelloBuild(const fs::path& dir, const std::string& says) {
  // The archive's name and content depend on says, so the "old" and "new" builds differ in URI,
  // digest and output.
  std::string tgz = qox::testing::MakeTarGz({{"hello", "#!/bin/sh\necho " + says + "\n", 0755}});
  fs::path at = dir / (says + ".tgz");
  qox::testing::WriteAll(at, tgz);
  Plugin p{.Name = "hello",
           .Version = "1.0.0",
           .ShortDescription = "Says hello",
           .Platforms = {{.URI = "file://" + at.string(),
                          .Sha256 = qox::testing::Sha256Hex(tgz),
                          .Files = std::vector<FileOperation>{{"hello", "."}},
                          .Selector = PlatformSelector(),
                          .Bin = "hello"}}};
  p.ParseVersion();
  return p;
}

// A version directory that no receipt vouches for is replaced, on one
// filesystem and across two (the temporary directory on another than the
// store). What a cut run left beside it goes first; a failure once the new
// files are in place (the receipt, here) puts back the old version and the
// bin entry, and a later install leaves only the new version.
TEST(Plugins, AReinstallKeepsTheOldVersionUntilItIsDone) {
  for (bool acrossDevices : {false, true}) {
    SCOPED_TRACE(acrossDevices ? "across devices" : "one device");
    TempDir home, tmp;
    qox::testing::ScopedEnv tmpdir("TMPDIR", tmp.path().string());
    if (acrossDevices) {
      // Fails with EXDEV any rename whose source and target lie on different sides of tmp, which
      // forces the cross-device path.
      detail::renameHook = [tmp = tmp.path().string()](const char* from, const char* to) {
        if (IsSubPath(tmp, from).second != IsSubPath(tmp, to).second) {
          errno = EXDEV;
          return -1;
        }
        return ::rename(from, to);
      };
    }
    auto c = New((home.path() / "plugins").string());
    ASSERT_TRUE(c);
    ASSERT_FALSE(c->Prepare());
    const fs::path store = home.path() / "plugins" / "store" / "hello";
    const fs::path receipt = home.path() / "plugins" / "receipts" / "hello.yaml";
    const fs::path entry = home.path() / "plugins" / "bin" / "trelvo-hello";
    ASSERT_FALSE(c->Install(HelloBuild(home.path(), "old")));
    // A leftover copy directory, such as a cut run leaves, which must be removed. "notes" is a
    // file the install must keep.
    qox::testing::WriteAll(store / ".qox-copy-Ab12Cd" / "1.0.0" / "hello", "half a copy");
    qox::testing::WriteAll(store / "notes", "the user's");

    ASSERT_TRUE(fs::remove(receipt));
    // A directory at the receipt's path makes the receipt write fail after the files and the bin
    // entry are already in place.
    fs::create_directories(receipt);  // the receipt cannot be written
    Err failed = c->Install(HelloBuild(home.path(), "new"));
    ASSERT_TRUE(failed);
    EXPECT_NE(failed.Message().find("installation receipt could not be stored"), std::string::npos) << failed.Message();
    // The leftover copy is gone, the old version and the bin entry are back, and "notes" is kept.
    EXPECT_EQ(InstalledTree(store), (std::vector<std::string>{"1.0.0", "1.0.0/hello", "notes"}));
    EXPECT_EQ(qox::testing::ReadAll(store / "1.0.0" / "hello"), "#!/bin/sh\necho old\n");
    EXPECT_EQ(fs::read_symlink(entry), store / "1.0.0" / "hello");

    fs::remove(receipt);
    ASSERT_FALSE(c->Install(HelloBuild(home.path(), "new")));
    EXPECT_EQ(InstalledTree(store), (std::vector<std::string>{"1.0.0", "1.0.0/hello", "notes"}));
    EXPECT_EQ(qox::testing::ReadAll(store / "1.0.0" / "hello"), "#!/bin/sh\necho new\n");
    // The receipt now records the archive of the new build.
    EXPECT_EQ(c->LoadManifest(receipt.string())->Platforms.at(0).URI, "file://" + (home.path() / "new.tgz").string());
    detail::renameHook = nullptr;
    // Once the temporary directories are removed, tmp must be empty, so the install left no
    // staging behind there.
    paths::RemoveTempDirs();
    EXPECT_TRUE(InstalledTree(tmp.path()).empty()) << ::testing::PrintToString(InstalledTree(tmp.path()));
  }
}

}  // namespace
}  // namespace qox::plugins::plugins_test
