// The `context` commands on temporary projects.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <sstream>
#include <thread>

#include "tests/support/harness.h"

namespace qox::testing {
namespace {

constexpr const char* kContext =
    "kind: Context\n"
    "version: v3\n"
    "definition:\n"
    "  current: default\n"
    "  contexts:\n"
    "    default:\n"
    "      supergraph: ../supergraph.yaml\n"
    "      localEnvFile: ../.env\n"
    "    staging:\n"
    "      project: staging-1\n";

class ContextCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    box.env["TRELVO_QOX_SHOW_UPDATE_NOTIFICATION"] = "false";
    box.WriteFile("trelvo.yaml", "version: v3\n");
    fs::create_directories(box.At(".trelvo"));
    fs::create_directories(box.At("app"));
    box.WriteFile(".trelvo/context.yaml", kContext);
  }
  std::string ContextFile() const { return box.ReadFile(".trelvo/context.yaml"); }
  // Runs and expects a failure whose one error line is want.
  void ExpectError(const std::vector<std::string>& args, const std::string& want, const fs::path& cwd = {}) {
    RunResult r = cwd.empty() ? box.Run(args) : box.RunIn(cwd, args);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(Messages(r.err), want + "\n") << r.err;
  }
  Sandbox box;
};

TEST_F(ContextCommands, SetThenGet) {
  RunResult set = box.Run({"context", "set", "supergraph", "./supergraph.local.yaml"});
  ASSERT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(Messages(set.err),
            "Key \"supergraph\" set to \"./supergraph.local.yaml\" in the context successfully\n");
  EXPECT_NE(ContextFile().find("supergraph: ../supergraph.local.yaml"), std::string::npos) << ContextFile();

  RunResult json = box.Run({"context", "get", "supergraph", "--out", "json"});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(json.out, "{\n  \"supergraph\": \"supergraph.local.yaml\"\n}\n");

  // Exactly "json" only: capitals give the table.
  RunResult upper = box.Run({"context", "get", "supergraph", "--out", "JSON"});
  ASSERT_EQ(upper.status, 0) << upper.err;
  EXPECT_NE(upper.out.find("| Supergraph | supergraph.local.yaml |"), std::string::npos) << upper.out;

  // Paths are shown relative to the working directory.
  RunResult sub = box.RunIn(box.At("app"), {"context", "get", "supergraph", "--out", "yaml"});
  ASSERT_EQ(sub.status, 0) << sub.err;
  EXPECT_EQ(sub.out, "supergraph: ../supergraph.local.yaml\n");

  RunResult other = box.Run({"context", "get", "project", "--context", "staging", "--out", "json"});
  ASSERT_EQ(other.status, 0) << other.err;
  EXPECT_EQ(other.out, "{\n  \"project\": \"staging-1\"\n}\n");
}

TEST_F(ContextCommands, GetErrors) {
  ExpectError({"context", "get", "foo"}, "Key \"foo\" is invalid");
  ExpectError({"context", "get", "project"}, "Key \"project\" is not set.");
  ExpectError({"context", "get", "project", "--context", "ghost"},
              "Unable to use context \"ghost\": context \"ghost\" not found");
  ExpectError({"context", "get", "project", "supergraph"},
              "Expected 1 argument \"key\"; usage \"qox context get <key> (Allowed keys: cloudEnvFile, localEnvFile, "
              "project, selfHostedDataPlane, subgraph, supergraph)\"");
  ExpectError({"context", "set", "project"},
              "Expected 2 arguments \"key\" and \"value\"; usage \"qox context set <key> <value> (Allowed keys: "
              "cloudEnvFile, localEnvFile, project, selfHostedDataPlane, subgraph, supergraph)\"");
}

TEST_F(ContextCommands, OutsideAProjectEveryCommandFailsFirstOnTheSearch) {
  TempDir outside;
  const std::string want = "trelvo.yaml not found in current directory and all its parents";
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"context", "get", "foo"},
           {"context", "set", "foo", "bar", "--context", "ghost"},
           {"context", "unset", "foo"},
           {"context", "get-context"},
           {"context", "create-context", "x"},
           {"context", "get-current-context"},
           {"context", "set-current-context", "x"},
       }) {
    RunResult r = box.RunIn(outside.path(), args);
    EXPECT_EQ(r.status, 1) << args[1];
    EXPECT_EQ(Messages(r.err), want + "\n") << args[1] << r.err;
  }
}

TEST_F(ContextCommands, SelfHostedValues) {
  ExpectError({"context", "set", "selfHostedDataPlane", "yes"},
              "Failed to set context: error parsing value for key \"selfHostedDataPlane\": strconv.ParseBool: "
              "parsing \"yes\": invalid syntax");
  ASSERT_EQ(box.Run({"context", "set", "selfHostedDataPlane", "true"}).status, 0);
  RunResult get = box.Run({"context", "get", "selfHostedDataPlane", "--out", "yaml"});
  EXPECT_EQ(get.out, "selfHostedDataPlane: \"true\"\n") << get.err;
}

TEST_F(ContextCommands, UnsetRewritesTheFile) {
  RunResult r = box.Run({"context", "unset", "localEnvFile"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Messages(r.err), "Key \"localEnvFile\" removed from the context successfully\n");
  EXPECT_EQ(ContextFile().find("localEnvFile"), std::string::npos) << ContextFile();
  // Not set: the same success line, the file unchanged.
  std::string before = ContextFile();
  RunResult again = box.Run({"context", "unset", "localEnvFile"});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(Messages(again.err), "Key \"localEnvFile\" removed from the context successfully\n");
  EXPECT_EQ(ContextFile(), before);
}

TEST_F(ContextCommands, CreateContextTwice) {
  RunResult first = box.Run({"context", "create-context", "qa"});
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(Messages(first.err), "Created context \"qa\".\nCurrent context set to \"qa\".\n");
  EXPECT_NE(ContextFile().find("current: qa"), std::string::npos) << ContextFile();

  std::string before = ContextFile();
  ExpectError({"context", "create-context", "qa"}, "Unable to create context: Context \"qa\" already exists");
  EXPECT_EQ(ContextFile(), before);
}

TEST_F(ContextCommands, CurrentContextThatIsNotDefined) {
  RunResult set = box.Run({"context", "set-current-context", "ghost"});
  ASSERT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(Messages(set.err), "Current context set to \"ghost\".\n");
  const std::string want =
      "Unable to get current context: current context is set as \"ghost\" but it is not defined";
  ExpectError({"context", "get-current-context"}, want);
  ExpectError({"context", "get-context"}, want);
  ExpectError({"context", "get-context", "nope"}, "context \"nope\" not found");
}

TEST_F(ContextCommands, ListAndShowContexts) {
  RunResult list = box.Run({"context", "get-context", "--out", "yaml"});
  ASSERT_EQ(list.status, 0) << list.err;
  EXPECT_EQ(list.out, "contexts:\n  - default\n  - staging\ncurrent: default\n\n");

  RunResult listJSON = box.Run({"context", "get-context", "--out", "json"});
  EXPECT_EQ(listJSON.out, "{\n  \"contexts\": [\n    \"default\",\n    \"staging\"\n  ],\n  \"current\": \"default\"\n}\n");

  RunResult table = box.Run({"context", "get-context"});
  EXPECT_NE(table.out.find("| Contexts          |\n"), std::string::npos) << table.out;
  EXPECT_NE(table.out.find("| default (current) |\n"), std::string::npos) << table.out;
  EXPECT_LT(table.out.find("Contexts"), table.out.find("default (current)"));

  // values before name, absolute paths.
  const std::string root = fs::canonical(box.work()).string();
  RunResult yaml = box.RunIn(box.At("app"), {"context", "get-current-context", "--out", "yaml"});
  ASSERT_EQ(yaml.status, 0) << yaml.err;
  EXPECT_EQ(yaml.out, "values:\n  localEnvFile: " + root + "/.env\n  supergraph: " + root +
                          "/supergraph.yaml\nname: default\n\n");

  // The table: the name first, paths relative to the working directory.
  RunResult shown = box.RunIn(box.At("app"), {"context", "get-context", "default", "ignored"});
  ASSERT_EQ(shown.status, 0) << shown.err;
  size_t name = shown.out.find("| Name ");
  ASSERT_NE(name, std::string::npos) << shown.out;
  EXPECT_LT(name, shown.out.find("| supergraph "));
  EXPECT_NE(shown.out.find("| ../supergraph.yaml"), std::string::npos) << shown.out;

  RunResult staging = box.Run({"context", "get-context", "staging", "--out", "json"});
  EXPECT_EQ(staging.out, "{\n  \"values\": {\n    \"project\": \"staging-1\"\n  },\n  \"name\": \"staging\"\n}\n");
}

// Runs that change the same file at the same time each read, change and
// write it under the file's lock: no change is lost.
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
  for (const auto& r : results) EXPECT_EQ(r.status, 0) << r.err;
  const std::string file = ContextFile();
  for (const auto& ctx : contexts) {
    for (const auto& key : keys) {
      std::string want = key + ": " + (key == "project" ? "" : "../") + ctx + "-" + key + "\n";
      EXPECT_NE(file.find(want), std::string::npos) << want << file;
    }
  }
}

// Every argument is checked before the first write: a refused run leaves the
// file as it was.
TEST_F(ContextCommands, RefusedArgumentsChangeNothing) {
  const struct {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {{"context", "create-context", ""}, "Unable to create context: name cannot be empty"},
      {{"context", "create-context", "staging"}, "Unable to create context: Context \"staging\" already exists"},
      {{"context", "set-current-context", ""}, "Unable to set current context: name cannot be empty"},
      {{"context", "set", "colour", "blue"}, "Key \"colour\" is invalid"},
      {{"context", "set", "project", "p", "--context", "ghost"},
       "Unable to use context \"ghost\": context \"ghost\" not found"},
      {{"context", "set", "selfHostedDataPlane", "maybe"},
       "Failed to set context: error parsing value for key \"selfHostedDataPlane\": strconv.ParseBool: parsing "
       "\"maybe\": invalid syntax"},
      {{"context", "unset", "colour"}, "Key \"colour\" is invalid"},
      {{"context", "unset", "project", "--context", "ghost"},
       "Unable to use context \"ghost\": context \"ghost\" not found"},
  };
  for (const auto& c : cases) {
    ExpectError(c.args, c.want);
    EXPECT_EQ(ContextFile(), kContext) << c.args[1] << " " << c.args[2];
  }
}

// Text that is not UTF-8 would be read back as other characters (a
// different name, a different file): it is refused before anything is
// written.
TEST_F(ContextCommands, InvalidUTF8IsRefusedBeforeWriting) {
  const std::string bad = "a\xff" "b";
  const struct {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {{"context", "set", "project", bad},
       "Failed to set context: value \"a\\xffb\" for key \"project\" is not valid UTF-8"},
      {{"context", "set", "supergraph", bad + ".yaml", "--context", "staging"},
       "Failed to set context: value \"a\\xffb.yaml\" for key \"supergraph\" is not valid UTF-8"},
      {{"context", "create-context", bad}, "Unable to create context: name \"a\\xffb\" is not valid UTF-8"},
      {{"context", "set-current-context", bad}, "Unable to set current context: name \"a\\xffb\" is not valid UTF-8"},
  };
  for (const auto& c : cases) {
    ExpectError(c.args, c.want);
    EXPECT_EQ(ContextFile(), kContext) << c.args[1];
  }
}

// A context file that we may not write (read-only, or another user's) is
// not replaced by the rewrite: the run fails and the file stays as it was.
TEST_F(ContextCommands, ProtectedContextFileIsLeftAlone) {
  const fs::path file = box.At(".trelvo/context.yaml");
  const std::string want = "Failed to write context: unable to write context: open " + file.string() +
                           ": permission denied";
  auto mode = [&] {
    struct stat st {};
    ::stat(file.c_str(), &st);
    return std::pair{st.st_mode & 07777, st.st_uid};
  };
  ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
  ExpectError({"context", "set", "project", "p1"}, want);
  EXPECT_EQ(ContextFile(), kContext);
  EXPECT_EQ(mode(), std::pair(0444u, ::geteuid()));

  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  if (::chown(file.c_str(), 12345, 12345) != 0) GTEST_SKIP() << "giving a file to another user needs root";
  ExpectError({"context", "set-current-context", "staging"}, want);
  EXPECT_EQ(ContextFile(), kContext);
  EXPECT_EQ(mode(), std::pair(0644u, uid_t{12345}));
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
       [](const Sandbox& b) { b.WriteFile(".trelvo/context.yaml", std::string(kContext) + "#" + std::string(4096, 'x')); },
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
    b.WriteFile(".trelvo/context.yaml", kContext);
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
}  // namespace qox::testing
