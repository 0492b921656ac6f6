// The plugins commands on the built binary: a git index in a local bare
// repository, archives served by a loopback fake, and the installed plugin
// run by the top-level dispatch.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <thread>

#include "pkg/plugins/types.h"
#include "tests/support/archives.h"
#include "tests/support/fake_server.h"
#include "tests/support/harness.h"

namespace qox::testing::plugins_test {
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
      if (req.path == "/endless") {
        res.set_chunked_content_provider("application/octet-stream", [](size_t, httplib::DataSink& sink) {
          static const std::string block(16384, '\0');
          return sink.write(block.data(), block.size());
        });
        return;
      }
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

  void Git(const fs::path& dir, std::vector<std::string> args) { testing::Git(root.path(), dir, std::move(args)); }
  void Commit() {
    Git(seed, {"add", "-A"});
    Git(seed, {"commit", "-q", "-m", "index"});
    Git(seed, {"push", "-q", "origin", "master"});
  }
  // path: on the fake server, or a whole address.
  using Files = std::vector<std::pair<std::string, std::string>>;
  std::string Manifest(const std::string& file, const std::string& name, const std::string& version,
                       const std::string& desc, const std::string& selector, const std::string& path,
                       const std::string& extra, std::string sha = "", const Files& files = {{"bin/hello", "."}},
                       const std::string& bin = "hello") {
    if (sha.empty()) sha = Sha256Hex(archives[path]);
    std::string uri = path.starts_with("/") ? server.url(path) : path;
    std::string text = "name: " + name + "\nversion: " + version + "\nshortDescription: " + desc + "\n" + extra +
                       "platforms:\n  - uri: " + uri + "\n    sha256: " + sha + "\n    files:\n";
    for (const auto& [from, to] : files) text += "      - from: \"" + from + "\"\n        to: \"" + to + "\"\n";
    text += "    selector: " + selector + "\n    bin: " + bin + "\n";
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
  plugins::Plugin Receipt(const std::string& name = "hello") const {
    return *plugins::DecodePlugin(ReadAll(Base() / "receipts" / (name + ".yaml")));
  }

  TempDir root, tmp;
  fs::path seed = root.path() / "seed";
  std::map<std::string, std::string> archives;
  std::map<std::string, std::string> manifests;
  FakeServer server;
  Sandbox box;
};

// The runs that are cut short are a suite of their own: each suite is an
// entry, and entries run side by side.
class PluginsInterrupted : public Plugins {};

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

// What comes from outside is bounded: a file address reads regular files
// only, a download stops at the size limit, a server that accepts and never
// answers fails on the stall limit, and unpacking stops at the size limit.
// Each failure leaves nothing: no installed state, no download directory.
TEST_F(Plugins, DownloadsAndUnpackingAreBounded) {
  // Accepted by the system, never answered.
  SilentServer silent;
  ASSERT_NE(silent.port(), 0);
  const std::string silentURL = silent.url("http", "/plugin.tgz");

  archives["/bomb.tgz"] = MakeTarGz({{"bin/hello", "#!/bin/sh\n", 0755},
                                     {.name = "bin/big", .content = "x", .type = ArchiveEntry::Type::Sparse, .size = 4ULL << 30}});
  const std::string anySum(64, 'a');
  Manifest("zero.yaml", "zero", "1.0.0", "d", "linux-amd64", "file:///dev/zero", "", anySum);
  Manifest("endless.yaml", "endless", "1.0.0", "d", "linux-amd64", "/endless", "", anySum);
  Manifest("silent.yaml", "silent", "1.0.0", "d", "linux-amd64", silentURL, "", anySum);
  Manifest("bomb.yaml", "bomb", "1.0.0", "d", "linux-amd64", "/bomb.tgz", "");
  Commit();
  box.env["TRELVO_QOX_MAX_DOWNLOAD_SIZE"] = "65536";
  box.env["TRELVO_QOX_DOWNLOAD_STALL_TIMEOUT"] = "1";

  const std::string prefix = "install failed: failed to unpack into staging dir: failed to unpack the plugin archive: ";
  const std::string tooLarge = "larger than the size limit of 65536 bytes (set TRELVO_QOX_MAX_DOWNLOAD_SIZE to change it)";
  struct Case {
    std::string name, error;
  } cases[] = {
      {"zero", "failed to obtain plugin archive: failed to open archive file \"/dev/zero\" for reading: not a regular "
               "file (character device)"},
      {"endless", "failed to obtain plugin archive: failed to download \"" + server.url("/endless") +
                      "\": the download is " + tooLarge},
      {"silent", "failed to obtain plugin archive: failed to download \"" + silentURL + "\": GET \"" + silentURL +
                     "\": no data received for 1s (set TRELVO_QOX_DOWNLOAD_STALL_TIMEOUT to change it)"},
      {"bomb", "failed to extract file: tar extraction error: the archive unpacks to more than the size limit of 65536 "
               "bytes (set TRELVO_QOX_MAX_DOWNLOAD_SIZE to change it)"},
  };
  for (const auto& c : cases) {
    RunResult r = box.Run({"plugins", "install", c.name});
    EXPECT_EQ(r.status, 1) << c.name << ": " << r.err;
    EXPECT_EQ(Messages(r.err), "Failed to install plugin \"" + c.name + "\": " + prefix + c.error + "\n") << c.name;
    EXPECT_TRUE(State().empty()) << c.name << ": " << ::testing::PrintToString(State());
    EXPECT_TRUE(Tree(tmp.path()).empty()) << c.name << ": " << ::testing::PrintToString(Tree(tmp.path()));
  }
}

// Files named by globs: "*" takes hidden names too, but never a directory's
// "." or ".."; a pattern that reaches out of the archive is refused and
// leaves nothing behind.
TEST_F(Plugins, FilesNamedByGlobs) {
  archives["/glob.tgz"] = MakeTarGz({{"bin/", "", 0755, ArchiveEntry::Type::Dir},
                                     {"bin/hello", "#!/bin/sh\necho \"glob $*\"\n", 0755},
                                     {"bin/nested", "#!/bin/sh\necho \"glob $*\"\n", 0755},
                                     {".hidden", "h"},
                                     {"README", "docs"}});
  struct Case {
    std::string name;
    Files files;
    std::string bin;
    std::vector<std::string> store;  // of the version directory; empty: refused
  } cases[] = {
      {"star", {{"*", "."}}, "bin/hello", {".hidden", "README", "bin", "bin/hello", "bin/nested"}},
      {"binstar", {{"bin/*", "bin"}}, "bin/hello", {"bin", "bin/hello", "bin/nested"}},
      {"dotstar", {{"bin/hello", "."}, {".*", "."}}, "hello", {".hidden", "hello"}},
      // "*/nested" must not match the unpacked directory through "..".
      {"nested", {{"*/nested", "."}}, "nested", {"nested"}},
      {"updir", {{"../*", "."}}, "hello", {}},
  };
  for (const auto& c : cases) {
    Manifest(c.name + ".yaml", c.name, "1.0.0", "Globs", "linux-amd64", "/glob.tgz", "", "", c.files, c.bin);
  }
  Commit();
  for (const auto& c : cases) {
    RunResult install = box.Run({"plugins", "install", c.name});
    if (c.store.empty()) {
      EXPECT_EQ(install.status, 1) << c.name;
      EXPECT_NE(LastMessage(install.err).find("is not a subpath"), std::string::npos) << c.name << ": " << install.err;
      continue;
    }
    ASSERT_EQ(install.status, 0) << c.name << ": " << install.err;
    EXPECT_EQ(Tree(Base() / "store" / c.name / "1.0.0"), c.store) << c.name;
    RunResult run = box.Run({c.name, "x"});
    EXPECT_EQ(run.out, "glob x\n") << c.name << ": " << run.err;
  }
  for (const auto& entry : State()) EXPECT_EQ(entry.find("updir"), std::string::npos) << entry;
  EXPECT_TRUE(Tree(tmp.path()).empty()) << ::testing::PrintToString(Tree(tmp.path()));
}

// A failed install takes its files back out of the store, and files that no
// receipt vouches for (as a run stopped half-way leaves them) are replaced by
// the next install, never reused.
TEST_F(Plugins, FailedInstallLeavesNothingToReuse) {
  archives["/fixme-bad.tgz"] = MakeTarGz({{"stale", "from the broken archive"}});
  archives["/fixme.tgz"] = MakeTarGz({{"fixme", "#!/bin/sh\necho fixed\n", 0755}});
  Manifest("fixme.yaml", "fixme", "1.0.0", "Fixed later", "linux-amd64", "/fixme-bad.tgz", "", "", {{"*", "."}}, "fixme");
  Commit();
  RunResult bad = box.Run({"plugins", "install", "fixme"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(LastMessage(bad.err).find("cannot be found in extracted archive"), std::string::npos) << bad.err;
  EXPECT_TRUE(State().empty()) << ::testing::PrintToString(State());

  WriteAll(Base() / "store" / "fixme" / "1.0.0" / "stale", "unverified");
  Manifest("fixme.yaml", "fixme", "1.0.0", "Fixed later", "linux-amd64", "/fixme.tgz", "", "", {{"*", "."}}, "fixme");
  Commit();
  RunResult good = box.Run({"plugins", "install", "fixme"});
  ASSERT_EQ(good.status, 0) << good.err;
  EXPECT_EQ(Tree(Base() / "store" / "fixme"), (std::vector<std::string>{"1.0.0", "1.0.0/fixme"}));
  EXPECT_EQ(Receipt("fixme").Platforms.at(0).Sha256, Sha256Hex(archives["/fixme.tgz"]));
  EXPECT_EQ(box.Run({"fixme"}).out, "fixed\n");

  // A receipt that cannot be written takes the new files and bin entry back.
  fs::create_directories(Base() / "receipts" / "hello.yaml");
  WriteAll(box.work() / "hello.yaml", manifests["1.0.0"]);
  RunResult noReceipt = box.Run({"plugins", "install", "hello", "--manifest-file", "hello.yaml"});
  EXPECT_EQ(noReceipt.status, 1);
  EXPECT_NE(LastMessage(noReceipt.err).find("installation receipt could not be stored"), std::string::npos)
      << noReceipt.err;
  EXPECT_FALSE(fs::exists(Base() / "store" / "hello"));
  EXPECT_FALSE(fs::is_symlink(Base() / "bin" / "trelvo-hello"));
}

// An upgrade to a version without its executable fails and leaves the
// installed version as it was: its files, bin entry and receipt.
TEST_F(Plugins, FailedUpgradeKeepsTheWorkingVersion) {
  ASSERT_EQ(box.Run({"plugins", "install", "hello", "--version", "1.0.0"}).status, 0);
  auto before = State();
  auto receipt = Receipt();
  Manifest("hello/2.0.0.yaml", "hello", "2.0.0", "Says hello", "linux-amd64", "/hello-1.1.0.tgz", "", "",
           {{"README", "."}});
  Commit();
  ASSERT_EQ(box.Run({"plugins", "list"}).status, 0);  // brings the index clone up to date
  RunResult upgrade = box.Run({"plugins", "upgrade", "hello"});
  EXPECT_EQ(upgrade.status, 1);
  EXPECT_NE(LastMessage(upgrade.err)
                .find("Failed to upgrade plugin \"hello\": failed to install new version: failed to link installed "
                      "plugin: can't create symbolic link"),
            std::string::npos)
      << upgrade.err;
  EXPECT_EQ(State(), before);
  EXPECT_EQ(Receipt(), receipt);
  RunResult run = box.Run({"hello", "a"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "hello 1.0.0 a\n");
}

// The entries under the ".qox-copy-*" directories of dir: a copy into the
// store in progress.
size_t CopiedEntries(const fs::path& dir) {
  size_t n = 0;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->path().filename().string().starts_with(".qox-copy-")) continue;
    std::error_code walk;
    for (fs::recursive_directory_iterator r(it->path(), walk), rend; !walk && r != rend; r.increment(walk)) ++n;
  }
  return n;
}

// With the temporary directory on another filesystem than the store, an
// install copies into the store. Interrupted there (file creation slowed as
// on a slow disk), it takes everything back: nothing left in the temporary
// directory, no half store, an installed version, its bin entry and receipt
// as they were. The next install succeeds and leaves nothing beside the
// version, not even what a run killed outright left there.
TEST_F(PluginsInterrupted, InterruptedCopyIntoTheStoreLeavesNothing) {
  std::vector<ArchiveEntry> many{{"hello", "#!/bin/sh\necho many\n", 0755}};
  for (int i = 0; i < 150; ++i) many.push_back({"lib/f" + std::to_string(i), "x"});
  archives["/many.tgz"] = MakeTarGz(many);
  const Files all{{"*", "."}};
  Manifest("many.yaml", "many", "1.0.0", "Many files", "linux-amd64", "/many.tgz", "", "", all, "hello");
  Commit();
  ASSERT_EQ(box.Run({"plugins", "install", "hello", "--version", "1.0.0"}).status, 0);
  // hello 1.0.0 again, from another build: the installed version is replaced.
  box.WriteFile("rebuilt.yaml", Manifest("rebuilt.yaml", "hello", "1.0.0", "Says hello", "linux-amd64", "/many.tgz",
                                         "", "", all, "hello"));
  struct Case {
    std::string name;
    std::vector<std::string> args;
  } cases[] = {
      {"many", {"plugins", "install", "many"}},
      {"hello", {"plugins", "install", "hello", "--manifest-file", "rebuilt.yaml"}},
  };
  const auto receipt = Receipt();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto before = State();
    const fs::path store = Base() / "store" / c.name;
    box.env["TRELVO_QOX_TEST_OTHER_DEVICE"] = tmp.path().string();
    box.env["TRELVO_QOX_TEST_SLOW_CREATE"] = "10";
    bool copying = false;
    RunResult cut = box.RunWhile(c.args, [&](pid_t pid) {
      copying = PollFor([&] { return CopiedEntries(store) >= 20; });
      kill(pid, SIGINT);
    });
    ASSERT_TRUE(copying) << "no copy into the store was seen: " << cut.err;
    EXPECT_EQ(cut.status, 1) << cut.err;
    EXPECT_TRUE(Has(cut.err, "Process interrupted. Terminating gracefully...")) << cut.err;
    EXPECT_EQ(State(), before);
    EXPECT_TRUE(Tree(tmp.path()).empty()) << ::testing::PrintToString(Tree(tmp.path()));
    EXPECT_EQ(Receipt(), receipt);
    EXPECT_EQ(box.Run({"hello"}).out, "hello 1.0.0 \n");

    box.env.erase("TRELVO_QOX_TEST_SLOW_CREATE");
    WriteAll(store / ".qox-copy-Cut123" / "1.0.0" / "hello", "what a killed run left");
    RunResult again = box.Run(c.args);
    ASSERT_EQ(again.status, 0) << again.err;
    auto tree = Tree(store);
    EXPECT_EQ(tree.size(), 1 + many.size() + 1) << ::testing::PrintToString(tree);  // 1.0.0, lib and the files
    for (const auto& e : tree) EXPECT_TRUE(e.starts_with("1.0.0")) << e;
    EXPECT_EQ(box.Run({c.name}).out, "many\n");
    EXPECT_TRUE(Tree(tmp.path()).empty()) << ::testing::PrintToString(Tree(tmp.path()));
  }
}

// A plugin of many files, "many" 1.0.0: its executable and 60 more.
std::vector<ArchiveEntry> ManyFiles() {
  std::vector<ArchiveEntry> many{{"hello", "#!/bin/sh\necho many\n", 0755}};
  for (int i = 0; i < 60; ++i) many.push_back({"lib/f" + std::to_string(i), "x"});
  return many;
}

// The trash directories an uninstall leaves in the store when cut.
bool HasTrash(const fs::path& store) {
  std::error_code ec;
  for (fs::directory_iterator it(store, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with(".qox-trash-")) return true;
  }
  return false;
}

// An uninstall interrupted by each ending signal, in the rename that puts
// the store directory aside (renames slowed) or in the removal of what was
// put aside (removals slowed), ends with the plugin removed: no receipt, no
// bin entry, no version directory. `plugins list` says so, the command is
// unknown, and what was put aside is gone after the list.
TEST_F(PluginsInterrupted, InterruptedUninstallEndsRemoved) {
  archives["/many.tgz"] = MakeTarGz(ManyFiles());
  Manifest("many.yaml", "many", "1.0.0", "Many files", "linux-amd64", "/many.tgz", "", "", {{"*", "."}}, "hello");
  Commit();
  struct Case {
    int sig;
    std::string slow;  // the variable that slows the disk
  } cases[] = {{SIGINT, "TRELVO_QOX_TEST_SLOW_REMOVE"},
               {SIGTERM, "TRELVO_QOX_TEST_SLOW_REMOVE"},
               {SIGHUP, "TRELVO_QOX_TEST_SLOW_REMOVE"},
               {SIGTERM, "TRELVO_QOX_TEST_SLOW_RENAME"}};
  const fs::path store = Base() / "store";
  const fs::path entry = Base() / "bin" / "trelvo-many";
  const fs::path receipt = Base() / "receipts" / "many.yaml";
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(strsignal(c.sig)) + " with " + c.slow);
    box.env.erase("TRELVO_QOX_TEST_SLOW_REMOVE");
    box.env.erase("TRELVO_QOX_TEST_SLOW_RENAME");
    RunResult install = box.Run({"plugins", "install", "many"});
    ASSERT_EQ(install.status, 0) << install.err;
    ASSERT_EQ(box.Run({"many"}).out, "many\n");
    const bool inRemoval = c.slow == "TRELVO_QOX_TEST_SLOW_REMOVE";
    box.env[c.slow] = inRemoval ? "20" : "1000";
    bool seen = false;
    RunResult cut = box.RunWhile({"plugins", "uninstall", "many"}, [&](pid_t pid) {
      seen = PollFor([&] {
        if (inRemoval) return HasTrash(store) && !fs::exists(receipt);
        return !fs::is_symlink(entry);
      });
      kill(pid, c.sig);
    });
    ASSERT_TRUE(seen) << "the uninstall was not seen at its step: " << cut.err;
    EXPECT_EQ(cut.status, 1) << cut.err;
    EXPECT_TRUE(Has(cut.err, "Process interrupted. Terminating gracefully...")) << cut.err;
    EXPECT_FALSE(fs::exists(receipt));
    EXPECT_FALSE(fs::is_symlink(entry));
    EXPECT_FALSE(fs::exists(store / "many"));

    box.env.erase(c.slow);
    RunResult run = box.Run({"many"});
    EXPECT_NE(run.status, 0);
    EXPECT_EQ(run.out, "");
    RunResult list = box.Run({"plugins", "list", "--dont-update-index"});
    EXPECT_NE(list.out.find(Row("many", "Many files", "1.0.0", "no")), std::string::npos) << list.out;
    EXPECT_TRUE(State().empty()) << ::testing::PrintToString(State());
  }
}

// Removals slowed, an install across filesystems interrupted by each ending
// signal while it removes the gathered copy from the temporary directory:
// the removal is seen through, however much longer it takes than the wait
// for a cleanup that does not move on, and the plugin ends not installed,
// with nothing left in the store or the temporary directory.
TEST_F(PluginsInterrupted, InterruptedInstallRemovesItsCopies) {
  archives["/many.tgz"] = MakeTarGz(ManyFiles());
  Manifest("many.yaml", "many", "1.0.0", "Many files", "linux-amd64", "/many.tgz", "", "", {{"*", "."}}, "hello");
  Commit();
  box.env["TRELVO_QOX_TEST_OTHER_DEVICE"] = tmp.path().string();
  box.env["TRELVO_QOX_TEST_SLOW_REMOVE"] = "20";  // some 1.3 s for each copy of the plugin
  box.env["TRELVO_QOX_TEST_CLEANUP_LIMIT"] = "1000";
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    bool seen = false;
    RunResult cut = box.RunWhile({"plugins", "install", "many"}, [&](pid_t pid) {
      seen = PollFor([&] { return fs::exists(Base() / "store" / "many" / "1.0.0" / "hello"); });
      kill(pid, sig);
    });
    ASSERT_TRUE(seen) << "the version directory never appeared: " << cut.err;
    EXPECT_EQ(cut.status, 1) << cut.err;
    EXPECT_TRUE(State().empty()) << ::testing::PrintToString(State());
    EXPECT_TRUE(Tree(tmp.path()).empty()) << ::testing::PrintToString(Tree(tmp.path()));
  }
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

// Texts of the index reach the terminal with their control characters shown;
// with bidi controls escaped too, the columns keep their places.
TEST_F(Plugins, ListEscapesControlCharacters) {
  Manifest("colors.yaml", "colors", "1.0.0", "\"\\e[31mred\\e[0m\\a\\u009b\"", "linux-amd64", "/hello-1.0.0.tgz", "");
  Manifest("rtl.yaml", "rtl", "1.0.0", "\"left \\u202eright\\u2066 iso\"", "linux-amd64", "/hello-1.0.0.tgz", "");
  Commit();
  RunResult list = box.Run({"plugins", "list"});
  ASSERT_EQ(list.status, 0) << list.err;
  EXPECT_NE(list.out.find(Row("colors", "\\e[31mred\\e[0m\\a\\u009b", "1.0.0", "no")), std::string::npos) << list.out;
  EXPECT_NE(list.out.find(Row("rtl", "left \\u202eright\\u2066 iso", "1.0.0", "no")), std::string::npos) << list.out;
  EXPECT_EQ(list.out.find("\u202e"), std::string::npos);
  EXPECT_EQ(list.out.find_first_of("\x1b\a"), std::string::npos);
  EXPECT_EQ(list.out.find("\xc2\x9b"), std::string::npos);
}

}  // namespace
}  // namespace qox::testing::plugins_test
