// `supergraph init` on the built binary with the embedded metadata tool and
// the fake control plane: the whole new project byte for byte, the first
// build's request, the variants of the switches, and refusals that write
// nothing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <thread>

#include "internal/settings.h"
#include "pkg/types/metadata/documents.h"
#include "tests/support/build_project.h"
#include "tests/support/fake_control_plane.h"
#include "tests/support/harness.h"
#include "tests/support/held_lock.h"

namespace qox::testing::supergraph_init_test {
namespace {

namespace fs = std::filesystem;

const fs::path kInitTestdata = fs::path(QOX_TEST_SOURCE_DIR) / "e2e/supergraph/testdata";

// The regular files below dir, sorted.
std::vector<std::string> Files(const fs::path& dir) {
  std::vector<std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) files.push_back(e.path().lexically_relative(dir).string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

// The regular files below dir while they are being written (none while it
// does not exist).
size_t FilesSoFar(const fs::path& dir) {
  size_t n = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code kind;
    n += it->is_regular_file(kind);
  }
  return n;
}

// Each file below dir in path order: "=== PATH\n", the content, a line end.
std::string DumpTree(const fs::path& dir) {
  std::string out;
  for (const auto& f : Files(dir)) out += "=== " + f + "\n" + ReadAll(dir / f) + "\n";
  return out;
}

// Every path below dir with its kind, links and FIFOs not followed or read:
// what a run that makes nothing leaves as it was.
std::map<std::string, std::string> Kinds(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const fs::file_status st = e.symlink_status();
    std::string kind = fs::is_symlink(st) ? "link" : fs::is_directory(st) ? "dir" : fs::is_fifo(st) ? "fifo" : "file";
    if (fs::is_regular_file(st)) kind += " " + ReadAll(e.path());
    out[e.path().lexically_relative(dir).string()] = kind;
  }
  return out;
}

class SupergraphInit : public ::testing::Test {
 protected:
  void SetUp() override {
    cp.OnData("GenerateMetadataArtifacts", ArtifactsAnswer("eyJrYXZyZWwiOnRydWV9Cg==", "eyJhdXRoIjoxfQ==", ""));
    cp.Start();
    box.env.merge(cp.Env());
    box.env["TRELVO_QOX_PAT"] = "init-token-1234";
    box.env["TRELVO_QOX_USER_ID"] = "8a1f3c52-0b7e-4c1d-9f2a-5e6d7c8b9a01";
    box.env["TRELVO_QOX_SHOW_UPDATE_NOTIFICATION"] = "false";
    box.env["TRELVO_QOX_ENGINE_IMAGE"] = "registry.example.test/engine:1.2.3";
    box.env["TRELVO_QOX_LOCAL_DEV_HOST"] = "dev.example.test";
    box.env["TRELVO_QOX_RELEASE_LOCATION"] = "https://dl.example.test";
    box.env["TRELVO_QOX_OTEL_ENDPOINT"] = "https://otlp.example.test";
  }
  size_t Requests() const { return cp.Requests("GenerateMetadataArtifacts").size(); }
  // The metadata tool cannot be written out: a run that gets as far as the
  // tool fails there.
  void BreakTheTool() { box.env["TMPDIR"] = (box.home() / "no-such-dir").string(); }

  Sandbox box;
  FakeControlPlane cp;
};

TEST_F(SupergraphInit, WritesTheProjectThatThenBuilds) {
  RunResult r = box.Run({"supergraph", "init", "demo"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");

  std::string want = ReadAll(kInitTestdata / "init_demo.golden");
  for (size_t i; (i = want.find("@DATE@")) != std::string::npos;) want.replace(i, 6, settings::kCompatibilityDate);
  EXPECT_EQ(DumpTree(box.At("demo")), want);

  auto reqs = cp.Requests("GenerateMetadataArtifacts");
  ASSERT_EQ(reqs.size(), 1u);
  const auto& vars = reqs[0].variables;
  EXPECT_EQ(
      vars["metadata_raw_json"],
      metadata::WriteBuildJSON(metadata::FullInitMetadata("globals", "app", settings::kCompatibilityDate)).value());
  EXPECT_TRUE(vars.contains("project_name") && vars["project_name"].is_null()) << vars.dump();
  EXPECT_TRUE(vars.contains("env_vars") && vars["env_vars"].is_null()) << vars.dump();
  EXPECT_EQ(HintLines(r.err), "HINT Add a Connector to the Subgraph: cd demo && qox connector init -i\n");
  // The project's directory is made, and said made, as its first file is written.
  EXPECT_TRUE(Messages(r.err).starts_with("Created directory \"demo\"\nCreated file \"demo/trelvo.yaml\"\n")) << r.err;
  EXPECT_NE(Messages(r.err).find("Supergraph initialized in directory \"demo\" successfully\n"
                                 "A Subgraph \"globals\" was created with the supergraph-level metadata objects.\n"
                                 "A Subgraph \"app\" was created to get you started with building your API.\n"),
            std::string::npos)
      << r.err;

  RunResult build = box.RunIn(box.At("demo"), {"supergraph", "build", "local"});
  EXPECT_EQ(build.status, 0) << build.err;
  EXPECT_EQ(Requests(), 2u);
}

TEST_F(SupergraphInit, Variants) {
  // In place: no "cd" in the hints.
  fs::create_directories(box.At("here"));
  RunResult here = box.RunIn(box.At("here"), {"supergraph", "init", "."});
  ASSERT_EQ(here.status, 0) << here.err;
  EXPECT_EQ(HintLines(here.err), "HINT Add a Connector to the Subgraph: qox connector init -i\n");
  EXPECT_TRUE(fs::exists(box.At("here/engine/build/kav_rel.json")));

  // Without the globals subgraph: no request and no engine directory.
  RunResult noGlobals = box.Run({"supergraph", "init", "ng", "--no-globals-subgraph", "--create-subgraph", "mysg"});
  ASSERT_EQ(noGlobals.status, 0) << noGlobals.err;
  EXPECT_EQ(Requests(), 1u);
  EXPECT_FALSE(fs::exists(box.At("ng/engine")));
  EXPECT_EQ(box.ReadFile("ng/supergraph.yaml"),
            "kind: Supergraph\nversion: v2\ndefinition:\n  subgraphs:\n    - mysg/subgraph.yaml\n");

  // Without either: the base files and the context.
  RunResult bare = box.Run({"supergraph", "init", "bare", "--no-globals-subgraph", "--no-subgraph"});
  ASSERT_EQ(bare.status, 0) << bare.err;
  EXPECT_EQ(Files(box.At("bare")),
            (std::vector<std::string>{".devcontainer/devcontainer.json", ".env", ".gitattributes", ".gitignore",
                                      ".trelvo/context.yaml", ".vscode/extensions.json", ".vscode/launch.json",
                                      ".vscode/tasks.json", "compose.yaml", "otel-collector-config.yaml",
                                      "supergraph.yaml", "trelvo.yaml"}));
  EXPECT_EQ(HintLines(bare.err),
            "HINT Add a Subgraph to the Supergraph: cd bare && qox subgraph init <subgraph-name> --dir <dir_name> "
            "--target-supergraph supergraph.yaml\n");

  // The date is asked for even when no globals subgraph is written.
  BreakTheTool();
  RunResult broken = box.Run({"supergraph", "init", "broken", "--no-globals-subgraph"});
  EXPECT_EQ(broken.status, 1);
  EXPECT_NE(broken.err.find("failed to get compatibility config date: "), std::string::npos) << broken.err;
  EXPECT_FALSE(fs::exists(box.At("broken")));
}

// An interrupt, a terminate or a hang-up once a few files of the project are
// written, on a slow disk: the directory is put back as it was (an absent
// one, parents included, is gone again, an empty one is empty), a line after
// the interrupt's own says so, and the same command then works.
TEST_F(SupergraphInit, InterruptedInitTakesTheProjectBack) {
  struct Case {
    int sig;
    std::string dir;
    bool exists;  // the directory is there, empty, before the run
  };
  const Case cases[] = {{SIGINT, "proj", false}, {SIGTERM, "proj", true}, {SIGHUP, "new/proj", false}};
  box.env["TRELVO_QOX_TEST_SLOW_CREATE"] = "150";
  for (const Case& c : cases) {
    SCOPED_TRACE(strsignal(c.sig));
    if (c.exists) fs::create_directories(box.At(c.dir));
    bool sent = false;
    RunResult r = box.RunWhile({"supergraph", "init", c.dir}, [&](pid_t qox) {
      for (int i = 0; i < 3000 && !sent; ++i) {
        if (FilesSoFar(box.At(c.dir)) >= 3) {
          kill(qox, c.sig);
          sent = true;
        } else {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
      }
    });
    ASSERT_TRUE(sent) << r.err;
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(Messages(r.err).ends_with(
        "Process interrupted. Terminating gracefully...\nReverted the changes made by the failed init\n"))
        << r.err;
    EXPECT_EQ(fs::exists(box.At(c.dir)), c.exists);
    if (c.exists) {
      EXPECT_TRUE(fs::is_empty(box.At(c.dir)));
    }
    EXPECT_FALSE(fs::exists(box.At("new")));
    fs::remove_all(box.At(c.dir));
  }
  box.env.erase("TRELVO_QOX_TEST_SLOW_CREATE");
  RunResult again = box.Run({"supergraph", "init", "proj"});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_TRUE(fs::exists(box.At("proj/.trelvo/context.yaml")));
}

// Another process puts a file into the project's directory while the run
// writes it, and the run is then interrupted: what the run wrote goes, the
// other's file stays, and so does a directory the run made for it, named
// in the warning.
TEST_F(SupergraphInit, AnInterruptedInitLeavesWhatAnotherProcessWrote) {
  box.env["TRELVO_QOX_TEST_SLOW_CREATE"] = "150";
  for (bool exists : {false, true}) {
    SCOPED_TRACE(exists ? "an empty directory" : "a new directory");
    if (exists) fs::create_directories(box.At("proj"));
    bool sent = false;
    RunResult r = box.RunWhile({"supergraph", "init", "proj"}, [&](pid_t qox) {
      if (!PollFor([&] { return FilesSoFar(box.At("proj")) >= 3; })) return;
      box.WriteFile("proj/notes.txt", "mine\n");
      kill(qox, SIGINT);
      sent = true;
    });
    ASSERT_TRUE(sent) << r.err;
    EXPECT_EQ(r.status, 1) << r.err;
    const std::string last =
        exists ? "Reverted the changes made by the failed init"
               : "Unable to revert every change made by the failed init: kept \"proj\": it holds "
                 "\"proj/notes.txt\", which this run did not make";
    EXPECT_TRUE(Messages(r.err).ends_with("Process interrupted. Terminating gracefully...\n" + last + "\n")) << r.err;
    EXPECT_EQ(Tree(box.At("proj")), (std::map<std::string, std::string>{{"notes.txt", "mine\n"}}));
    fs::remove_all(box.At("proj"));
  }
}

// The disk fills up part-way (the test build's full disk): the project's
// directory, named directly or through a symbolic link to an empty one, is
// put back as it was and the run says so, also on a filesystem where a new
// file is put in place by a plain rename (neither RENAME_NOREPLACE nor hard
// links); a project directory that cannot be made fails naming it.
TEST_F(SupergraphInit, AFullDiskTakesTheProjectBackAlsoThroughALink) {
  // A first run makes the home's own directories: the writes counted are
  // the project's.
  ASSERT_EQ(box.Run({"version"}).status, 0);
  fs::create_directories(box.At("real"));
  fs::create_directory_symlink("real", box.At("link"));
  struct Case {
    std::string dir;
    std::string full;  // writes that go through
    std::string error;
    bool plainRename = false;
  };
  const Case cases[] = {
      {"real", "4", "no space left on device"},
      {"link", "4", "no space left on device"},
      {"real", "4", "no space left on device", true},
      {"p", "0", "failed to write files: create dir \\\"p\\\": mkdir p: no space left on device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir + (c.plainRename ? ", plain rename" : ""));
    box.env["TRELVO_QOX_TEST_FULL_DISK"] = c.full;
    if (c.plainRename) {
      box.env["TRELVO_QOX_TEST_PLAIN_RENAME"] = "1";
    } else {
      box.env.erase("TRELVO_QOX_TEST_PLAIN_RENAME");
    }
    RunResult r = box.Run({"supergraph", "init", c.dir});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Unable to revert"), std::string::npos) << r.err;
    EXPECT_EQ(LevelOf(r.err, "Reverted the changes made by the failed init"), c.full == "0" ? "" : "info") << r.err;
    EXPECT_TRUE(fs::is_empty(box.At("real")));
    EXPECT_TRUE(fs::is_symlink(box.At("link")));
    EXPECT_FALSE(fs::exists(box.At("p")));
  }
}

// The lock an init holds is the one of the directory it writes the project
// into, on its real path: named as ".", through a link or by its name, an
// empty directory whose ".qox.lock" another run holds, or is a directory, a
// link or a FIFO, refuses the init with the lock's message, and nothing is
// made.
TEST_F(SupergraphInit, TheLockOfTheProjectsDirectoryRefusesIt) {
  fs::create_directories(box.At("real"));
  fs::create_directory_symlink("real", box.At("link"));
  const fs::path lock = box.At("real/.qox.lock");
  struct Lock {
    const char* name;
    std::function<void()> make;
    std::string want;  // in standard error
  };
  std::optional<HeldByAnotherRun> other;
  const Lock locks[] = {
      {"held by another run", [&] { other.emplace(lock); },
       "another qox run is changing the project (it holds"},
      {"a directory", [&] { fs::create_directory(lock); }, "is a directory, not the file qox makes there"},
      {"a link", [&] { fs::create_symlink(box.At("theirs"), lock); },
       "is a symbolic link, not the file qox makes there"},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(lock.c_str(), 0644), 0); }, "is not a regular file, not the file qox"},
  };
  struct Dir {
    const char* name;
    fs::path cwd;
    std::string arg;
  };
  const Dir dirs[] = {{"dot", box.At("real"), "."}, {"link", box.work(), "link"}, {"name", box.work(), "real"}};
  box.WriteFile("theirs", "theirs\n");
  for (const Lock& l : locks) {
    for (const Dir& d : dirs) {
      SCOPED_TRACE(std::string(l.name) + ", " + d.name);
      l.make();
      const auto before = Kinds(box.work());
      RunResult r = box.RunIn(d.cwd, {"supergraph", "init", d.arg});
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_TRUE(Has(r.err, l.want)) << r.err;
      EXPECT_EQ(Kinds(box.work()), before);
      other.reset();
      fs::remove(lock);
    }
  }
}

// The init's run stopped by a signal once it has made `files` files of dir,
// for what `whileStopped` does, then let go on: what the test does meets the
// init mid-run whatever the machine's load. The files the init had made by
// then are returned (SIZE_MAX if it never got that far).
template <class F>
size_t WhileStoppedAt(pid_t init, const fs::path& dir, size_t files, F whileStopped) {
  if (!PollFor([&] { return FilesSoFar(dir) >= files; })) return SIZE_MAX;
  if (::kill(init, SIGSTOP) != 0) return SIZE_MAX;
  struct Resume {
    pid_t pid;
    ~Resume() { ::kill(pid, SIGCONT); }
  } resume{init};
  const size_t soFar = FilesSoFar(dir);
  whileStopped();
  return soFar;
}

// Two inits of directories beside each other never meet: one made while
// the other is stopped mid-run is made whole, and so is the other.
TEST_F(SupergraphInit, InitsOfTwoDirectoriesBesideEachOtherBothWork) {
  box.env["TRELVO_QOX_TEST_SLOW_CREATE"] = "200";
  RunResult beta;
  size_t alphaSoFar = SIZE_MAX;  // alpha's files while beta ran
  RunResult alpha = box.RunWhile({"supergraph", "init", "alpha"}, [&](pid_t qox) {
    alphaSoFar = WhileStoppedAt(qox, box.At("alpha"), 2, [&] {
      auto saved = box.env;
      box.env.erase("TRELVO_QOX_TEST_SLOW_CREATE");
      beta = box.Run({"supergraph", "init", "beta"});
      box.env = saved;
    });
  });
  EXPECT_EQ(beta.status, 0) << beta.err;
  ASSERT_EQ(alpha.status, 0) << alpha.err;
  EXPECT_LT(alphaSoFar, Files(box.At("alpha")).size()) << "alpha's init was over before beta ran";
  EXPECT_TRUE(fs::exists(box.At("beta/.trelvo/context.yaml")));
}

// A subgraph init in the project that an init is still writing is refused:
// the init holds the project's own lock from the start, and the project is
// the init's alone, whole at its end.
TEST_F(SupergraphInit, ASubgraphInitInTheProjectWaitsForTheInit) {
  box.env["TRELVO_QOX_TEST_SLOW_CREATE"] = "200";
  RunResult sub;
  size_t initSoFar = SIZE_MAX;  // the init's files while the subgraph init ran
  RunResult init = box.RunWhile({"supergraph", "init", "proj"}, [&](pid_t qox) {
    if (!PollFor([&] { return fs::exists(box.At("proj/supergraph.yaml")); })) return;
    initSoFar = WhileStoppedAt(qox, box.At("proj"), 1, [&] {
      sub = box.RunIn(box.At("proj"), {"subgraph", "init", "foo", "--dir", "foo", "--target-supergraph",
                                       "supergraph.yaml"});
    });
  });
  EXPECT_EQ(sub.status, 1) << sub.err;
  EXPECT_TRUE(Has(sub.err, "another qox run is changing the project (it holds")) << sub.err;
  ASSERT_EQ(init.status, 0) << init.err;
  EXPECT_LT(initSoFar, Files(box.At("proj")).size()) << "the init was over before the subgraph init ran";
  EXPECT_FALSE(fs::exists(box.At("proj/foo")));
  EXPECT_FALSE(fs::exists(box.At("proj/.qox.lock")));
  EXPECT_EQ(box.ReadFile("proj/supergraph.yaml").find("foo"), std::string::npos);
}

TEST_F(SupergraphInit, RefusalsWriteNothingAndSendNothing) {
  box.WriteFile("x/.git", "");
  struct Case {
    std::string name;
    std::vector<std::string> args;
    std::string want;  // in standard error
    bool toolBroken;   // refused before the metadata tool runs
  };
  Case cases[] = {
      {"only a hidden entry", {"x"}, "Directory \\\"x\\\" is not empty", false},
      {"no token", {"p"}, "Not logged in. Run `qox auth login` to log in to Trelvo QOX", true},
      {"climbing subgraph name",
       {"p", "--create-subgraph", "../x"},
       "invalid --create-subgraph \\\"../x\\\": a subgraph's directory must lie inside the project directory",
       true},
      {"absolute globals name",
       {"p", "--globals-subgraph", "/tmp/g"},
       "invalid --globals-subgraph \\\"/tmp/g\\\": a subgraph's directory must lie inside the project directory",
       true},
      {"the project itself", {"p", "--create-subgraph", "./"}, "invalid --create-subgraph \\\"./\\\"", true},
      {"equal names",
       {"p", "--create-subgraph", "g", "--globals-subgraph", "g"},
       "--create-subgraph and --globals-subgraph must name different subgraphs, both name \\\"g\\\"",
       true},
      {"exclusive switches", {"p", "--no-subgraph", "--create-subgraph", "a"}, "[create-subgraph no-subgraph]", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto saved = box.env;
    if (c.name == "no token") box.env["TRELVO_QOX_PAT"] = "";
    if (c.toolBroken) BreakTheTool();
    std::vector<std::string> args{"supergraph", "init"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = box.Run(args);
    box.env = saved;
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.want), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(Requests(), 0u);
    EXPECT_FALSE(fs::exists(box.At("p")));
    EXPECT_FALSE(fs::exists(box.At("g")));
  }
  EXPECT_EQ(DumpTree(box.At("x")), "=== .git\n\n");
}

}  // namespace
}  // namespace qox::testing::supergraph_init_test
