// The `context` commands as processes: changes of one file by several runs
// at once, and documents that must not be read without end (the rest is
// tested in-process with the commands).
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <thread>

#include "tests/support/context_project.h"
#include "tests/support/harness.h"

namespace qox::testing::context_test {
namespace {

class ContextCommands : public ::testing::Test {
 protected:
  void SetUp() override { WriteContextProject(box); }
  std::string ContextFile() const { return box.ReadFile(".trelvo/context.yaml"); }
  // Runs and expects a failure whose one error line is want.
  void ExpectError(const std::vector<std::string>& args, const std::string& want, const fs::path& cwd = {}) {
    RunResult r = cwd.empty() ? box.Run(args) : box.RunIn(cwd, args);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(Messages(r.err), want + "\n") << r.err;
  }
  Sandbox box;
};

// Runs that change the same file at the same time each read, change and
// write it under the project's lock, or fail at once naming it: no change
// is lost, and each run that failed then makes its change.
TEST_F(ContextCommands, ConcurrentChangesAreAllKept) {
  const std::vector<std::string> contexts = {"default", "staging", "qa", "dev"};
  const std::vector<std::string> keys = {"project", "supergraph", "subgraph", "localEnvFile", "cloudEnvFile"};
  box.WriteFile(".trelvo/context.yaml",
                "kind: Context\nversion: v3\ndefinition:\n  current: default\n  contexts:\n    default: {}\n"
                "    staging: {}\n    qa: {}\n    dev: {}\n");
  std::vector<RunResult> results(contexts.size() * keys.size());
  {
    std::vector<std::jthread> runs;
    for (size_t i = 0; i < results.size(); ++i) {
      runs.emplace_back([&, i] {
        const std::string& ctx = contexts[i / keys.size()];
        const std::string& key = keys[i % keys.size()];
        results[i] = box.Run({"context", "set", key, ctx + "-" + key, "--context", ctx});
      });
    }
  }
  for (size_t i = 0; i < results.size(); ++i) {
    const RunResult& r = results[i];
    if (r.status == 0) continue;
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(Has(r.err, "another qox run is changing the project (it holds")) << r.err;
    const std::string& ctx = contexts[i / keys.size()];
    const std::string& key = keys[i % keys.size()];
    RunResult again = box.Run({"context", "set", key, ctx + "-" + key, "--context", ctx});
    EXPECT_EQ(again.status, 0) << again.err;
  }
  const std::string file = ContextFile();
  for (const auto& ctx : contexts) {
    for (const auto& key : keys) {
      std::string want = key + ": " + (key == "project" ? "" : "../") + ctx + "-" + key + "\n";
      EXPECT_NE(file.find(want), std::string::npos) << want << file;
    }
  }
}

// The lock a change takes leaves nothing behind: no lock file beside the
// context file or the global configuration (projects commit ".trelvo").
TEST_F(ContextCommands, AChangeLeavesNoLockFile) {
  RunResult r = box.Run({"context", "set", "project", "p1"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(ContextFile().find("project: p1\n") != std::string::npos) << ContextFile();
  std::vector<std::string> trelvo;
  for (const auto& e : fs::directory_iterator(box.At(".trelvo"))) trelvo.push_back(e.path().filename().string());
  EXPECT_EQ(trelvo, std::vector<std::string>{"context.yaml"});
  for (const fs::path& root : {box.work(), box.home()})
    for (const auto& e : fs::recursive_directory_iterator(root))
      EXPECT_FALSE(e.path().filename().string().ends_with(".lock")) << e.path();
}

// A document that is a link to a device, a named pipe or a file beyond the
// size limit is refused at once with the reason; it is never read without end.
TEST(HostileDocuments, OnlyRegularFilesWithinTheLimitAreRead) {
  struct Case {
    std::string name;
    std::function<void(const Sandbox&)> plant;
    std::map<std::string, std::string> env;
    std::function<std::string(const Sandbox&)> want;
  };
  auto ctx = [](const Sandbox& b) { return b.work().string() + "/.trelvo/context.yaml"; };
  auto link = [](const std::string& rel, const std::string& to) {
    return [rel, to](const Sandbox& b) {
      fs::path p = rel[0] == '~' ? b.home() / rel.substr(2) : b.At(rel);
      fs::create_directories(p.parent_path());
      fs::remove(p);
      fs::create_symlink(to, p);
    };
  };
  const std::vector<Case> cases = {
      {"context linked to /dev/zero", link(".trelvo/context.yaml", "/dev/zero"), {},
       [&](const Sandbox& b) {
         return "Unable to read context: error reading file \"" + ctx(b) + "\": read " + ctx(b) +
                ": not a regular file (character device)";
       }},
      {"context is a named pipe",
       [](const Sandbox& b) {
         fs::remove(b.At(".trelvo/context.yaml"));
         ASSERT_EQ(::mkfifo(b.At(".trelvo/context.yaml").c_str(), 0644), 0);
       },
       {},
       [&](const Sandbox& b) {
         return "Unable to read context: error reading file \"" + ctx(b) + "\": read " + ctx(b) +
                ": not a regular file (named pipe)";
       }},
      {"project file linked to /dev/zero", link("trelvo.yaml", "/dev/zero"), {},
       [](const Sandbox& b) {
         return "error looking for trelvo.yaml: " + b.work().string() +
                "/trelvo.yaml is a character device, not a regular file";
       }},
      {"global configuration linked to /dev/zero", link("~/.qox/config.yaml", "/dev/zero"), {},
       [](const Sandbox& b) {
         return "setting up global config failed: reading global config file failed: read file: read " +
                (b.home() / ".qox/config.yaml").string() + ": not a regular file (character device)";
       }},
      {"context beyond the limit",
       [](const Sandbox& b) { b.WriteFile(".trelvo/context.yaml", std::string(kContextDocument) + "#" + std::string(4096, 'x')); },
       {{"TRELVO_QOX_MAX_DOCUMENT_SIZE", "4096"}},
       [&](const Sandbox& b) {
         return "Unable to read context: error reading file \"" + ctx(b) + "\": read " + ctx(b) +
                ": larger than the document size limit of 4096 bytes (set TRELVO_QOX_MAX_DOCUMENT_SIZE to change it)";
       }},
      {"a limit that is not a number", [](const Sandbox&) {}, {{"TRELVO_QOX_MAX_DOCUMENT_SIZE", "lots"}},
       [](const Sandbox&) {
         return "setting up global config failed: reading global config file failed: read file: "
                "TRELVO_QOX_MAX_DOCUMENT_SIZE: \"lots\" is not a positive number of bytes";
       }},
  };
  for (const auto& c : cases) {
    Sandbox b;
    b.env["TRELVO_QOX_SHOW_UPDATE_NOTIFICATION"] = "false";
    b.WriteFile("trelvo.yaml", "version: v3\n");
    b.WriteFile(".trelvo/context.yaml", kContextDocument);
    ASSERT_EQ(b.Run({"version"}).status, 0) << c.name;  // the global configuration exists
    c.plant(b);
    for (const auto& [k, v] : c.env) b.env[k] = v;
    auto env = b.Environment();
    // Should a reader ever read without end again, fail fast instead of
    // taking the machine's memory.
    env["ASAN_OPTIONS"] += ":hard_rss_limit_mb=1024";
    RunResult r = RunProgram({QoxBinary(), "context", "get-context"}, env, b.work(), "", std::chrono::seconds(60));
    EXPECT_EQ(r.status, 1) << c.name << r.err;
    EXPECT_EQ(Messages(r.err), c.want(b) + "\n") << c.name;
  }
}

}  // namespace
}  // namespace qox::testing::context_test
