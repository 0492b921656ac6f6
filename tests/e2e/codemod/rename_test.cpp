// rename-graphql-prefixes on a project of many metadata files: the files
// change all together or not at all, whatever stops the run, and a rewrite
// never goes through a link out of the project.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <thread>

#include "tests/support/harness.h"

namespace qox::testing::rename_test {
namespace {

namespace fs = std::filesystem;

constexpr int kFiles = 300;

std::string ObjectTypeDoc(const std::string& name) {
  return "kind: ObjectType\nversion: v1\ndefinition:\n  name: " + name +
         "\n  fields:\n    - name: id\n      type: Int!\n  graphql:\n    typeName: " + name +
         "\n    inputTypeName: " + name + "Input\n";
}

bool Gone(pid_t pid) {
  if (kill(pid, 0) != 0) return true;
  std::string stat = ReadAll("/proc/" + std::to_string(pid) + "/stat");
  auto close = stat.rfind(')');
  return close != std::string::npos && stat.size() > close + 2 && stat[close + 2] == 'Z';  // a zombie has ended
}

class RenamePrefixes : public ::testing::Test {
 protected:
  void SetUp() override {
    box.env["TRELVO_QOX_SHOW_UPDATE_NOTIFICATION"] = "false";
    box.env["TMPDIR"] = tmp.path().string();
    box.WriteFile("trelvo.yaml", "version: v3\n");
    WriteTree();
  }
  void WriteTree() const {
    box.WriteFile("app/subgraph.yaml",
                  "kind: Subgraph\nversion: v2\ndefinition:\n  name: app\n  generator:\n    rootPath: .\n"
                  "  includePaths:\n    - metadata\n");
    for (int i = 0; i < kFiles; ++i) {
      std::string name = "T" + std::to_string(1000 + i);
      box.WriteFile("app/metadata/" + name + ".vqd", ObjectTypeDoc(name));
    }
  }
  RunResult Rename() const {
    return box.Run({"codemod", "rename-graphql-prefixes", "--subgraph", "app/subgraph.yaml", "--graphql-type-name", "App_"});
  }
  Sandbox box;
  TempDir tmp;
};

TEST_F(RenamePrefixes, RenamesEveryFile) {
  RunResult r = Rename();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(box.ReadFile("app/metadata/T1000.vqd").find("typeName: App_T1000\n"), std::string::npos);
  EXPECT_NE(box.ReadFile("app/metadata/T1299.vqd").find("typeName: App_T1299\n"), std::string::npos);
  EXPECT_NE(box.ReadFile("app/subgraph.yaml").find("graphqlTypeNamePrefix: App_"), std::string::npos);
}

// Stopped half-way through staging, by a signal to qox (the tool is ended
// with it), by a hang-up that reaches the tool itself (a closed terminal
// sends it to the whole foreground group) or by qox's sudden end (the tool
// follows it): no file changed, no staged or temporary file left, no tool
// left running.
TEST_F(RenamePrefixes, StoppedWhileStagingLeavesTheOldTree) {
  const auto before = RegularFiles(box.work());
  struct Case {
    int sig;
    bool toTool;  // sent to the tool rather than to qox
    int status;
  };
  for (const Case& c : {Case{SIGTERM, false, 1}, Case{SIGHUP, false, 1}, Case{SIGHUP, true, 1},
                        Case{SIGKILL, false, 128 + SIGKILL}}) {
    SCOPED_TRACE(std::string(strsignal(c.sig)) + (c.toTool ? " to the tool" : " to qox"));
    fs::path marker = tmp.path() / "paused";
    fs::remove(marker);
    box.env["TRELVO_QOX_TEST_PAUSE_STAGED"] = std::to_string(kFiles / 2) + ":" + marker.string();
    pid_t tool = 0;
    RunResult r = box.RunWhile(
        {"codemod", "rename-graphql-prefixes", "--subgraph", "app/subgraph.yaml", "--graphql-type-name", "App_"},
        [&](pid_t qox) {
          if (!PollFor([&] { return !ReadAll(marker).empty(); })) return;
          tool = std::stoi(ReadAll(marker));
          kill(c.toTool ? tool : qox, c.sig);
        });
    ASSERT_NE(tool, 0) << r.err;
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_TRUE(PollFor([&] { return Gone(tool); }));
    // Every file old, nothing staged left beside them.
    const auto after = RegularFiles(box.work());
    EXPECT_TRUE(after == before);
    for (const auto& [path, text] : after)
      if (!before.contains(path)) ADD_FAILURE() << "left behind: " << path;
    for (const auto& [path, text] : before)
      if (auto it = after.find(path); it == after.end() || it->second != text) ADD_FAILURE() << "changed: " << path;
  }
}

// Ended while the files are being put in place, on a disk slow enough that
// this outlasts qox's grace for a child (300 renames of 15 ms): the tool
// told qox that its commit is under way, qox lets it finish, and every file
// is renamed, with no staged file left.
TEST_F(RenamePrefixes, EndedDuringTheCommitFinishesIt) {
  box.env["TRELVO_QOX_TEST_SLOW_RENAME"] = "15";
  for (int sig : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    WriteTree();
    bool sent = false;
    RunResult r = box.RunWhile(
        {"codemod", "rename-graphql-prefixes", "--subgraph", "app/subgraph.yaml", "--graphql-type-name", "App_"},
        [&](pid_t qox) {
          // The first file renamed: the commit has begun.
          if (!PollFor([&] { return box.ReadFile("app/metadata/T1000.vqd").find("App_T1000") != std::string::npos; }))
            return;
          sent = kill(qox, sig) == 0;
        });
    ASSERT_TRUE(sent) << r.err;
    EXPECT_EQ(r.status, 1) << r.err;
    int renamed = 0, staged = 0;
    for (const auto& [path, text] : RegularFiles(box.work())) {
      if (path.find(".staged-") != std::string::npos) {
        ++staged;
      } else if (text.find("typeName: App_T") != std::string::npos) {
        ++renamed;
      }
    }
    EXPECT_EQ(renamed, kFiles);
    EXPECT_EQ(staged, 0);
  }
}

// Ended while the tool's commit does not finish: stalled before its first
// rename (the tool then takes no interrupt, terminate or hang-up), or going
// on past the hold limit on a slow disk. qox kills the tool, the subgraph
// config stays as it was, and the log says what the metadata files are.
TEST_F(RenamePrefixes, ACommitThatDoesNotFinishLeavesTheConfig) {
  const std::string config = box.ReadFile("app/subgraph.yaml");
  const fs::path marker = tmp.path() / "stalled";
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    int sig;
    std::string says;
    bool allOld;  // no metadata file changed
  } cases[] = {
      {"stalled",
       {{"TRELVO_QOX_TEST_STALL_COMMIT", marker.string()}, {"TRELVO_QOX_TEST_COMMIT_STALL", "200"}},
       SIGINT,
       "The metadata tool stopped before putting its files in place: the metadata was not changed",
       true},
      {"past the hold limit",
       {{"TRELVO_QOX_TEST_SLOW_RENAME", "100"}, {"TRELVO_QOX_TEST_HOLD_KILL_LIMIT", "300"}},
       SIGTERM,
       "The metadata tool stopped part-way through putting its files in place: some metadata files are new and the "
       "others old",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteTree();
    fs::remove(marker);
    for (const auto& [k, v] : c.env) box.env[k] = v;
    bool sent = false;
    RunResult r = box.RunWhile(
        {"codemod", "rename-graphql-prefixes", "--subgraph", "app/subgraph.yaml", "--graphql-type-name", "App_"},
        [&](pid_t qox) {
          // The commit has begun: the tool stalls in it, or put its first file in place.
          if (!PollFor([&] {
                return !ReadAll(marker).empty() ||
                       box.ReadFile("app/metadata/T1000.vqd").find("App_T1000") != std::string::npos;
              }))
            return;
          sent = kill(qox, c.sig) == 0;
        });
    for (const auto& [k, v] : c.env) box.env.erase(k);
    ASSERT_TRUE(sent) << r.err;
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(box.ReadFile("app/subgraph.yaml"), config);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    int renamed = 0;
    for (const auto& [path, text] : RegularFiles(box.work()))
      if (path.find(".staged-") == std::string::npos && text.find("typeName: App_T") != std::string::npos) ++renamed;
    if (c.allOld) {
      EXPECT_EQ(renamed, 0);
      const std::string tool = ReadAll(marker);
      ASSERT_FALSE(tool.empty()) << "the tool never stalled in its commit";
      EXPECT_TRUE(PollFor([&] { return Gone(std::stoi(tool)); }));
    } else {
      EXPECT_GT(renamed, 0);
      EXPECT_LT(renamed, kFiles);
    }
  }
}

TEST_F(RenamePrefixes, AReadOnlyFileInTheMiddleStopsItBeforeAnyChange) {
  fs::permissions(box.At("app/metadata/T1150.vqd"), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const auto before = RegularFiles(box.work());
  RunResult r = Rename();
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("T1150.vqd: permission denied"), std::string::npos) << r.out;
  EXPECT_TRUE(RegularFiles(box.work()) == before);
}

// A ".vqd" file and a directory of the subgraph that are links out of the
// project are reported and left alone; a directory outside that the config
// names itself is the user's choice and is rewritten.
TEST_F(RenamePrefixes, LinksOutOfTheProjectAreLeftAlone) {
  TempDir outside;
  WriteAll(outside.path() / "file/Ext.vqd", ObjectTypeDoc("Ext"));
  WriteAll(outside.path() / "dir/Lib.vqd", ObjectTypeDoc("Lib"));
  WriteAll(outside.path() / "named/Named.vqd", ObjectTypeDoc("Named"));
  fs::create_symlink(outside.path() / "file/Ext.vqd", box.At("app/metadata/Ext.vqd"));
  fs::create_symlink(outside.path() / "dir", box.At("app/linked"));
  box.WriteFile("app/subgraph.yaml",
                "kind: Subgraph\nversion: v2\ndefinition:\n  name: app\n  generator:\n    rootPath: .\n"
                "  includePaths:\n    - metadata\n    - linked\n    - " +
                    fs::relative(outside.path() / "named", box.At("app")).string() + "\n");

  RunResult r = Rename();
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(ReadAll(outside.path() / "file/Ext.vqd"), ObjectTypeDoc("Ext"));
  EXPECT_EQ(ReadAll(outside.path() / "dir/Lib.vqd"), ObjectTypeDoc("Lib"));
  EXPECT_NE(r.out.find("Left app/metadata/Ext.vqd alone: a symbolic link leads out of the project to " +
                       (outside.path() / "file/Ext.vqd").string() + "\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("Left app/linked/Lib.vqd alone: a symbolic link leads out of the project to " +
                       (outside.path() / "dir/Lib.vqd").string() + "\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(ReadAll(outside.path() / "named/Named.vqd").find("typeName: App_Named\n"), std::string::npos);
  EXPECT_NE(box.ReadFile("app/metadata/T1000.vqd").find("typeName: App_T1000\n"), std::string::npos);
  EXPECT_TRUE(fs::is_symlink(box.At("app/metadata/Ext.vqd")));
}

}  // namespace
}  // namespace qox::testing::rename_test
