/*
 * Tests the shared codemod helpers against the files they would meet in a real project. Pure name
 * and path rules are checked as tables of cases with no filesystem. Discovery and prompts run in a
 * temporary project that is also the working directory, so the paths shown to users come out
 * relative to its root. Interactive questions are driven through a pseudo-terminal that waits for
 * a piece of screen text before sending its keys.
 */
#include "pkg/codemod/utils.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/project_dir.h"
#include "tests/support/pty_terminal.h"

namespace qox::codemod::utils_test {
namespace {

namespace fs = std::filesystem;

// A project directory that is also the working directory.
class InDir : public ::testing::Test {
 protected:
  void Write(const std::string& rel, const std::string& content) { dir.Write(rel, content); }
  std::string At(const std::string& rel) const { return dir.At(rel); }

  testing::WorkingTempDir dir;
  // A reference into dir, so it must stay declared after dir, which is constructed first.
  const std::string& root = dir.root();
};

TEST(Names, SupergraphSubgraphAndConnectorRules) {
  struct Valid {
    std::string name;
    bool want;
  };
  // "supergraph.yaml.bak" failing shows that the supergraph rule is anchored at the end, unlike
  // the connector rule below.
  for (const Valid& c : std::vector<Valid>{{"supergraph.yaml", true},
                                           {"supergraph.cloud.yaml", true},
                                           {"supergraph.local.yml", true},
                                           {"my-supergraph.yaml", false},
                                           {"supergraph.json", false},
                                           {"supergraph.yaml.bak", false}}) {
    EXPECT_EQ(IsSupergraphNameValid(c.name), c.want) << c.name;
  }

  EXPECT_EQ(GetSupergraphConfigName("supergraph.cloud.yaml"), "cloud");
  EXPECT_EQ(GetSupergraphConfigName("/p/x/supergraph.local.yml"), "local");
  EXPECT_EQ(GetSupergraphConfigName("supergraph.yaml"), "");
  EXPECT_EQ(GetSupergraphConfigName("notes.txt"), "");
  EXPECT_EQ(GetSubgraphConfigName("subgraph.a.b.yaml"), "a.b");
  EXPECT_EQ(GetContextNameForSupergraphConfig("/p/supergraph.yaml"), "default");
  EXPECT_EQ(GetContextNameForSupergraphConfig("/p/supergraph.cloud.yaml"), "cloud");

  EXPECT_EQ(GetSubgraphConfigFileName("supergraph.cloud.yaml"), "subgraph.cloud.yaml");
  // A ".yml" supergraph still maps to a ".yaml" subgraph name; the extension is not carried over.
  EXPECT_EQ(GetSubgraphConfigFileName("supergraph.local.yml"), "subgraph.local.yaml");
  EXPECT_EQ(GetSubgraphConfigFileName("supergraph.yaml"), "subgraph.yaml");
  EXPECT_EQ(GetSubgraphConfigFileName("supergraph.yml"), "subgraph.yaml");

  // "old-connector.yaml" passes because the connector rule is not anchored at the start, while
  // "connector.yml" fails because only ".yaml" matches.
  for (const Valid& c : std::vector<Valid>{{"connector.yaml", true},
                                           {"connector.local.yaml", true},
                                           {"old-connector.yaml", true},
                                           {"compose.yaml", false},
                                           {"connector.yml", false}}) {
    EXPECT_EQ(IsConnectorConfigFileName(c.name), c.want) << c.name;
  }

  EXPECT_EQ(ReorderChoices({"a/.env", "a/.env.cloud", "a/.env.local"}, "local"),
            (std::vector<std::string>{"a/.env.local", "a/.env", "a/.env.cloud"}));
  // Every string contains "", so all items fall into the first group and the order stays
  // unchanged.
  EXPECT_EQ(ReorderChoices({"x", "y"}, ""), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(ReorderChoices({"cloud1", "b", "cloud2"}, "cloud"), (std::vector<std::string>{"cloud1", "cloud2", "b"}));
}

TEST(Paths, BetweenSupergraphDirectoryAndGeneratorRoot) {
  struct Case {
    std::string file, root, path, want;
  };
  // Worked case: the supergraph directory is /p, so root "app" is /p/app and ".env.app" is
  // /p/.env.app, which gives "../.env.app". In the last case, p/sub/app and p/shared give
  // "../../shared".
  for (const Case& c : std::vector<Case>{
           {"/p/supergraph.yaml", "app", "app", "."},
           {"/p/supergraph.yaml", "app", ".env.app", "../.env.app"},
           {"/p/supergraph.yaml", "app", "app/metadata", "metadata"},
           {"/p/supergraph.yaml", "/abs/app", "/abs/app", "/abs/app"},
           {"/p/supergraph.yaml", "/abs/app", "globals", "../../p/globals"},
           {"p/supergraph.yaml", "sub/app", "shared", "../../shared"},
       }) {
    auto got = TransformToGenRootPath(c.file, c.root, c.path);
    ASSERT_TRUE(got) << c.root << " " << c.path;
    EXPECT_EQ(*got, c.want) << c.root << " " << c.path;
  }
  // A relative supergraph path cannot be related to an absolute root.
  EXPECT_FALSE(TransformToGenRootPath("p/supergraph.yaml", "/abs", "x"));

  // Full is the supergraph directory, then the root, then the path. Rel drops the supergraph
  // directory; with an absolute root it climbs out of /p instead.
  auto rel = TransformToSupergraphDirPath("/p/supergraph.yaml", "app", "subgraph.yaml");
  ASSERT_TRUE(rel);
  EXPECT_EQ(rel->Full, "/p/app/subgraph.yaml");
  EXPECT_EQ(rel->Rel, "app/subgraph.yaml");
  auto abs = TransformToSupergraphDirPath("/p/supergraph.yaml", "/q/app", "subgraph.cloud.yaml");
  ASSERT_TRUE(abs);
  EXPECT_EQ(abs->Full, "/q/app/subgraph.cloud.yaml");
  EXPECT_EQ(abs->Rel, "../q/app/subgraph.cloud.yaml");
  auto relRoot = TransformToSupergraphDirPath("p/supergraph.yaml", "app", "subgraph.yaml");
  ASSERT_TRUE(relRoot);
  EXPECT_EQ(relRoot->Full, "p/app/subgraph.yaml");
  EXPECT_EQ(relRoot->Rel, "app/subgraph.yaml");
}

// The smallest v1 supergraph document, reused wherever only kind and version matter.
constexpr const char* kV1Supergraph = "kind: Supergraph\nversion: v1\ndefinition: {}\n";

// The project file says v2 while the supergraphs are v1, so the two versions are checked
// separately. The valid list is in name order: "supergraph.cloud.yaml" sorts before
// "supergraph.yaml" because 'c' < 'y'. "notes.txt" is never parsed since only YAML extensions are
// read, and the v2 supergraph appears in neither list.
TEST_F(InDir, IdentifySupergraphsSortsFilesAndChecksTheProjectFile) {
  Write("trelvo.yaml", "version: v2\n");
  Write("supergraph.yaml", kV1Supergraph);
  Write("supergraph.cloud.yaml", kV1Supergraph);
  Write("my-supergraph.yaml", kV1Supergraph);
  Write("supergraph.local.yaml", "kind: Supergraph\nversion: v2\ndefinition: {}\n");  // another version
  Write("notes.txt", "- not yaml at all: [");
  Write("sub/supergraph.yaml", kV1Supergraph);  // subdirectories are not searched

  auto found = IdentifySupergraphs(root, "v1", "v2");
  ASSERT_TRUE(found) << found.error().Message();
  EXPECT_EQ(found->Valid, (std::vector<std::string>{At("supergraph.cloud.yaml"), At("supergraph.yaml")}));
  EXPECT_EQ(found->Invalid, (std::vector<std::string>{At("my-supergraph.yaml")}));

  // A YAML list at the root stops the whole search.
  Write("x.yaml", "- a\n- b\n");
  // The error names the offending file, so the user can find which root file broke discovery.
  auto list = IdentifySupergraphs(root, "v1", "v2");
  ASSERT_FALSE(list);
  EXPECT_TRUE(list.error().Message().starts_with("failed to check \"" + At("x.yaml") + "\": error parsing yaml"))
      << list.error().Message();
  fs::remove(At("x.yaml"));

  struct Bad {
    std::string projectFile;
  };
  // An extra key, a number instead of the string, an empty file and a wrong version all fail the
  // exact-content check with the same sentinel.
  for (const Bad& c : std::vector<Bad>{{"version: v2\nextra: 1\n"}, {"version: 2\n"}, {""}, {"version: v3\n"}}) {
    Write("trelvo.yaml", c.projectFile);
    auto got = IdentifySupergraphs(root, "v1", "v2");
    ASSERT_FALSE(got) << c.projectFile;
    EXPECT_TRUE(Is(got.error(), ErrInvalidProjectDirectory)) << got.error().Message();
    EXPECT_EQ(got.error().Message(), "invalid trelvo project directory");
  }
  fs::remove(At("trelvo.yaml"));
  // A missing project file gives the same sentinel as a malformed one.
  EXPECT_TRUE(Is(IdentifySupergraphs(root, "v1", "v2").error(), ErrInvalidProjectDirectory));
}

TEST_F(InDir, ConnectorFilesLocalFirstAndSubgraphsOfSupergraphsOnce) {
  Write("c/connector.cloud.yaml", "");
  Write("c/connector.local.yaml", "");
  Write("c/connector.yaml", "");
  Write("c/compose.yaml", "");
  fs::create_directories(At("c/connector.dir.yaml"));
  auto files = GetConnectorFiles(At("c"));
  ASSERT_TRUE(files);
  EXPECT_EQ(*files, (std::vector<std::string>{At("c/connector.local.yaml"), At("c/connector.cloud.yaml"),
                                              At("c/connector.yaml")}));
  EXPECT_TRUE(GetConnectorFiles(At("missing")).error().Message().starts_with("read connector dir"));

  Write("trelvo.yaml", "version: v3\n");
  Write("supergraph.yaml", "kind: Supergraph\nversion: v2\ndefinition:\n  subgraphs:\n    - app/subgraph.yaml\n"
                           "    - /abs/other/subgraph.yaml\n");
  Write("supergraph.cloud.yaml", "kind: Supergraph\nversion: v2\ndefinition:\n  subgraphs:\n    - ./app/subgraph.yaml\n");
  // "./app/subgraph.yaml" resolves to the same file as "app/subgraph.yaml", so it appears once, at
  // its first position. The absolute path is kept as written.
  auto subgraphs = GetSubgraphFilePathsUnderSupergraphs({At("supergraph.yaml"), At("supergraph.cloud.yaml")}, root,
                                                        log::Logger());
  ASSERT_TRUE(subgraphs) << subgraphs.error().Message();
  EXPECT_EQ(*subgraphs, (std::vector<std::string>{At("app/subgraph.yaml"), "/abs/other/subgraph.yaml"}));
}

TEST_F(InDir, EnvFileQuestionsOrderTheChoicesAndAcceptSkipOrATypedPath) {
  Write("app/subgraph.yaml", "");
  Write("app/.env", "");
  Write("app/.env.cloud", "");
  Write("app/.env.local", "");
  struct Case {
    std::string supergraph, firstChoice;
  };
  // The supergraph's config name decides which detected env file comes first. With no supergraph,
  // ".env.local" leads. For "supergraph.yaml", name order stands and ".env" leads.
  for (const Case& c : std::vector<Case>{{At("supergraph.cloud.yaml"), "app/.env.cloud"},
                                         {"", "app/.env.local"},
                                         {At("supergraph.yaml"), "app/.env"}}) {
    testing::PtyTerminal pty;
    // Waiting for "Skip" ensures the whole menu is drawn before Enter is sent.
    pty.Script({{"Skip", "\r"}});  // Enter takes the first choice
    auto got = PromptEnvFileForSubgraph(At("app/subgraph.yaml"), c.supergraph, log::Logger(), pty.term());
    pty.Finish();
    ASSERT_TRUE(got) << got.error().Message();
    EXPECT_EQ(*got, At(c.firstChoice)) << c.supergraph;
  }

  testing::PtyTerminal with;
  // Skip is the last choice, reached by wrapping upward, and it yields "". The question shows both
  // files relative to the working directory.
  with.Script({{"Skip", "\x1b[A\r"}});  // up from the first: the last choice
  auto skipped = PromptEnvFileForConnector(At("app/subgraph.yaml"), At("supergraph.cloud.yaml"), log::Logger(),
                                           with.term());
  with.Finish();
  ASSERT_TRUE(skipped);
  EXPECT_EQ(*skipped, "");
  EXPECT_TRUE(with.Shows("Which env file is used for Connector \"app/subgraph.yaml\" when it is built for Supergraph "
                         "\"supergraph.cloud.yaml\":"))
      << with.screen();

  // Nothing detected: straight to the typed path.
  Write("lonely/subgraph.yaml", "");
  Write("shared/.env.dev", "A=1\n");
  struct Typed {
    std::string keys;
    std::string want;  // "" for none; "!" for an error
  };
  // A typed path is resolved against the config's own directory (lonely/). Enter alone means none,
  // and a missing file is an error naming the resolved path.
  for (const Typed& t : std::vector<Typed>{{"\r", ""}, {"../shared/.env.dev\r", At("shared/.env.dev")},
                                           {"nope\r", "!"}}) {
    testing::PtyTerminal pty;
    pty.Script({{"Press enter to skip", t.keys}});
    auto got = PromptEnvFileForSubgraph(At("lonely/subgraph.yaml"), "", log::Logger(), pty.term());
    pty.Finish();
    if (t.want == "!") {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Message(), "env file \"" + At("lonely/nope") + "\" does not exist");
    } else {
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_EQ(*got, t.want);
    }
  }
}

TEST_F(InDir, NamingWarningListsTheFilesAndAsks) {
  // Enter takes the default yes. The captured output gets one more newline only when the answer is
  // yes, and the file is shown relative to the project root because that is the working directory.
  for (const auto& [keys, want] : std::vector<std::pair<std::string, bool>>{{"\r", true}, {"n\r", false}}) {
    std::ostringstream out;
    testing::PtyTerminal pty;
    pty.Script({{"Ignore the files and continue?", keys}});
    auto got = ConfirmIgnoringBadlyNamedFiles(out, {At("my-supergraph.yaml")}, pty.term());
    pty.Finish();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, want);
    EXPECT_EQ(out.str(),
              "Warning: The following Supergraph config files do not follow the required naming convention:\n"
              "    - my-supergraph.yaml\n\n"
              "This command requires Supergraph config files to be named supergraph.yaml or "
              "supergraph[.<name>].yaml  (supergraph.cloud.yaml, supergraph.local.yaml etc.).\n"
              "Rerun the command after renaming the files or ignore the files and continue.\n\n" +
                  std::string(want ? "\n" : ""));
  }
}

}  // namespace
}  // namespace qox::codemod::utils_test
