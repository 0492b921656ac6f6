/*
 * Tests the config readers against a throwaway project tree. Each Project builds a temporary
 * directory holding a project file, one supergraph and one subgraph document, and a context file
 * whose "default" context names both. It also sets up a JSON logger that writes into a LinesSink,
 * so tests can check debug messages by substring. The cases cover flag precedence, the CI
 * sentinels, lookup through the context, context failures that become the not-found sentinel,
 * project search errors passed through unchanged, and the version rules of each document. InDir
 * changes the working directory of the whole process while its function runs.
 */
#include "pkg/configdoc/readers.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include "pkg/error/error.h"
#include "pkg/messages/messages.h"
#include "tests/support/harness.h"

namespace qox::configdoc::readers_test {
namespace {

namespace fs = std::filesystem;

// Keeps every line the logger writes, in order, so assertions can search them afterwards.
class LinesSink : public log::Sink {
 public:
  void Write(std::string_view line) override { lines.emplace_back(line); }
  // True when any recorded line contains text. Lines are JSON, so quotes inside messages appear as
  // \" and expected texts must include the backslash, as the raw strings in FromContext do.
  bool Has(std::string_view text) const {
    for (const auto& l : lines)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
  std::vector<std::string> lines;
};

// A minimal v2 supergraph listing one subgraph path, which FlagWinsEvenWithCI reads back as
// Subgraphs[0].
constexpr const char* kSupergraph = "kind: Supergraph\nversion: v2\ndefinition:\n  subgraphs:\n    - app/subgraph.yaml\n";
// A v2 subgraph named "app"; FromContext checks that name after resolving the document through the
// context.
constexpr const char* kSubgraph = "kind: Subgraph\nversion: v2\ndefinition:\n  name: app\n  includePaths: [metadata]\n";

// A project with a context whose "default" names both documents.
struct Project {
  // Member order matters: root is built from tmp and logger from sink in their default
  // initializers, so each must be declared after what it uses.
  testing::TempDir tmp;
  std::string root = tmp.path().string();
  std::shared_ptr<LinesSink> sink = std::make_shared<LinesSink>();
  log::Logger logger = log::Logger::Json(sink);

  // projectVersion goes into trelvo.yaml, and "v2" is passed to provoke the unsupported-project
  // error. The context paths start with "../" because they are relative to the .trelvo directory.
  // "bare" has neither key, for the not-found-in-context cases.
  explicit Project(const std::string& projectVersion = "v3") {
    Write("trelvo.yaml", "version: " + projectVersion + "\n");
    Write("supergraph.yaml", kSupergraph);
    Write("app/subgraph.yaml", kSubgraph);
    Write(".trelvo/context.yaml",
          "kind: Context\nversion: v3\ndefinition:\n  current: default\n  contexts:\n"
          "    default:\n      supergraph: ../supergraph.yaml\n      subgraph: ../app/subgraph.yaml\n"
          "    bare: {}\n");
  }
  // Parent directories are created first so nested names like "app/subgraph.yaml" work. An
  // existing file is rewritten, which the Documents test relies on to swap the text of one file.
  void Write(const std::string& rel, const std::string& text) const {
    fs::create_directories((fs::path(root) / rel).parent_path());
    testing::WriteAll(fs::path(root) / rel, text);
  }
  // Joined with a plain "/" so the result matches the FilePath strings the readers return
  // character for character.
  std::string At(const std::string& rel) const { return root + "/" + rel; }
};

// Runs f with the process working directory at dir.
template <class F>
auto InDir(const std::string& dir, F f) {
  // A working directory longer than the buffer makes getcwd fail; that is only reported, and the
  // chdir into dir still happens.
  char old[4096];
  EXPECT_NE(::getcwd(old, sizeof old), nullptr);
  EXPECT_EQ(::chdir(dir.c_str()), 0);
  auto r = f();
  EXPECT_EQ(::chdir(old), 0);
  return r;
}

// A flag path is used even with ci set and a working directory that does not exist. The second
// half shows that a relative flag path is kept as written and resolved against the process working
// directory, hence InDir.
TEST(ReadSupergraphConfig, FlagWinsEvenWithCI) {
  Project p;
  auto doc = ReadSupergraphConfig(p.At("supergraph.yaml"), "/nonexistent", "", true, p.logger);
  ASSERT_TRUE(doc) << doc.error().Message();
  EXPECT_EQ(doc->FilePath, p.At("supergraph.yaml"));
  EXPECT_EQ(doc->Val.Definition.Val.Subgraphs.Val[0].Val, "app/subgraph.yaml");
  EXPECT_TRUE(p.sink->Has("supplied by flag"));

  auto rel = InDir(p.root, [&] { return ReadSupergraphConfig("supergraph.yaml", p.root, "", false, p.logger); });
  ASSERT_TRUE(rel);
  EXPECT_EQ(rel->FilePath, "supergraph.yaml");  // as the caller passed it
}

// With ci and no flag, each reader returns its own sentinel, and the Is check shows the subgraph
// sentinel does not match the supergraph one.
TEST(ReadSupergraphConfig, CIWithoutFlagGivesTheSentinel) {
  auto s = std::make_shared<LinesSink>();
  // The working directory does not exist: the file system is never asked.
  auto doc = ReadSupergraphConfig("", "/nonexistent/dir", "", true, log::Logger::Json(s));
  ASSERT_FALSE(doc);
  EXPECT_TRUE(doc.error() == messages::ErrSupergraphConfigNotFound);
  EXPECT_TRUE(s->Has("CI flag provided, so ignoring context"));
  auto sub = ReadSubgraphConfig("", "/nonexistent/dir", "", true, log::Logger::Json(s));
  EXPECT_FALSE(sub.first);
  EXPECT_TRUE(sub.second == messages::ErrSubgraphConfigNotFound);
  EXPECT_FALSE(Is(sub.second, messages::ErrSupergraphConfigNotFound));
}

TEST(ReadSupergraphConfig, FromContext) {
  Project p;
  // The working directory is a subdirectory, so the project is found by searching upward from it.
  auto doc = ReadSupergraphConfig("", p.At("app"), "", false, p.logger);
  ASSERT_TRUE(doc) << doc.error().Message();
  EXPECT_EQ(doc->FilePath, p.At("supergraph.yaml"));  // absolute
  // The log quotes the path as written in the context file, while FilePath above is absolute.
  EXPECT_TRUE(p.sink->Has(R"(Using Supergraph config file \"../supergraph.yaml\" found in context.)"));

  auto [sub, err] = ReadSubgraphConfig("", p.root, "", false, p.logger);
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(sub->FilePath, p.At("app/subgraph.yaml"));
  EXPECT_EQ(sub->Val.Definition.Val.Name.Val, "app");
  EXPECT_TRUE(p.sink->Has(R"(Using Subgraph config file \"app/subgraph.yaml\" found in context.)"));
}

// Every failure inside context resolution ends as the same sentinel error; which step failed shows
// only in the debug log.
TEST(ReadSupergraphConfig, ContextFailures) {
  struct Case {
    const char* name;
    std::function<void(Project&)> setup;
    std::string contextName;
    std::string wantDebug;
  };
  const Case cases[] = {
      {"missing context file", [](Project& p) { fs::remove(p.At(".trelvo/context.yaml")); }, "",
       "Error reading project context"},
      {"broken context file", [](Project& p) { p.Write(".trelvo/context.yaml", "kind: [\n"); }, "",
       "Error reading project context"},
      {"unknown context", [](Project&) {}, "nope", "Error overriding project context"},
      {"context without the key", [](Project&) {}, "bare", "Supergraph not found in context"},
  };
  // A fresh Project for each case, so one case's setup cannot affect the next.
  for (const auto& c : cases) {
    Project p;
    c.setup(p);
    auto doc = ReadSupergraphConfig("", p.root, c.contextName, false, p.logger);
    ASSERT_FALSE(doc) << c.name;
    EXPECT_TRUE(doc.error() == messages::ErrSupergraphConfigNotFound) << c.name << ": " << doc.error().Message();
    EXPECT_TRUE(p.sink->Has(c.wantDebug)) << c.name;
  }
  // The subgraph variant of the missing-key case logs a differently worded message.
  Project p;
  auto sub = ReadSubgraphConfig("", p.root, "bare", false, p.logger);
  EXPECT_TRUE(sub.second == messages::ErrSubgraphConfigNotFound);
  EXPECT_TRUE(p.sink->Has("Subgraph Config not found in context"));
}

// Errors from finding or checking the project are not replaced by the sentinel. A bare temporary
// directory has no trelvo.yaml, and a project at version "v2" is refused with no document.
TEST(ReadSupergraphConfig, ProjectSearchErrorsPassThrough) {
  testing::TempDir outside;
  auto doc = ReadSupergraphConfig("", outside.path().string(), "", false, log::Logger());
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error().Message(), "trelvo.yaml not found in current directory and all its parents");

  Project old("v2");
  auto sub = ReadSubgraphConfig("", old.root, "", false, old.logger);
  ASSERT_TRUE(sub.second);
  EXPECT_EQ(sub.second.Message(), "Project version \"v2\" is unsupported");
  EXPECT_FALSE(sub.first);
}

// Only a document of kind Supergraph with version v1 is refused. Other versions, and v1 of another
// kind, are read. The upgrade hint names the directory of the path that was passed.
TEST(ReadSupergraph, Documents) {
  Project p;
  struct Case {
    const char* name;
    const char* text;
    std::string wantErr;  // empty: read
  };
  const Case cases[] = {
      {"v1 refused", "kind: Supergraph\nversion: v1\ndefinition:\n  subgraphs: []\n",
       "Supergraph V1 is deprecated. Please use the command \"qox codemod upgrade-supergraph-config-v1-to-v2 --dir " +
           p.At("sg") + "\" to upgrade your your project."},
      {"v3 read", "kind: Supergraph\nversion: v3\ndefinition:\n  subgraphs: [a]\n", ""},
      {"v1 of another kind read", "kind: Other\nversion: v1\ndefinition: {}\n", ""},
      {"empty file", "", "Error parsing Supergraph config: EOF"},
      {"top-level list", "- a\n",
       "Error parsing Supergraph config: yaml: unmarshal errors:\n  line 1: cannot unmarshal !!seq into supergraphStub"},
      {"bad definition", "kind: Supergraph\nversion: v2\ndefinition: {subgraphs: x}\n",
       "Error parsing Supergraph config: yaml: unmarshal errors:\n  line 3: cannot unmarshal !!str `x` into []string"},
  };
  for (const auto& c : cases) {
    // The same file is rewritten for every case.
    p.Write("sg/supergraph.yaml", c.text);
    auto doc = ReadSupergraph(p.At("sg/supergraph.yaml"));
    if (c.wantErr.empty()) {
      EXPECT_TRUE(doc) << c.name << ": " << doc.error().Message();
    } else {
      ASSERT_FALSE(doc) << c.name;
      EXPECT_EQ(doc.error().Message(), c.wantErr) << c.name;
    }
  }
  // With a relative path the hint's --dir becomes ".", the directory of the path as given.
  p.Write("supergraph.yaml", "kind: Supergraph\nversion: v1\n");
  auto relative = InDir(p.root, [] { return ReadSupergraph("supergraph.yaml"); });
  ASSERT_FALSE(relative);
  EXPECT_NE(relative.error().Message().find("--dir .\""), std::string::npos) << relative.error().Message();

  // An absolute path was passed, but the error shows it relative to the working directory.
  auto missing = InDir(p.root, [&] { return ReadSupergraph(p.At("gone/supergraph.yaml")); });
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "file \"gone/supergraph.yaml\" does not exist");
}

// An unsupported subgraph version still yields the parsed document together with an
// UnsupportedVersionError.
TEST(ReadSubgraph, Versions) {
  Project p;
  p.Write("old/subgraph.yaml", "kind: Subgraph\nversion: v1\ndefinition:\n  name: old\n");
  auto [doc, err] = ReadSubgraph(p.At("old/subgraph.yaml"));
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->Val.Definition.Val.Name.Val, "old");
  EXPECT_EQ(doc->FilePath, p.At("old/subgraph.yaml"));
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "Version \"v1\" for \"Subgraph\" is unsupported");
  EXPECT_NE(As<interror::UnsupportedVersionError>(err), nullptr);

  // Version checks are switched process-wide, so they are re-enabled right after the read to leave
  // the default for later tests.
  interror::DisableVersionChecks();
  auto tolerated = ReadSubgraph(p.At("old/subgraph.yaml"));
  interror::EnableVersionChecks();
  EXPECT_TRUE(tolerated.first);
  EXPECT_FALSE(tolerated.second);

  // A document of another kind at v2 gives no error, while an empty file gives no document at all.
  p.Write("other/subgraph.yaml", "kind: Other\nversion: v2\n");
  EXPECT_FALSE(ReadSubgraph(p.At("other/subgraph.yaml")).second);
  p.Write("empty/subgraph.yaml", "");
  auto empty = ReadSubgraph(p.At("empty/subgraph.yaml"));
  EXPECT_FALSE(empty.first);
  EXPECT_EQ(empty.second.Message(), "Error parsing Subgraph config: EOF");
  auto missing = InDir(p.root, [] { return ReadSubgraph("nope.yaml"); });
  EXPECT_EQ(missing.second.Message(), "file \"nope.yaml\" does not exist");
}

}  // namespace
}  // namespace qox::configdoc::readers_test
