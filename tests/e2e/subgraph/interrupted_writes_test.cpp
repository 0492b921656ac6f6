// Every command that writes, interrupted on a slow disk: each is run in a
// small project (with the fakes of the outside world it needs), slowed by
// the test build's hooks, and ended by an interrupt, a terminate or a
// hang-up once it has changed one path, a few and more, or by its output
// pipe's reader going away. Whatever the moment, what the command changes
// (the project, or the plugins, the global config or the qox it replaces)
// ends all old (as it was) or all new (as a whole run leaves it), no
// temporary file or lock is left, and the same command then works.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "pkg/printf/printf.h"
#include "pkg/settings/settings.h"
#include "tests/support/archives.h"
#include "tests/support/artist_metadata.h"
#include "tests/support/build_project.h"
#include "tests/support/closed_output.h"
#include "tests/support/fake_connector_hub.h"
#include "tests/support/fake_control_plane.h"
#include "tests/support/fake_docker.h"
#include "tests/support/fake_server.h"
#include "tests/support/harness.h"
#include "tests/support/held_lock.h"

namespace qox::testing::interrupted_writes_test {
namespace {

namespace fs = std::filesystem;

using State = std::map<std::string, std::string>;

// Every path under root with a file's content ("/" for a directory), read
// while a run may be changing it: what goes meanwhile is left out.
State Snapshot(const fs::path& root) {
  State out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code dirEc;
    const bool dir = it->is_directory(dirEc);
    out[it->path().lexically_relative(root).string()] = dir ? "/" : ReadAll(it->path());
  }
  return out;
}

// The paths of a tree, without contents.
std::set<std::string> Paths(const State& tree) {
  std::set<std::string> paths;
  for (const auto& [path, content] : tree) paths.insert(path);
  return paths;
}

// How many paths of now are new or changed against before, or gone.
size_t Changed(const State& before, const State& now) {
  size_t n = 0;
  for (const auto& [path, content] : now) {
    auto it = before.find(path);
    n += it == before.end() || it->second != content;
  }
  for (const auto& [path, content] : before) n += !now.contains(path);
  return n;
}

// The paths in which now differs from then, with now's content.
State Differing(const State& then, const State& now) {
  State out;
  for (const auto& [path, content] : now) {
    auto it = then.find(path);
    if (it == then.end() || it->second != content) out[path] = content;
  }
  for (const auto& [path, content] : then) {
    if (!now.contains(path)) out[path] = "(gone)";
  }
  return out;
}

// The temporary files a run may leave in a sandbox when it does not clean
// up: atomic writes' and undo's names, the project's lock, staging
// directories, and anything in the run's TMPDIR.
std::vector<std::string> Leftovers(const Sandbox& box) {
  std::vector<std::string> out;
  for (const fs::path& root : {box.home(), box.work()}) {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      const bool inTmp = it->path().parent_path() == box.home() / "tmp";
      if (inTmp || name.starts_with(".qox.") || name.starts_with(".qox-") || name.starts_with("trelvo-temp-")) {
        out.push_back(it->path().lexically_relative(box.home().parent_path()).string());
      }
    }
  }
  return out;
}

// The installed plugins: store, bin entries and receipts (the index's clone
// is the index's own).
State Plugins(const Sandbox& box) {
  State out;
  for (const char* d : {"store", "bin", "receipts"}) {
    for (const auto& [path, content] : Snapshot(box.home() / ".qox" / "plugins" / d)) {
      out[std::string(d) + "/" + path] = content;
    }
  }
  return out;
}

// The directory of the qox that `update-cli` replaces: the program the
// build made is "old", another small one its content.
State Installed(const Sandbox& box) {
  State out;
  struct stat built {};
  ::stat(QoxBinary().c_str(), &built);
  std::error_code ec;
  for (fs::directory_iterator it(box.home() / "bin", ec), end; !ec && it != end; it.increment(ec)) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0) continue;
    const bool old = st.st_ino == built.st_ino && st.st_dev == built.st_dev;
    out[it->path().filename().string()] =
        old ? "old" : st.st_size < (1 << 20) ? ReadAll(it->path()) : Sprintf("%d bytes", st.st_size);
  }
  return out;
}

struct Case {
  std::string name;
  std::vector<std::string> args;
  std::map<std::string, std::string> slow;  // the hooks' variables
  // One run each: a signal is sent once this many paths changed; the
  // endings turn from run to run across the cases.
  std::vector<size_t> points;
  bool tokens = false;                      // a whole run writes new secrets or ids: compared by paths
  // What the run changes, when not the project's tree.
  std::function<State(const Sandbox&)> state;
  // What the command needs beyond the project, done before each run.
  std::function<void(Sandbox&)> prepare;
  std::string program;  // the qox run, under HOME; the built one when empty

  State Of(const Sandbox& box) const { return state ? state(box) : Snapshot(box.work()); }
};

// A link "kv" whose schema and capabilities the fixture's server answers.
constexpr const char* kSchema =
    R"({"scalar_types":{},"object_types":{},"collections":[{"name":"users","arguments":{},"type":"users",)"
    R"("uniqueness_constraints":{},"foreign_keys":{}}],"functions":[],"procedures":[]})";
constexpr const char* kCapabilities = R"({"version":"0.1.6","capabilities":{"query":{},"mutation":{}}})";
constexpr const char* kEmptySchema =
    "  schema:\n    version: v0.1\n"
    "    schema: {scalar_types: {}, object_types: {}, collections: [], functions: [], procedures: []}\n"
    "    capabilities: {version: \"\", capabilities: {query: {}, mutation: {}}}\n";


class InterruptedWrites : public ::testing::Test {
 protected:
  void SetUp() override {
    cp.OnData("GenerateMetadataArtifacts",
              ArtifactsAnswer("eyJrYXZyZWwiOnRydWV9Cg==", "eyJhdXRoIjoxfQ==", "eyJlbmdpbmUiOiJtZCJ9"));
    cp.OnData("GetAllAvailableConnectors", FakeConnectorHub::ListAnswer({{"trelvo", "postgres", "1.4.2"}}));
    cp.Start();
    hub.AddPackage("trelvo", "postgres", "v1.4.2",
                   MakeTarGz({{.name = ".trelvo-connector/connector-metadata.yaml",
                               .content = "packagingDefinition:\n  type: ManagedDockerBuild\n"},
                              {.name = ".trelvo-connector/Dockerfile", .content = "FROM x\n"},
                              {.name = "configuration.json", .content = "{}\n"},
                              {.name = "schema/a.json", .content = "{}\n"},
                              {.name = "schema/b.json", .content = "{}\n"}}));
    hub.Start();
    // The outside world of the other commands: a connector's schema, the
    // plugin archives and a qox release on one server.
    release = ReadAll("/bin/true");
    for (const char* v : {"1.0.0", "1.1.0"}) {
      std::vector<ArchiveEntry> files{{"hello", std::string("#!/bin/sh\necho \"hello ") + v + "\"\n", 0755}};
      for (int i = 0; i < 4; ++i) files.push_back({"lib/f" + std::to_string(i), "x"});
      archives[std::string("/hello-") + v + ".tgz"] = MakeTarGz(files);
    }
    web.server().Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      if (req.path == "/schema") return res.set_content(kSchema, "application/json");
      if (req.path == "/capabilities") return res.set_content(kCapabilities, "application/json");
      if (req.path.starts_with("/qox/cli/v4/v2.12.0/cli-qox-linux-")) {
        return res.set_content(release, "application/octet-stream");
      }
      auto it = archives.find(req.path);
      if (it == archives.end()) {
        res.status = 404;
        return;
      }
      res.set_content(it->second, "application/octet-stream");
    });
    web.Start();
    // The plugin index: a git repository with hello 1.0.0 and 1.1.0.
    const fs::path seed = shared.path() / "seed", index = shared.path() / "index.git";
    Git(shared.path(), shared.path(), {"init", "-q", "--bare", "-b", "master", index.string()});
    Git(shared.path(), shared.path(), {"clone", "-q", index.string(), seed.string()});
    Git(shared.path(), seed, {"checkout", "-q", "-b", "master"});
    for (const char* v : {"1.0.0", "1.1.0"}) {
      const std::string path = std::string("/hello-") + v + ".tgz";
      WriteAll(seed / "plugins" / "hello" / (std::string(v) + ".yaml"),
               std::string("name: hello\nversion: ") + v + "\nshortDescription: Says hello\nplatforms:\n  - uri: " +
                   web.url(path) + "\n    sha256: " + Sha256Hex(archives[path]) +
                   "\n    files:\n      - from: \"*\"\n        to: \".\"\n    selector: linux-amd64\n    bin: hello\n");
    }
    Git(shared.path(), seed, {"add", "-A"});
    Git(shared.path(), seed, {"commit", "-q", "-m", "index"});
    Git(shared.path(), seed, {"push", "-q", "origin", "master"});
    // A docker whose `compose run` starts a loopback connector.
    WriteProgram(shared.path() / "bin", "docker", kFakeComposeDocker);
    WriteAll(shared.path() / "fixtures" / "schema.json", kSchema);
    WriteAll(shared.path() / "fixtures" / "capabilities.json", kCapabilities);
  }

  // A sandbox holding the small project: subgraph "app", a second subgraph
  // "extra" not yet in the supergraph, a local env file; then what the case
  // needs besides.
  void Project(Sandbox& box, const Case& c) const {
    box.env.merge(cp.Env());
    box.env.merge(hub.Env());
    box.env["TRELVO_QOX_PAT"] = "sweep-token-1234";
    box.env["TRELVO_QOX_SHOW_UPDATE_NOTIFICATION"] = "false";
    box.env["TRELVO_QOX_ENGINE_IMAGE"] = "registry.example.test/engine:1.2.3";
    box.env["TRELVO_QOX_PLUGIN_INDEX_URL"] = "file://" + (shared.path() / "index.git").string();
    box.env["TRELVO_QOX_RELEASE_LOCATION"] = web.url();
    box.env["TMPDIR"] = (box.home() / "tmp").string();
    fs::create_directories(box.home() / "tmp");
    WriteAppProject(box);
    box.WriteFile(".env", "EXISTING=1\n");
    box.WriteFile("extra/subgraph.yaml",
                  "kind: Subgraph\nversion: v2\ndefinition:\n  name: extra\n  generator:\n    rootPath: .\n");
    if (c.prepare) c.prepare(box);
  }

  RunResult Run(const Sandbox& box, const Case& c, const std::function<void(pid_t)>& whileRunning = {}) const {
    std::vector<std::string> argv{c.program.empty() ? QoxBinary() : (box.home() / c.program).string()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    return RunProgram(argv, box.Environment(), box.work(), "", std::chrono::seconds(120), whileRunning);
  }

  // The built qox as the program `update-cli` replaces: a hard link in a
  // directory of the sandbox's own (the build's file stays as it is).
  static void InstallQox(Sandbox& box) {
    fs::create_directories(box.home() / "bin");
    std::error_code ec;
    fs::create_hard_link(QoxBinary(), box.home() / "bin" / "qox", ec);
    ASSERT_FALSE(ec) << ec.message();
  }

  // A connector "mydb" of subgraph "app" that `connector introspect` starts
  // with the fake docker, and its link with an empty schema.
  void ConnectorProject(Sandbox& box) const {
    box.path_prefix.push_back(shared.path() / "bin");
    fs::create_directories(box.home() / "docker");
    box.env["FAKE_DOCKER_DIR"] = (box.home() / "docker").string();
    box.env["FAKE_CONNECTOR"] = QOX_TEST_FAKE_CONNECTOR;
    box.env["FAKE_FIXTURES"] = (shared.path() / "fixtures").string();
    box.env["TRELVO_QOX_LOCAL_DEV_HOST"] = "127.0.0.1";
    box.WriteFile("app/subgraph.yaml",
                  "kind: Subgraph\nversion: v2\ndefinition:\n  name: app\n  generator:\n    rootPath: .\n"
                  "  includePaths:\n    - metadata\n  connectors:\n    - path: connector/mydb/connector.yaml\n");
    box.WriteFile(".env", "EXISTING=1\nAPP_MYDB_READ_URL=http://127.0.0.1:8080\nAPP_MYDB_WRITE_URL=http://127.0.0.1:8080\n");
    box.WriteFile("app/connector/mydb/connector.yaml",
                  "kind: Connector\nversion: v2\ndefinition:\n  name: mydb\n  subgraph: app\n"
                  "  source: trelvo/postgres:v1.4.2\n  context: .\n");
    box.WriteFile("app/connector/mydb/compose.yaml", "services: {}\n");
    box.WriteFile("app/connector/mydb/.trelvo-connector/connector-metadata.yaml",
                  "packagingDefinition:\n  type: ManagedDockerBuild\n");
    box.WriteFile("app/metadata/mydb.vqd",
                  "kind: DataConnectorLink\nversion: v1\ndefinition:\n  name: mydb\n  url:\n    readWriteUrls:\n"
                  "      read:\n        valueFromEnv: APP_MYDB_READ_URL\n      write:\n"
                  "        valueFromEnv: APP_MYDB_WRITE_URL\n" + std::string(kEmptySchema));
  }

  // Every command that writes, in the order of the sweep.
  std::vector<Case> WritingCommands() {
    const auto plugins = [](const Sandbox& box) { return Plugins(box); };
    // The global config, but for the id each home gets at its first run.
    const auto config = [](const Sandbox& box) {
      State s = Snapshot(box.home() / ".qox");
      if (auto it = s.find("config.yaml"); it != s.end()) {
        it->second = std::regex_replace(it->second, std::regex("(^|\n)uuid: [^\n]*"), "$1uuid: ID");
      }
      return s;
    };
    const auto hello = [](const std::string& version) {
      return [version](Sandbox& box) {
        RunResult r = box.Run({"plugins", "install", "hello", "--version", version});
        ASSERT_EQ(r.status, 0) << r.err;
      };
    };
    const auto artist = [](Sandbox& box) { box.WriteFile("app/metadata/artist.vqd", kArtistMetadata); };
    return {
        {"supergraph init", {"supergraph", "init", "proj"}, {{"TRELVO_QOX_TEST_SLOW_CREATE", "40"}}, {1, 4, 9},
         true},
        {"subgraph init",
         {"subgraph", "init", "foo", "--dir", "foo", "--target-supergraph", "supergraph.yaml"},
         {{"TRELVO_QOX_TEST_SLOW_RENAME", "100"}},
         {1, 2, 4}},
        {"subgraph add",
         {"subgraph", "add", "--subgraph", "extra/subgraph.yaml", "--target-supergraph", "supergraph.yaml"},
         {{"TRELVO_QOX_TEST_SLOW_RENAME", "100"}},
         {1, 1, 1}},
        {"context set",
         {"context", "set", "subgraph", "extra/subgraph.yaml"},
         {{"TRELVO_QOX_TEST_SLOW_RENAME", "100"}},
         {1, 1, 1}},
        {"connector-link add",
         {"connector-link", "add", "billing", "--subgraph", "app/subgraph.yaml", "--configure-host", "http://localhost:8085"},
         {{"TRELVO_QOX_TEST_SLOW_RENAME", "100"}},
         {1, 3}},
        {"connector init",
         {"connector", "init", "mydb", "--subgraph", "./app/subgraph.yaml", "--hub-connector", "trelvo/postgres"},
         {{"TRELVO_QOX_TEST_SLOW_CREATE", "30"}},
         {1, 4, 9},
         true},
        {"connector-link update",
         {"connector-link", "update", "kv", "--subgraph", "app/subgraph.yaml"},
         {{"TRELVO_QOX_TEST_SLOW_RENAME", "100"}},
         {1},
         false,
         {},
         [this](Sandbox& box) {
           box.WriteFile("app/metadata/kv.vqd",
                         "kind: DataConnectorLink\nversion: v1\ndefinition:\n  name: kv\n  url:\n    singleUrl:\n"
                         "      value: " + web.url() + "\n" + kEmptySchema);
         }},
        {"connector introspect",
         {"connector", "introspect", "mydb", "--subgraph", "./app/subgraph.yaml"},
         {{"TRELVO_QOX_TEST_SLOW_RENAME", "100"}},
         {1},
         false,
         {},
         [this](Sandbox& box) { ConnectorProject(box); }},
        {"supergraph build local", {"supergraph", "build", "local"}, {{"TRELVO_QOX_TEST_SLOW_RENAME", "100"}}, {1, 2},
         false, {}, artist},
        {"codemod rename-graphql-prefixes",
         {"codemod", "rename-graphql-prefixes", "--subgraph", "app/subgraph.yaml", "--graphql-root-field", "app_"},
         {{"TRELVO_QOX_TEST_SLOW_RENAME", "100"}},
         {1, 2},
         false,
         {},
         artist},
        {"codemod upgrade-object-boolean-expression-types",
         {"codemod", "upgrade-object-boolean-expression-types", "--subgraph", "app/subgraph.yaml"},
         {{"TRELVO_QOX_TEST_SLOW_RENAME", "100"}},
         {1},
         false,
         {},
         artist},
        {"auth login",
         {"auth", "login", "--pat", "sweep-token-5678"},
         {{"TRELVO_QOX_TEST_SLOW_RENAME", "100"}},
         {1},
         false,
         config,
         [](Sandbox& box) {
           box.env.erase("TRELVO_QOX_PAT");
           RunResult r = box.Run({"auth", "login", "--pat", "sweep-token-1234"});
           ASSERT_EQ(r.status, 0) << r.err;
         }},
        {"plugins install", {"plugins", "install", "hello"}, {{"TRELVO_QOX_TEST_SLOW_RENAME", "100"}}, {1, 2}, false,
         plugins},
        {"plugins upgrade", {"plugins", "upgrade", "hello"}, {{"TRELVO_QOX_TEST_SLOW_RENAME", "100"}}, {1}, false,
         plugins, hello("1.0.0")},
        {"plugins uninstall", {"plugins", "uninstall", "hello"}, {{"TRELVO_QOX_TEST_SLOW_REMOVE", "20"}}, {1}, false,
         plugins, hello("1.1.0")},
        {"update-cli", {"update-cli", "--version", "v2.12.0"}, {{"TRELVO_QOX_TEST_SLOW_RENAME", "200"}}, {1}, false,
         [](const Sandbox& box) { return Installed(box); }, InstallQox, "bin/qox"},
    };
  }

  // Runs the commands [from, to) of WritingCommands() (to the end when to is
  // past it), each whole and then ended at each of its points. The endings turn from run to run across the
  // whole list (three signals and the output pipe's reader gone, SIGPIPE
  // standing for it), so a part of the list gets the endings it would get
  // in a sweep of the whole.
  void Sweep(size_t from, size_t to) {
    const std::vector<Case> cases = WritingCommands();
    to = std::min(to, cases.size());
    const int endings[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
    size_t turn = 0, pipes = 0;
    for (size_t i = 0; i < from; ++i) {
      for (size_t k = 0; k < cases[i].points.size(); ++k) pipes += endings[turn++ % std::size(endings)] == SIGPIPE;
    }
    for (size_t i = from; i < to; ++i) {
      const Case& c = cases[i];
      SCOPED_TRACE(c.name);
      // What a whole run leaves.
      State whole;
      {
        Sandbox box;
        ASSERT_NO_FATAL_FAILURE(Project(box, c));
        RunResult r = Run(box, c);
        ASSERT_EQ(r.status, 0) << r.err;
        whole = c.Of(box);
        EXPECT_TRUE(Leftovers(box).empty()) << ::testing::PrintToString(Leftovers(box));
      }
      for (size_t point : c.points) {
        const int ending = endings[turn++ % std::size(endings)];
        // The pipe's reader is gone before the run starts, or (every other
        // time) once it has taken the first byte: `2>&1 | head -c1`.
        const size_t readFirst = ending == SIGPIPE ? pipes++ % 2 : 0;
        SCOPED_TRACE(ending == SIGPIPE ? Sprintf("output pipe closed after %d bytes", readFirst)
                                       : Sprintf("%s after %d paths", strsignal(ending), point));
        Sandbox box;
        ASSERT_NO_FATAL_FAILURE(Project(box, c));
        const State before = c.Of(box);
        box.env.insert(c.slow.begin(), c.slow.end());
        bool ended = false;
        int status = -1;
        std::string err;
        if (ending == SIGPIPE) {
          PipeRun r = RunWithClosedOutput(box, c.args, true, readFirst,
                                          c.program.empty() ? "" : (box.home() / c.program).string());
          ended = true;
          status = r.status;
        } else {
          RunResult r = Run(box, c, [&](pid_t qox) {
            if (!PollFor([&] { return Changed(before, c.Of(box)) >= point; })) return;
            kill(qox, ending);
            ended = true;
          });
          status = r.status;
          err = r.err;
        }
        ASSERT_TRUE(ended) << err;
        const State after = c.Of(box);
        const bool old = after == before;
        const bool new_ = c.tokens ? Paths(after) == Paths(whole) : after == whole;
        EXPECT_TRUE(old || new_) << err << "\nchanged: " << ::testing::PrintToString(Differing(before, after))
                                 << "\nagainst a whole run: " << ::testing::PrintToString(Differing(whole, after));
        // Taken back: status 1; a closed pipe found before anything was
        // changed ends the run as it ends a filter, by SIGPIPE.
        EXPECT_TRUE(!old || status == 1 || (ending == SIGPIPE && status == 128 + SIGPIPE)) << status << err;
        EXPECT_TRUE(Leftovers(box).empty()) << ::testing::PrintToString(Leftovers(box)) << err;
        if (old) {
          for (const auto& [name, value] : c.slow) box.env.erase(name);
          RunResult again = Run(box, c);
          EXPECT_EQ(again.status, 0) << again.err;
        }
      }
    }
  }

  FakeControlPlane cp;
  FakeConnectorHub hub{settings::kConnectorDefinitionBucket};
  TempDir shared;
  std::string release;
  std::map<std::string, std::string> archives;
  FakeServer web;  // stopped first: its handler reads the members above
};

// The sweep of every writing command, in four parts that run side by side.
class InterruptedScaffolding : public InterruptedWrites {};
class InterruptedProjectEdits : public InterruptedWrites {};
class InterruptedGeneration : public InterruptedWrites {};
class InterruptedInstalls : public InterruptedWrites {};

// supergraph init, subgraph init, subgraph add
TEST_F(InterruptedScaffolding, AllOldOrAllNewAndTheSameCommandThenWorks) { Sweep(0, 3); }
// context set, connector-link add, connector init
TEST_F(InterruptedProjectEdits, AllOldOrAllNewAndTheSameCommandThenWorks) { Sweep(3, 6); }
// connector-link update, connector introspect, supergraph build local, the codemods
TEST_F(InterruptedGeneration, AllOldOrAllNewAndTheSameCommandThenWorks) { Sweep(6, 11); }
// auth login, the plugins, update-cli, and any command added after them
TEST_F(InterruptedInstalls, AllOldOrAllNewAndTheSameCommandThenWorks) { Sweep(11, SIZE_MAX); }

// A command that writes nothing before it fails says nothing was reverted:
// a directory that cannot be made (its parent is a link that leads nowhere,
// or a file).
TEST_F(InterruptedWrites, NothingWrittenNothingReverted) {
  Sandbox box;
  Project(box, Case{});
  box.WriteFile("blocker", "x");
  fs::create_symlink("nowhere", box.At("dangling"));
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"supergraph", "init", "dangling/proj"},
           {"subgraph", "init", "foo", "--dir", "dangling/foo"},
           {"subgraph", "init", "foo", "--dir", "blocker/foo"}}) {
    SCOPED_TRACE(args.back());
    RunResult r = box.Run(args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err.find("Reverted"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(box.At("nowhere")));
    EXPECT_FALSE(fs::exists(box.At(".qox.lock")));
  }
}

// The commands that change a project without an undo of their own: the
// project's lock is taken where their files are changed.
std::vector<Case> LockedWriters(const std::function<void(Sandbox&)>& kvLink,
                                const std::function<void(Sandbox&)>& connector) {
  const auto artist = [](Sandbox& box) { box.WriteFile("app/metadata/artist.vqd", kArtistMetadata); };
  return {
      {"context set", {"context", "set", "project", "pet-lion-2649"}},
      {"context create-context", {"context", "create-context", "staging"}},
      {"supergraph build local", {"supergraph", "build", "local"}, {}, {}, false, {}, artist},
      {"connector-link update", {"connector-link", "update", "kv", "--subgraph", "app/subgraph.yaml"}, {}, {}, false,
       {}, kvLink},
      {"connector introspect", {"connector", "introspect", "mydb", "--subgraph", "./app/subgraph.yaml"}, {}, {},
       false, {}, connector},
      {"connector plugin",
       {"connector", "plugin", "--connector", "app/connector/mydb/connector.yaml", "--", "upgrade"}, {}, {}, false, {},
       [connector](Sandbox& box) {
         connector(box);
         box.WriteFile("app/connector/mydb/.trelvo-connector/connector-metadata.yaml",
                       "packagingDefinition:\n  type: ManagedDockerBuild\n"
                       "cliPlugin:\n  type: Docker\n  dockerImage: ghcr.io/x/plugin:v2\n");
       }},
      {"codemod rename-graphql-prefixes",
       {"codemod", "rename-graphql-prefixes", "--subgraph", "app/subgraph.yaml", "--graphql-root-field", "app_"},
       {}, {}, false, {}, artist},
      {"codemod upgrade-object-boolean-expression-types",
       {"codemod", "upgrade-object-boolean-expression-types", "--subgraph", "app/subgraph.yaml"}, {}, {}, false, {},
       artist},
  };
}

// While another run holds the project's lock, each command that changes
// the project fails at once, naming the lock, and changes nothing; once
// that run is gone (its file left behind), the same command works and
// leaves no lock.
TEST_F(InterruptedWrites, AHeldLockStopsEveryProjectWriter) {
  const auto kvLink = [this](Sandbox& box) {
    box.WriteFile("app/metadata/kv.vqd",
                  "kind: DataConnectorLink\nversion: v1\ndefinition:\n  name: kv\n  url:\n    singleUrl:\n"
                  "      value: " + web.url() + "\n" + kEmptySchema);
  };
  for (const Case& c : LockedWriters(kvLink, [this](Sandbox& box) { ConnectorProject(box); })) {
    SCOPED_TRACE(c.name);
    Sandbox box;
    ASSERT_NO_FATAL_FAILURE(Project(box, c));
    RunResult r;
    State held;
    {
      HeldByAnotherRun other(box.At(".qox.lock"));
      held = Snapshot(box.work());
      r = Run(box, c);
    }
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(Has(r.err, "another qox run is changing the project (it holds")) << r.err;
    const State after = Snapshot(box.work());
    EXPECT_EQ(after, held) << ::testing::PrintToString(Differing(held, after));
    RunResult again = Run(box, c);
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_TRUE(Leftovers(box).empty()) << ::testing::PrintToString(Leftovers(box));
  }
}

// A lock removed in the middle of a run and taken by another run is that
// run's: the first one ends leaving it, and the next run is refused while
// the other holds it.
TEST_F(InterruptedWrites, ARunEndsLeavingTheLockAnotherRunTookMeanwhile) {
  Sandbox box;
  const Case c{"context set", {"context", "set", "project", "pet-lion-2649"}, {{"TRELVO_QOX_TEST_SLOW_RENAME", "500"}}};
  ASSERT_NO_FATAL_FAILURE(Project(box, c));
  for (const auto& [name, value] : c.slow) box.env[name] = value;
  std::optional<HeldByAnotherRun> other;
  RunResult r = Run(box, c, [&](pid_t) {
    // Once the run holds its lock (the file is there a moment before).
    if (!PollFor([&] { return SomeRunHolds(box.At(".qox.lock")); })) return;
    fs::remove(box.At(".qox.lock"));
    other.emplace(box.At(".qox.lock"));
  });
  ASSERT_TRUE(other.has_value()) << r.err;
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(fs::exists(box.At(".qox.lock")));
  for (const auto& [name, value] : c.slow) box.env.erase(name);
  RunResult next = Run(box, c);
  EXPECT_EQ(next.status, 1) << next.err;
  EXPECT_TRUE(Has(next.err, "another qox run is changing the project (it holds")) << next.err;
}

// A ".qox.lock" that is a directory or a symbolic link is named as qox's
// project lock, with what to do, by every command that changes the project;
// the link is never followed.
TEST_F(InterruptedWrites, ALockThatIsNoFileIsNamedAsQoxs) {
  const std::vector<std::vector<std::string>> commands = {
      {"context", "set", "project", "pet-lion-2649"},
      {"subgraph", "add", "--subgraph", "extra/subgraph.yaml", "--target-supergraph", "supergraph.yaml"},
      {"codemod", "rename-graphql-prefixes", "--subgraph", "app/subgraph.yaml", "--graphql-root-field", "app_"},
  };
  for (const bool link : {false, true}) {
    for (const auto& args : commands) {
      SCOPED_TRACE(Sprintf("%s, %s", link ? "a link" : "a directory", args[0]));
      Sandbox box;
      ASSERT_NO_FATAL_FAILURE(Project(box, Case{}));
      const fs::path theirs = box.home() / "theirs";
      WriteAll(theirs, "theirs\n");
      if (link) {
        fs::create_symlink(theirs, box.At(".qox.lock"));
      } else {
        fs::create_directory(box.At(".qox.lock"));
      }
      const State before = Snapshot(box.work());
      RunResult r = box.Run(args);
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_TRUE(Has(r.err, "qox's project lock")) << r.err;
      EXPECT_TRUE(Has(r.err, link ? "is a symbolic link" : "is a directory")) << r.err;
      EXPECT_TRUE(Has(r.err, "remove it and try again")) << r.err;
      EXPECT_EQ(Snapshot(box.work()), before);
      EXPECT_EQ(ReadAll(theirs), "theirs\n");
    }
  }
}

}  // namespace
}  // namespace qox::testing::interrupted_writes_test
