// The plugins commands on the built binary: a git index in a local bare
// repository, archives served by a loopback fake, and the installed plugin
// run by the top-level dispatch.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <thread>

#include "pkg/exec/exec.h"
#include "pkg/plugins/types.h"
#include "tests/support/archives.h"
#include "tests/support/fake_server.h"
#include "tests/support/harness.h"

namespace qox::testing {
namespace {

std::vector<std::string> Tree(const fs::path& dir) {
  std::vector<std::string> out;
  if (!fs::exists(dir)) return out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) out.push_back(e.path().lexically_relative(dir).string());
  std::sort(out.begin(), out.end());
  return out;
}

class Plugins : public ::testing::Test {
 protected:
  void SetUp() override {
    box.env["TRELVO_QOX_SHOW_UPDATE_NOTIFICATION"] = "false";
    box.env["TMPDIR"] = tmp.path().string();
    for (const char* v : {"1.0.0", "1.1.0"}) {
      archives[std::string("/hello-") + v + ".tgz"] =
          MakeTarGz({{"bin/", "", 0755, ArchiveEntry::Type::Dir},
                     {"bin/hello", std::string("#!/bin/sh\necho \"hello ") + v + " $*\"\n", 0755},
                     {"README", "docs"}});
    }
    archives["/win.zip"] = MakeZip({{"w.exe", "MZ"}});
    server.server().Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      auto it = archives.find(req.path);
      if (it == archives.end()) {
        res.status = 404;
        res.set_content("<html>missing</html>", "text/html");
        return;
      }
      res.set_content(it->second, "application/octet-stream");
    });
    server.Start();

    Git(root.path(), {"init", "-q", "--bare", "-b", "master", (root.path() / "index.git").string()});
    Git(root.path(), {"clone", "-q", (root.path() / "index.git").string(), seed.string()});
    Git(seed, {"checkout", "-q", "-b", "master"});
    Hello("1.0.0", archives["/hello-1.0.0.tgz"]);
    Hello("1.1.0", archives["/hello-1.1.0.tgz"]);
    Manifest("secret/1.yaml", "secret", "1.0.0", "Visible", "linux-amd64", "/hello-1.0.0.tgz", "");
    Manifest("secret/2.yaml", "secret", "2.0.0", "Hidden newest", "linux-amd64", "/hello-1.0.0.tgz", "hidden: true\n");
    Manifest("winonly.yaml", "winonly", "0.1.0", "Windows only", "windows-amd64", "/win.zip", "");
    Manifest("wordy.yaml", "wordy", "2.0.0", std::string(47, 'w') + "XYZW", "linux-amd64", "/win.zip", "");
    Manifest("badsum.yaml", "badsum", "1.0.0", "Wrong digest", "linux-amd64", "/hello-1.0.0.tgz", "", std::string(64, '0'));
    Commit();
    box.env["TRELVO_QOX_PLUGIN_INDEX_URL"] = "file://" + (root.path() / "index.git").string();
  }

  void Git(const fs::path& dir, std::vector<std::string> args) {
    args.insert(args.begin(), {"-C", dir.string()});
    auto cmd = exec::Command(runctx::Background(), "git", args,
                             {exec::WithEnvVars({"HOME=" + root.path().string(), "GIT_CONFIG_NOSYSTEM=1",
                                                 "GIT_AUTHOR_NAME=t", "GIT_AUTHOR_EMAIL=t@example.test",
                                                 "GIT_COMMITTER_NAME=t", "GIT_COMMITTER_EMAIL=t@example.test"})});
    ASSERT_TRUE(cmd);
    auto out = cmd->CombinedOutput();
    ASSERT_TRUE(out) << out.error().Message();
  }
  void Commit() {
    Git(seed, {"add", "-A"});
    Git(seed, {"commit", "-q", "-m", "index"});
    Git(seed, {"push", "-q", "origin", "master"});
  }
  std::string Manifest(const std::string& file, const std::string& name, const std::string& version,
                       const std::string& desc, const std::string& selector, const std::string& path,
                       const std::string& extra, std::string sha = "") {
    if (sha.empty()) sha = Sha256Hex(archives[path]);
    std::string text = "name: " + name + "\nversion: " + version + "\nshortDescription: " + desc + "\n" + extra +
                       "platforms:\n  - uri: " + server.url(path) + "\n    sha256: " + sha +
                       "\n    files:\n      - from: bin/hello\n        to: .\n    selector: " + selector +
                       "\n    bin: hello\n";
    WriteAll(seed / "plugins" / file, text);
    return text;
  }
  void Hello(const std::string& v, const std::string&) {
    manifests[v] = Manifest("hello/" + v + ".yaml", "hello", v, "Says hello", "linux-amd64", "/hello-" + v + ".tgz", "");
  }
  fs::path Base() const { return box.home() / ".qox" / "plugins"; }
  // The installed state: store, bin and receipts.
  std::vector<std::string> State() const {
    std::vector<std::string> out;
    for (const char* d : {"store", "bin", "receipts"}) {
      for (const auto& e : Tree(Base() / d)) out.push_back(std::string(d) + "/" + e);
    }
    return out;
  }
  plugins::Plugin Receipt() const { return *plugins::DecodePlugin(ReadAll(Base() / "receipts" / "hello.yaml")); }

  TempDir root, tmp;
  fs::path seed = root.path() / "seed";
  std::map<std::string, std::string> archives;
  std::map<std::string, std::string> manifests;
  FakeServer server;
  Sandbox box;
};

std::string Row(const std::string& a, const std::string& b, const std::string& c, const std::string& d) {
  auto pad = [](std::string s, size_t w) { return s + std::string(w - s.size(), ' '); };
  return pad(a, 9) + pad(b, 52) + pad(c, 9) + d + "\n";
}

// The list of the index as SetUp makes it, nothing installed.
const std::string kIndexTable = Row("NAME", "DESCRIPTION", "VERSION", "INSTALLED") +
                                Row("badsum", "Wrong digest", "1.0.0", "no") + Row("hello", "Says hello", "1.1.0", "no") +
                                Row("winonly", "Windows only", "0.1.0", "unavailable on linux") +
                                Row("wordy", std::string(47, 'w') + "...", "2.0.0", "no");

TEST_F(Plugins, ListInstallRunUpgradeUninstall) {
  RunResult list = box.Run({"plugins", "list"});
  ASSERT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(list.out, kIndexTable);
  box.env["TRELVO_QOX_INTERNAL_GOD_MODE"] = " true ";
  RunResult god = box.Run({"plugins", "ls", "--dont-update-index"});
  ASSERT_EQ(god.status, 0) << god.err;
  EXPECT_NE(god.out.find(Row("secret", "Hidden newest", "2.0.0", "no")), std::string::npos) << god.out;
  box.env.erase("TRELVO_QOX_INTERNAL_GOD_MODE");

  RunResult install = box.Run({"plugins", "install", "hello"});
  ASSERT_EQ(install.status, 0) << install.err;
  EXPECT_NE(Messages(install.err).find("plugin installed"), std::string::npos) << install.err;
  EXPECT_EQ(State(), (std::vector<std::string>{"store/hello", "store/hello/1.1.0", "store/hello/1.1.0/hello",
                                               "bin/trelvo-hello", "receipts/hello.yaml"}));
  EXPECT_EQ(fs::read_symlink(Base() / "bin" / "trelvo-hello"), Base() / "store" / "hello" / "1.1.0" / "hello");
  EXPECT_EQ(Receipt(), *plugins::DecodePlugin(manifests["1.1.0"]));
  RunResult run = box.Run({"hello", "a", "b"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "hello 1.1.0 a b\n");

  RunResult again = box.Run({"plugins", "install", "hello"});
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(Messages(again.err), "\"can't install, plugin is already installed\"\n");

  RunResult older = box.Run({"plugins", "install", "hello", "--version", "1.0.0"});
  ASSERT_EQ(older.status, 0) << older.err;
  EXPECT_EQ(Receipt().Version, "1.0.0");
  EXPECT_EQ(fs::read_symlink(Base() / "bin" / "trelvo-hello"), Base() / "store" / "hello" / "1.0.0" / "hello");
  EXPECT_TRUE(fs::exists(Base() / "store" / "hello" / "1.1.0"));
  list = box.Run({"plugins", "list", "--dont-update-index"});
  EXPECT_NE(list.out.find(Row("hello", "Says hello", "1.0.0", "yes")), std::string::npos) << list.out;

  RunResult upgrade = box.Run({"plugins", "upgrade", "hello"});
  ASSERT_EQ(upgrade.status, 0) << upgrade.err;
  EXPECT_EQ(Messages(upgrade.err), "Plugin upgraded\n");
  EXPECT_EQ(Receipt().Version, "1.1.0");
  EXPECT_FALSE(fs::exists(Base() / "store" / "hello" / "1.0.0"));
  EXPECT_EQ(box.Run({"hello"}).out, "hello 1.1.0 \n");
  RunResult noUpgrade = box.Run({"plugins", "update", "hello"});
  EXPECT_EQ(noUpgrade.status, 0);
  EXPECT_EQ(Messages(noUpgrade.err), "\"can't upgrade, the newest version is already installed\"\n");

  RunResult uninstall = box.Run({"plugins", "uninstall", "hello"});
  ASSERT_EQ(uninstall.status, 0) << uninstall.err;
  EXPECT_TRUE(State().empty()) << ::testing::PrintToString(State());
  RunResult twice = box.Run({"plugins", "remove", "hello"});
  EXPECT_EQ(twice.status, 1);
  EXPECT_EQ(Messages(twice.err), "Failed to uninstall plugin hello: plugin is not installed\n");

  EXPECT_TRUE(Tree(tmp.path()).empty()) << ::testing::PrintToString(Tree(tmp.path()));
}

TEST_F(Plugins, WrongDigestChangesNothing) {
  ASSERT_EQ(box.Run({"plugins", "install", "hello", "--version", "1.0.0"}).status, 0);
  auto before = State();
  RunResult bad = box.Run({"plugins", "install", "badsum"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(Messages(bad.err),
            "Failed to install plugin \"badsum\": install failed: failed to unpack into staging dir: failed to unpack the "
            "plugin archive: checksum does not match, want: " + std::string(64, '0') + ", got " +
                Sha256Hex(archives["/hello-1.0.0.tgz"]) + "\n");
  EXPECT_EQ(State(), before);
  EXPECT_TRUE(Tree(tmp.path()).empty()) << ::testing::PrintToString(Tree(tmp.path()));

  RunResult args = box.Run({"plugins", "install", "a", "b"});
  EXPECT_EQ(args.status, 1);
  EXPECT_NE(args.err.find("accepts 1 arg(s), received 2"), std::string::npos) << args.err;
  RunResult unsafe = box.Run({"plugins", "uninstall", "../hello"});
  EXPECT_EQ(unsafe.status, 1);
  EXPECT_EQ(Messages(unsafe.err), "Failed to uninstall plugin ../hello: plugin name \"../hello\" not allowed\n");
  EXPECT_EQ(State(), before);
}

// Runs started together on a fresh home wait for the one that clones the
// index, then read it whole.
TEST_F(Plugins, ConcurrentFirstListsAllSucceed) {
  std::vector<RunResult> results(4);
  {
    std::vector<std::jthread> runs;
    for (size_t i = 0; i < results.size(); ++i) {
      runs.emplace_back([&, i] { results[i] = box.Run({"plugins", "list"}); });
    }
  }
  for (const auto& r : results) {
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, kIndexTable);
  }
  std::vector<std::string> base;
  for (const auto& e : fs::directory_iterator(Base())) base.push_back(e.path().filename().string());
  std::sort(base.begin(), base.end());
  EXPECT_EQ(base, (std::vector<std::string>{"bin", "index", "receipts", "store"}));  // no lock file
}

// Texts of the index reach the terminal with their control characters shown.
TEST_F(Plugins, ListEscapesControlCharacters) {
  Manifest("colors.yaml", "colors", "1.0.0", "\"\\e[31mred\\e[0m\\a\\u009b\"", "linux-amd64", "/hello-1.0.0.tgz", "");
  Commit();
  RunResult list = box.Run({"plugins", "list"});
  ASSERT_EQ(list.status, 0) << list.err;
  EXPECT_NE(list.out.find(Row("colors", "\\e[31mred\\e[0m\\a\\u009b", "1.0.0", "no")), std::string::npos) << list.out;
  EXPECT_EQ(list.out.find_first_of("\x1b\a"), std::string::npos);
  EXPECT_EQ(list.out.find("\xc2\x9b"), std::string::npos);
}

}  // namespace
}  // namespace qox::testing
