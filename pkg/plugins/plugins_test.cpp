#include "pkg/plugins/plugins.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "pkg/error/error.h"
#include "tests/support/harness.h"

namespace qox::plugins::plugins_test {
namespace {

namespace fs = std::filesystem;
using qox::testing::ModeOf;
using qox::testing::TempDir;

TEST(Plugins, LayoutNewAndPrepare) {
  TempDir home;
  std::string base = (home.path() / ".qox" / "plugins").string();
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

  ASSERT_FALSE(c->Prepare());
  for (const char* d : {"", "/store", "/bin", "/receipts"}) {
    EXPECT_TRUE(fs::is_directory(base + d)) << d;
    EXPECT_EQ(ModeOf(base + d), 0755u) << d;
  }
  EXPECT_FALSE(fs::exists(base + "/index"));
  ASSERT_FALSE(c->Prepare());  // again: nothing to do

  // A file in the way of a directory.
  TempDir other;
  qox::testing::WriteAll(other.path() / "plugins", "not a directory");
  auto blocked = New((other.path() / "plugins").string());
  ASSERT_TRUE(blocked);
  Err err = blocked->Prepare();
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Message().starts_with("unable to create plugin directories: failed to ensure create directory \"" +
                                        (other.path() / "plugins").string() + "\": "))
      << err.Message();
  EXPECT_EQ(interror::Ops(err), (std::vector<std::string>{"plugins.Config.Prepare", "plugins.ensureDirs"}));
  // Where the library made the error, relative to the repository.
  EXPECT_EQ(interror::GetLocation(err).File, "pkg/plugins/plugins.cpp");
}

TEST(Plugins, DownloadAreaMadeOnFirstUseAndRemovedAtTheEnd) {
  TempDir tmp;
  setenv("TMPDIR", tmp.path().c_str(), 1);
  std::string madeDir;
  {
    auto c = New((tmp.path() / "base").string());
    ASSERT_TRUE(c);
    ASSERT_FALSE(c->Prepare());
    EXPECT_EQ(c->Paths.TempPath(), "");
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1);  // only base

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
  EXPECT_FALSE(fs::exists(madeDir));

  // What is still alive at exit is removed by the exit handler.
  static Config kept = *New((tmp.path() / "base2").string());
  auto d = kept.Paths.DownloadPath();
  ASSERT_TRUE(d);
  paths::RemoveTempDirs();
  EXPECT_FALSE(fs::exists(*d));
  unsetenv("TMPDIR");
}

}  // namespace
}  // namespace qox::plugins::plugins_test
