/*
 * Exercises the flag-or-context lookups against a real temporary project: a root with trelvo.yaml
 * and .trelvo/context.yaml holding a default and a staging context, with the process working
 * directory moved into its app subdirectory. The fixture's ExecutionContext writes to string
 * streams and logs JSON lines into a LinesSink, so log text, standard error and the telemetry
 * payload can all be inspected. Cases cover flag precedence, ci, unknown context names, a config
 * path outside any project, the v2 upgrade hint and the record built by MakeLookups.
 */
#include "pkg/context/ctxutils/ctxutils.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>

#include "commands/common/flags.h"
#include "pkg/messages/messages.h"
#include "pkg/json/json.h"
#include "pkg/telemetry/telemetry.h"
#include "tests/support/harness.h"

namespace qox::ctxutils::ctxutils_test {
namespace {

namespace fs = std::filesystem;

// Appends each JSON log line with a newline so tests can search the combined text. JSON encoding
// is why searched messages carry escaped quotes.
class LinesSink : public log::Sink {
 public:
  void Write(std::string_view line) override { text += std::string(line) + "\n"; }
  std::string text;
};

// The version is a format slot filled by Make. default holds every key, while staging lacks both
// env files. The env paths are relative to .trelvo, hence the ../ prefix.
constexpr const char* kContext =
    "kind: Context\n"
    "version: %s\n"
    "definition:\n"
    "  current: default\n"
    "  contexts:\n"
    "    default:\n"
    "      project: from-context\n"
    "      localEnvFile: ../.env.local\n"
    "      cloudEnvFile: ../.env.cloud\n"
    "      selfHostedDataPlane: true\n"
    "    staging:\n"
    "      project: staging-project\n"
    "      selfHostedDataPlane: false\n";

// A project (root with trelvo.yaml and a context file, and a subdirectory
// "app") and an execution context on string streams, run from "app".
class CtxUtilsTest : public ::testing::Test {
 protected:
  void SetUp() override { Make("v3"); }
  // Kept apart from SetUp so a test can rebuild the project with another context version. It
  // changes the process working directory, which TearDown restores.
  void Make(const std::string& version) {
    // Canonical, so expected paths match the working directory the code reads even when the
    // temporary directory sits behind a symlink.
    root = fs::canonical(tmp.path());
    testing::WriteAll(root / "trelvo.yaml", "version: v3\n");
    fs::create_directories(root / ".trelvo");
    fs::create_directories(root / "app");
    testing::WriteAll(root / ".trelvo" / "context.yaml", Sprintf(kContext, version));
    char buf[4096];
    // Saved before chdir so TearDown can return to it.
    old = getcwd(buf, sizeof buf);
    ASSERT_EQ(chdir((root / "app").c_str()), 0);
    ec = context::NewExecutionContext({"qox"}, context::Streams{&out, &err, &in});
    // Routes log output into sink as JSON lines.
    ec->Logger = log::Logger::Json(sink);
  }
  void TearDown() override { (void)chdir(old.c_str()); }
  std::string At(const std::string& rel) const { return (root / rel).string(); }
  nlohmann::json Payload() const { return ec->Run.TelemetryEvent->Payload(); }

  testing::TempDir tmp;
  fs::path root;
  std::string old;
  std::ostringstream out, err;
  std::istringstream in;
  std::shared_ptr<LinesSink> sink = std::make_shared<LinesSink>();
  std::unique_ptr<context::ExecutionContext> ec;
};

TEST_F(CtxUtilsTest, EnvFiles) {
  // Flags win, keep their order and become absolute against the working directory.
  auto flags = GetEnvFiles(*ec, {"b.env", "/abs/a.env"}, LocalEnvFile, "", false, "");
  ASSERT_TRUE(flags);
  // "b.env" resolves against app, the absolute entry passes through unchanged, and the order is
  // kept.
  EXPECT_EQ(*flags, (std::vector<std::string>{At("app/b.env"), "/abs/a.env"}));

  // From the context, found from a subdirectory: the stored path made absolute.
  auto local = GetEnvFiles(*ec, {}, LocalEnvFile, "", false, "");
  ASSERT_TRUE(local);
  EXPECT_EQ(*local, std::vector<std::string>{At(".env.local")});
  // The log shows the stored relative path while the returned entry is absolute.
  EXPECT_NE(sink->text.find("Using localEnvFile \\\"../.env.local\\\" found in context."), std::string::npos)
      << sink->text;
  auto cloud = GetEnvFiles(*ec, {}, CloudEnvFile, "", false, "");
  ASSERT_TRUE(cloud);
  EXPECT_EQ(*cloud, std::vector<std::string>{At(".env.cloud")});

  // --ci, a context without the key, an unknown context, no project: empty, no error.
  for (auto [ctx, ci] : {std::pair{"", true}, {"staging", false}, {"ghost", false}}) {
    auto none = GetEnvFiles(*ec, {}, LocalEnvFile, ctx, ci, "");
    ASSERT_TRUE(none) << ctx;
    EXPECT_TRUE(none->empty()) << ctx;
  }
  // No project root exists above a nonexistent directory, which is still no error for env files.
  auto outside = GetEnvFiles(*ec, {}, LocalEnvFile, "", false, "/nonexistent/dir/supergraph.yaml");
  ASSERT_TRUE(outside);
  EXPECT_TRUE(outside->empty());
}

TEST_F(CtxUtilsTest, TargetEnvFile) {
  // The flag wins even though ci is true.
  auto flag = GetTargetEnvFile(*ec, LocalEnvFile, "t.env", "", "", true);
  ASSERT_TRUE(flag);
  EXPECT_EQ(*flag, At("app/t.env"));

  auto found = GetTargetEnvFile(*ec, CloudEnvFile, "", "", "", false);
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, At(".env.cloud"));

  auto ci = GetTargetEnvFile(*ec, LocalEnvFile, "", "", "", true);
  ASSERT_FALSE(ci);
  EXPECT_TRUE(Is(ci.error(), ErrTargetEnvFileNotProvided));
  EXPECT_EQ(ci.error().Message(), "\"target-env-file\" flag not provided");

  // A known context without the key yields the sentinel itself.
  auto absent = GetTargetEnvFile(*ec, LocalEnvFile, "", "staging", "", false);
  ASSERT_FALSE(absent);
  EXPECT_TRUE(Is(absent.error(), ErrTargetEnvFileNotProvided));

  auto ghost = GetTargetEnvFile(*ec, LocalEnvFile, "", "ghost", "", false);
  ASSERT_FALSE(ghost);
  // An unknown context yields a new error that only shares the sentinel's wording, so Is does not
  // match it.
  EXPECT_FALSE(Is(ghost.error(), ErrTargetEnvFileNotProvided));
  EXPECT_EQ(ghost.error().Message(),
            "\"target-env-file\" flag not provided. Selecting context \"ghost\" failed: context \"ghost\" not found");

  auto outside = GetTargetEnvFile(*ec, LocalEnvFile, "", "", "/nonexistent/dir/x.yaml", false);
  ASSERT_FALSE(outside);
  // A failed project read gets its own prefix ahead of the cause.
  EXPECT_TRUE(outside.error().Message().starts_with("\"target-env-file\" flag not provided. Reading context failed: "))
      << outside.error().Message();
}

TEST_F(CtxUtilsTest, ProjectName) {
  auto trimmed = GetProjectNameFromFlagOrContextYAML(*ec, " p ", "", "", false);
  ASSERT_TRUE(trimmed);
  EXPECT_EQ(*trimmed, "p");
  // Telemetry records the trimmed value.
  EXPECT_EQ(Payload()["project_name"], "p");

  // Blanks fall through to the context; the payload keeps the argument as given.
  auto blank = GetProjectNameFromFlagOrContextYAML(*ec, "   ", "", "", false);
  ASSERT_TRUE(blank);
  EXPECT_EQ(*blank, "from-context");
  // A blank flag falls back to the context, yet, being non-empty, it is still recorded untrimmed.
  EXPECT_EQ(Payload()["project_name"], "   ");

  auto staging = GetProjectNameFromFlagOrContextYAML(*ec, "", "", "staging", false);
  ASSERT_TRUE(staging);
  EXPECT_EQ(*staging, "staging-project");

  for (auto [ctx, ci] : {std::pair{"", true}, {"ghost", false}}) {
    auto none = GetProjectNameFromFlagOrContextYAML(*ec, "", "", ctx, ci);
    ASSERT_FALSE(none) << ctx;
    // Both ci and an unknown context yield the bare sentinel, compared by equality rather than Is.
    EXPECT_EQ(none.error(), messages::ErrProjectNameNotFound) << ctx;  // unwrapped
  }
}

TEST_F(CtxUtilsTest, SelfHosted) {
  // An explicit false wins even though the default context says true.
  EXPECT_EQ(GetIsSelfHostedFromFlagOrContext(*ec, false, true, "", "", false).value(), false);
  EXPECT_EQ(GetIsSelfHostedFromFlagOrContext(*ec, false, false, "", "", true).value(), false);
  EXPECT_EQ(GetIsSelfHostedFromFlagOrContext(*ec, false, false, "", "", false).value(), true);
  // flagValue is true but flagSet is false, so staging's false is read from the context.
  EXPECT_EQ(GetIsSelfHostedFromFlagOrContext(*ec, true, false, "", "staging", false).value(), false);

  auto ghost = GetIsSelfHostedFromFlagOrContext(*ec, false, false, "", "ghost", false);
  ASSERT_FALSE(ghost);
  // Here an unknown context is an error, unlike for env files or the project name.
  EXPECT_EQ(ghost.error().Message(), "override project context: context \"ghost\" not found");
  auto outside = GetIsSelfHostedFromFlagOrContext(*ec, false, false, "/nonexistent/dir/x.yaml", "", false);
  ASSERT_FALSE(outside);
  EXPECT_TRUE(outside.error().Message().starts_with("read project context: ")) << outside.error().Message();
}

TEST_F(CtxUtilsTest, ProjectDirFromConfigPath) {
  auto fromWd = GetProjectDir(*ec, "");
  ASSERT_TRUE(fromWd);
  EXPECT_EQ(*fromWd, root.string());
  testing::TempDir other;
  // A config file in an unrelated temporary directory has no project root above it.
  auto elsewhere = GetProjectDir(*ec, (other.path() / "supergraph.yaml").string());
  EXPECT_FALSE(elsewhere);
  // The relative config path is taken against app, so its directory is the root.
  auto relative = GetProjectDir(*ec, "../supergraph.yaml");
  ASSERT_TRUE(relative);
  EXPECT_EQ(*relative, root.string());
}

TEST_F(CtxUtilsTest, OldContextFilePrintsTheUpgradeHintOnce) {
  // Restores the working directory first so Make starts again from the original location.
  TearDown();
  Make("v2");
  EXPECT_EQ(GetProjectNameFromFlagOrContextYAML(*ec, "", "", "", false).value(), "from-context");
  EXPECT_EQ(GetEnvFiles(*ec, {}, LocalEnvFile, "", false, "").value().size(), 1u);
  std::string text = err.str();
  EXPECT_NE(text.find("You are using an older version of context config. Run `qox codemod "
                      "upgrade-context-v2-to-v3 --dir ..` to update. Read more about it here: "),
            std::string::npos)
      << text;
  // Two context reads in one run print the hint once, so the first and last occurrences coincide.
  EXPECT_EQ(text.find("older version"), text.rfind("older version")) << text;
}

TEST_F(CtxUtilsTest, ConnectorConfigComesFromTheFlagOnly) {
  auto [none, noneErr] = GetConnectorConfig(*ec, "");
  // An empty flag gives the missing-config message and no document.
  ASSERT_TRUE(noneErr);
  EXPECT_EQ(noneErr.Message(),
            "Connector config file not found. Use \"--connector\" flag to specify the path to Connector config file");

  testing::WriteAll(root / "app" / "connector.yaml",
                    "kind: Connector\nversion: v2\ndefinition:\n  name: pg\n  subgraph: app\n  source: a/b:v1\n"
                    "  context: .\n");
  // The flag is resolved against app, where the file was written.
  EXPECT_EQ(GetSubgraphNameFromConnectorConfig(*ec, "connector.yaml").value(), "app");

  testing::WriteAll(root / "app" / "nosub.yaml",
                    "kind: Connector\nversion: v2\ndefinition:\n  name: pg\n  source: a/b:v1\n  context: .\n");
  auto missing = GetSubgraphNameFromConnectorConfig(*ec, "nosub.yaml");
  ASSERT_FALSE(missing);
  // The message quotes the flag as given, not the absolute path.
  EXPECT_EQ(missing.error().Message(), "Subgraph not defined in Connector config file \"nosub.yaml\"");

  auto unreadable = GetSubgraphNameFromConnectorConfig(*ec, "absent.yaml");
  ASSERT_FALSE(unreadable);
  // A missing file surfaces the reader's error unchanged.
  EXPECT_TRUE(unreadable.error().Message().starts_with("Failed to read connector config file: "));
}

// The record built from a run's execution context hands every argument to
// the lookup of the same name in its place: a swapped context name, config
// path or flag would pick another context, or none.
TEST_F(CtxUtilsTest, LookupsPassTheirArgumentsThrough) {
  // Every call below goes through the record, so each lambda's argument order is checked.
  const Lookups l = MakeLookups(*ec);
  EXPECT_EQ(l.GetProjectDir("../supergraph.yaml").value_or(""), root.string());
  EXPECT_EQ(l.GetEnvFiles({}, CloudEnvFile, "", false, "").value_or(std::vector<std::string>{}),
            std::vector<std::string>{At(".env.cloud")});
  EXPECT_TRUE(l.GetEnvFiles({}, CloudEnvFile, "", true, "").value_or(std::vector<std::string>{"x"}).empty());
  EXPECT_EQ(l.GetTargetEnvFile(LocalEnvFile, "t.env", "", "", true).value_or(""), At("app/t.env"));
  EXPECT_EQ(l.GetTargetEnvFile(LocalEnvFile, "", "ghost", "", false).error().Message(),
            "\"target-env-file\" flag not provided. Selecting context \"ghost\" failed: context \"ghost\" not found");
  EXPECT_EQ(l.GetProjectName(" p ", "", "staging", false).value_or(""), "p");
  EXPECT_EQ(l.GetProjectName("", "", "staging", false).value_or(""), "staging-project");
  // A swapped flag and flagSet would read true as set and return true.
  EXPECT_EQ(l.GetIsSelfHosted(true, false, "", "staging", false).value_or(true), false);
  EXPECT_EQ(l.GetIsSelfHosted(false, false, "", "", false).value_or(false), true);
  EXPECT_EQ(l.GetIsSelfHosted(false, false, "", "", true).value_or(true), false);

  testing::WriteAll(root / "app" / "subgraph.yaml", "kind: Subgraph\nversion: v2\ndefinition:\n  name: app\n");
  // With ci the unknown context is never consulted, so the flag alone decides.
  auto [doc, err] = l.GetSubgraphConfig("subgraph.yaml", "ghost", true);
  ASSERT_FALSE(err);
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->Val.Definition.Val.Name.Val, "app");
  EXPECT_EQ(l.GetSubgraphConfigPath("subgraph.yaml", "", false).value_or(""), At("app/subgraph.yaml"));
  // With no flag and ci set there is nowhere to find a supergraph document, so the read fails.
  EXPECT_FALSE(l.GetSupergraphConfig("", "", true));
}

}  // namespace
}  // namespace qox::ctxutils::ctxutils_test
