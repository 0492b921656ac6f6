/*
 * Tests GitUtil against repositories built with the git command in a temporary directory: a bare
 * upstream on branch main, and a seed clone whose commits are pushed so the upstream moves on
 * between updates. The tests cover cloning, updating away local edits and untracked files, the
 * HEAD default, the disabled mode and the operation chains of failures. A last test checks that
 * OpenBrowser hands web addresses to xdg-open, found as a recording script placed first on PATH.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "pkg/browser/browser.h"
#include "pkg/error/error.h"
#include "pkg/plugins/gitrepo.h"
#include "tests/support/harness.h"

namespace qox::plugins::gitrepo_test {
namespace {

namespace fs = std::filesystem;
using qox::testing::ReadAll;
using qox::testing::TempDir;
using qox::testing::WriteAll;

class GitUtilTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // libgit2 reads the global configuration from HOME: never the real one.
    setenv("HOME", root.path().c_str(), 1);
    upstream = root.path() / "upstream.git";
    seed = root.path() / "seed";
    // "-b main" names the bare repository's HEAD branch main, which an empty branch, "HEAD",
    // follows in the second test.
    testing::Git(root.path(), root.path(), {"init", "-q", "--bare", "-b", "main", upstream.string()});
    testing::Git(root.path(), root.path(), {"clone", "-q", upstream.string(), seed.string()});
    testing::Git(root.path(), seed, {"checkout", "-q", "-b", "main"});
    WriteAll(seed / "index.yaml", "v1\n");
    Commit("first");
  }

  void Commit(const std::string& msg) {
    testing::Git(root.path(), seed, {"add", "-A"});
    testing::Git(root.path(), seed, {"commit", "-q", "-m", msg});
    // Every commit is pushed, since GitUtil only reads the upstream.
    testing::Git(root.path(), seed, {"push", "-q", "origin", "main"});
  }

  TempDir root;
  fs::path upstream, seed;
};

TEST_F(GitUtilTest, ClonesThenUpdatesAwayLocalChanges) {
  fs::path copy = root.path() / "copy";
  GitUtil g = NewGitUtil("file://" + upstream.string(), copy.string(), "main");
  EXPECT_EQ(g.ReferenceName, "refs/heads/main");
  EXPECT_FALSE(*g.IsGitCloned());

  // An Err is false when there is no error, so ASSERT_FALSE demands success; this call clones.
  ASSERT_FALSE(g.EnsureUpdated());
  EXPECT_TRUE(*g.IsGitCloned());
  EXPECT_EQ(ReadAll(copy / "index.yaml"), "v1\n");

  // Upstream moves on; the copy gets a local edit and untracked files.
  WriteAll(seed / "plugins" / "new.yaml", "new\n");
  WriteAll(seed / "index.yaml", "v2\n");
  Commit("second");
  WriteAll(copy / "index.yaml", "local edit\n");
  WriteAll(copy / "stray.txt", "x");
  // A nested untracked directory checks that removal is not limited to top-level files.
  WriteAll(copy / "stray-dir" / "deep" / "f.txt", "x");

  ASSERT_FALSE(g.EnsureUpdated());
  EXPECT_EQ(ReadAll(copy / "index.yaml"), "v2\n");
  EXPECT_EQ(ReadAll(copy / "plugins" / "new.yaml"), "new\n");
  EXPECT_FALSE(fs::exists(copy / "stray.txt"));
  EXPECT_FALSE(fs::exists(copy / "stray-dir"));

  // Up to date: another update changes nothing and succeeds.
  ASSERT_FALSE(g.EnsureUpdated());
  EXPECT_EQ(ReadAll(copy / "index.yaml"), "v2\n");
}

TEST_F(GitUtilTest, DefaultBranchDisabledAndFailures) {
  fs::path copy = root.path() / "head-copy";
  GitUtil head = NewGitUtil("file://" + upstream.string(), copy.string(), "");
  EXPECT_EQ(head.ReferenceName, "HEAD");
  ASSERT_FALSE(head.EnsureUpdated());
  EXPECT_EQ(ReadAll(copy / "index.yaml"), "v1\n");
  WriteAll(seed / "index.yaml", "v2\n");
  Commit("second");
  ASSERT_FALSE(head.EnsureUpdated());
  EXPECT_EQ(ReadAll(copy / "index.yaml"), "v2\n");

  auto sink = std::make_shared<log::StringSink>();
  GitUtil off = NewGitUtil("file://" + upstream.string(), (root.path() / "never").string(), "main");
  off.DisableCloneOrUpdate = true;
  off.Logger = log::Logger::Json(sink);
  // Both return before taking any lock, so "never" is not created, and only the debug line shows
  // that they ran.
  EXPECT_FALSE(off.EnsureUpdated());
  EXPECT_FALSE(off.EnsureCloned());
  EXPECT_FALSE(fs::exists(root.path() / "never"));
  EXPECT_NE(sink->str().find("skipping clone/update for file://"), std::string::npos) << sink->str();

  GitUtil bad = NewGitUtil("file://" + (root.path() / "missing.git").string(), (root.path() / "b").string(), "main");
  Err err = bad.EnsureUpdated();
  ASSERT_TRUE(err);
  // The clone fails, so the chain holds the outer op and then CloneLocked's, which carries
  // EnsureCloned's name.
  EXPECT_EQ(interror::Ops(err), (std::vector<std::string>{"util.GitUtil.EnsureUpdated", "util.GitUtil.EnsureCloned"}));

  // head-copy is already cloned, so the clone step is skipped and the missing branch fails at the
  // reference lookup during the update.
  GitUtil noBranch = NewGitUtil("file://" + upstream.string(), copy.string(), "no-such-branch");
  err = noBranch.EnsureUpdated();
  ASSERT_TRUE(err);
  EXPECT_EQ(interror::Ops(err),
            (std::vector<std::string>{"util.GitUtil.EnsureUpdated", "util.GitUtil.updateAndCleanUntracked"}));

  // A ".git" that is a file is not a working copy.
  WriteAll(root.path() / "odd" / ".git", "gitdir: elsewhere\n");
  // The URI is never used: IsGitCloned only stats Path/.git.
  GitUtil odd = NewGitUtil("x", (root.path() / "odd").string(), "");
  EXPECT_FALSE(*odd.IsGitCloned());
}

TEST(Browser, OpensWebAddressesWithXdgOpen) {
  TempDir dir;
  fs::path bin = dir.path() / "bin";
  fs::path record = dir.path() / "record";
  std::string quoted = "'";  // the record's path as the shell reads it, whatever it holds
  for (char c : record.string()) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  // The fake opener appends its argument count and first argument, one per line.
  WriteAll(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" >> " + quoted + "'\n");
  fs::permissions(bin / "xdg-open", fs::perms::owner_all);
  std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  setenv("PATH", (bin.string() + ":" + oldPath).c_str(), 1);

  // Quotes, ";", "&" and "$()" in the address: a record of "1" followed by the address shows it
  // arrived as one unchanged argument.
  const std::string url = "https://example.test/login?a=1&b='two words';$(x)";
  std::ostringstream out;
  EXPECT_FALSE(browser::OpenBrowser(url, out));
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(ReadAll(record), "1\n" + url + "\n");

  // Only web addresses are handed over.
  std::ostringstream other;
  EXPECT_FALSE(browser::OpenBrowser("file:///etc/passwd", other));
  EXPECT_EQ(other.str(), "Error opening browser. Open the below URL in your browser:\nfile:///etc/passwd\n");
  // The record is unchanged, so the file address never reached the opener.
  EXPECT_EQ(ReadAll(record), "1\n" + url + "\n");

  // Without xdg-open: the fallback text, and still no error.
  setenv("PATH", (dir.path() / "empty").c_str(), 1);
  std::ostringstream fallback;
  EXPECT_FALSE(browser::OpenBrowser("http://example.test/", fallback));
  EXPECT_EQ(fallback.str(), "Error opening browser. Open the below URL in your browser:\nhttp://example.test/\n");
  setenv("PATH", oldPath.c_str(), 1);
}

}  // namespace
}  // namespace qox::plugins::gitrepo_test
