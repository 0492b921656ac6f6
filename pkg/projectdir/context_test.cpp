/*
 * Tests of the project context store that run against real files in a temporary directory. The
 * Project fixture gives each test a temporary root, that root's context file and a working
 * directory that its Getwd reads at every call, so a case can move the apparent working directory.
 * Most tests are tables: each case loads or rewrites the file, acts on a store, and compares exact
 * error messages, values returned by Get and the text that is written back. Init and
 * SetInProjectContext are checked for what they leave on disk after both success and failure.
 */
#include "pkg/projectdir/context.h"

#include <gtest/gtest.h>

#include "tests/support/harness.h"

namespace qox::projectdir::context_test {
namespace {

namespace fs = std::filesystem;

// Keeps every log line so that the InitProjectContext test can count how many times "Created file"
// was logged.
class LinesSink : public log::Sink {
 public:
  void Write(std::string_view line) override { lines.emplace_back(line); }
  std::vector<std::string> lines;
};

// Members initialize in declaration order, so tmp must stay first: root, file and wd are all
// derived from it.
struct Project {
  testing::TempDir tmp;
  std::string root = tmp.path().string();
  std::string file = ContextPath(root);
  std::string wd = root;
  // The lambda reads wd through this at each call, so changing p.wd changes what the next store
  // sees; a copy of Project would still read the original's wd.
  Getwd getwd = [this]() -> Result<std::string> { return wd; };

  void WriteContext(const std::string& text) {
    // Creating the directory each time lets a case write after Acceptance has removed ".trelvo".
    fs::create_directories(fs::path(root) / ".trelvo");
    testing::WriteAll(file, text);
  }
  std::string Read() const { return testing::ReadAll(file); }
  ProjectContext Load() {
    auto store = GetProjectContext(root, getwd);
    // EXPECT rather than ASSERT, because gtest's ASSERT macros only work in functions that return
    // void.
    EXPECT_TRUE(store) << store.error().Message();
    return std::move(*store);
  }
};

// The comment on the kind line and the empty "other" context are here to check that both survive a
// round trip; SetInProjectContext targets "other".
constexpr const char* kV3 =
    "kind: Context # the kind\n"
    "version: v3\n"
    "definition:\n"
    "  current: default\n"
    "  contexts:\n"
    "    default:\n"
    "      project: p1\n"
    "      supergraph: ../supergraph.yaml\n"
    "    other: {}\n";

// The table shows the version rules: v1 loads only with kind Context, v3 loads without a kind, and
// a missing or null current is refused while an empty string is accepted.
TEST(ContextStore, Acceptance) {
  struct Case {
    const char* name;
    const char* text;  // nullptr: no file
    std::string wantErr;
  };
  Project p;
  // Error messages quote the file path, so the expected messages are built around it.
  const std::string q = "\"" + p.file + "\"";
  const Case cases[] = {
      {"missing file", nullptr, "error reading file " + q + ": open " + p.file + ": no such file or directory"},
      {"empty file", "", "error parsing file " + q + ": EOF"},
      {"unversioned form", "context:\n  supergraph: ../supergraph.yaml\n", "context version is unsupported"},
      {"other kind, v1", "kind: Other\nversion: v1\ndefinition: {current: x}\n", "context version is unsupported"},
      {"kind Context, v1", "kind: Context\nversion: v1\ndefinition: {current: x}\n", ""},
      {"v3 without kind", "version: v3\ndefinition: {current: x}\n", ""},
      {"v2", "kind: Context\nversion: v2\ndefinition: {current: x}\n", ""},
      {"no current", "kind: Context\nversion: v3\ndefinition: {}\n", "current context not set"},
      {"null current", "kind: Context\nversion: v3\ndefinition: {current: ~}\n", "current context not set"},
      {"empty current", "kind: Context\nversion: v3\ndefinition: {current: ''}\n", ""},
  };
  for (const auto& c : cases) {
    // Each case starts with no ".trelvo", so a file from the previous case cannot satisfy the
    // "missing file" case.
    fs::remove_all(fs::path(p.root) / ".trelvo");
    if (c.text) p.WriteContext(c.text);
    auto store = GetProjectContext(p.root, p.getwd);
    if (c.wantErr.empty()) {
      EXPECT_TRUE(store) << c.name << ": " << store.error().Message();
    } else {
      ASSERT_FALSE(store) << c.name;
      EXPECT_EQ(store.error().Message(), c.wantErr) << c.name;
    }
  }
}

// Path values resolve against the working directory, are stored relative to ".trelvo" and come
// back from Get as absolute paths. For example, from root/app the value "./supergraph.local.yaml"
// becomes root/app/supergraph.local.yaml, which is stored as "../app/supergraph.local.yaml".
TEST(ContextStore, SetPathKeys) {
  Project p;
  p.WriteContext(kV3);
  fs::create_directories(fs::path(p.root) / "app");
  struct Case {
    const char* name;
    std::string wd, key, value, wantStored, wantGet;
  };
  // The parent of root lies outside the project, so its relative form climbs two levels:
  // "../../x/.env".
  const std::string outside = fs::path(p.root).parent_path().string();
  const Case cases[] = {
      {"from the root", p.root, "supergraph", "./supergraph.local.yaml", "../supergraph.local.yaml",
       p.root + "/supergraph.local.yaml"},
      {"from a subdirectory", p.root + "/app", "supergraph", "./supergraph.local.yaml", "../app/supergraph.local.yaml",
       p.root + "/app/supergraph.local.yaml"},
      {"absolute outside", p.root, "localEnvFile", outside + "/x/.env", "../../x/.env", outside + "/x/.env"},
      {"empty text", p.root, "cloudEnvFile", "", "..", p.root},
      {"empty text from app", p.root + "/app", "subgraph", "", "../app", p.root + "/app"},
  };
  for (const auto& c : cases) {
    p.wd = c.wd;
    // Each case reloads the file written by the case before it; all of them change the "default"
    // context.
    ProjectContext store = p.Load();
    ASSERT_FALSE(store.Set(c.key, types::Value(c.value))) << c.name;
    const auto* entry = store.Data().Definition.Val.Contexts->Val->Find("default");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(store.Get(c.key), c.wantGet) << c.name;
    ASSERT_FALSE(store.Write());
    // Looks for the literal YAML line "key: stored" followed by a newline.
    EXPECT_NE(p.Read().find(c.key + ": " + c.wantStored + "\n"), std::string::npos) << c.name << "\n" << p.Read();
  }
}

// Every case loads from the unchanged kV3 file, so "project" starts as "p1". A text value for
// selfHostedDataPlane is parsed as a boolean ("True" gives true, "0" gives false), while "yes" and
// a number are refused. For an unknown key, text gives "invalid key", but a boolean fails the
// string type check first.
TEST(ContextStore, SetValuesAndKeys) {
  Project p;
  p.WriteContext(kV3);
  struct Case {
    const char* name;
    std::string key;
    types::Value value;
    std::string wantErr;
    std::optional<std::string> wantGet;
  };
  const Case cases[] = {
      {"True", "selfHostedDataPlane", "True", "", "true"},
      {"0", "selfHostedDataPlane", "0", "", "false"},
      {"a boolean", "selfHostedDataPlane", true, "", "true"},
      {"yes", "selfHostedDataPlane", "yes",
       "error parsing value for key \"selfHostedDataPlane\": strconv.ParseBool: parsing \"yes\": invalid syntax",
       std::nullopt},
      {"a number", "selfHostedDataPlane", 1, "Key \"selfHostedDataPlane\" expects a value of type boolean",
       std::nullopt},
      {"project as boolean", "project", true, "Key \"project\" expects value of type string", "p1"},
      {"unknown key with text", "colour", "blue", "invalid key", std::nullopt},
      {"unknown key with boolean", "colour", false, "Key \"colour\" expects value of type string", std::nullopt},
      {"project", "project", "p2", "", "p2"},
  };
  for (const auto& c : cases) {
    ProjectContext store = p.Load();
    Err err = store.Set(c.key, c.value);
    if (c.wantErr.empty()) {
      EXPECT_FALSE(err) << c.name << ": " << err.Message();
    } else {
      ASSERT_TRUE(err) << c.name;
      EXPECT_EQ(err.Message(), c.wantErr) << c.name;
    }
    // After a refused Set, Get still shows the old value: "p1" for project and nullopt for an
    // absent key.
    EXPECT_EQ(store.Get(c.key), c.wantGet) << c.name;
  }
}

// Loading never calls getwd. Set does call it even for "project", which is not a path key, so the
// failure only shows there.
TEST(ContextStore, WorkingDirectoryFailure) {
  Project p;
  p.WriteContext(kV3);
  auto store = GetProjectContext(p.root, []() -> Result<std::string> { return Fail(NewError("gone")); });
  ASSERT_TRUE(store);
  Err err = store->Set("project", "x");
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "unable to get current working directory: gone");
}

// The document names a current context "dev" but has no contexts map at all.
TEST(ContextStore, ContextsAndSelection) {
  Project p;
  p.WriteContext("kind: Context\nversion: v3\ndefinition: {current: dev}\n");
  ProjectContext store = p.Load();
  EXPECT_TRUE(store.ListContexts().empty());
  EXPECT_EQ(store.GetCurrentContext().error().Message(), "no contexts available");
  EXPECT_FALSE(store.Unset("project"));  // nothing to remove: no change, no error
  // Selecting a context this way requires it to be defined.
  EXPECT_EQ(store.OverrideCurrentContext("dev").Message(), "context \"dev\" not found");

  // Set builds the contexts map and the "dev" entry on demand.
  ASSERT_FALSE(store.Set("project", "p"));  // creates contexts and the selected context
  EXPECT_EQ(store.ListContexts(), std::vector<std::string>{"dev"});
  ASSERT_FALSE(store.CreateContext("prod"));
  EXPECT_EQ(store.CreateContext("prod").Message(), "Context \"prod\" already exists");
  EXPECT_EQ(store.ListContexts().size(), 2u);

  ASSERT_FALSE(store.OverrideCurrentContext("prod"));
  EXPECT_FALSE(store.Get("project"));
  ASSERT_FALSE(store.OverrideCurrentContext(""));  // keeps the selection
  EXPECT_EQ(store.SelectedContext(), "prod");
  ASSERT_FALSE(store.OverrideCurrentContext("dev"));
  ASSERT_FALSE(store.Set("selfHostedDataPlane", false));
  auto cur = store.GetCurrentContext();
  ASSERT_TRUE(cur);
  EXPECT_EQ(cur->Name, "dev");
  // The boolean is reported as the text "false" alongside the text keys.
  EXPECT_EQ(cur->Values, (std::map<std::string, std::string>{{"project", "p"}, {"selfHostedDataPlane", "false"}}));
  ASSERT_FALSE(store.Unset("project"));
  ASSERT_FALSE(store.Unset("unknown"));
  EXPECT_FALSE(store.Get("project"));

  EXPECT_EQ(store.SetCurrentContext("").Message(), "name cannot be empty");
  // Only an empty name is refused; an undefined name is accepted and written, and only the next
  // load reports it as undefined.
  ASSERT_FALSE(store.SetCurrentContext("missing"));
  EXPECT_EQ(store.SelectedContext(), "dev");  // the store's selection stays
  ASSERT_FALSE(store.Write());
  ProjectContext next = p.Load();
  EXPECT_EQ(next.GetCurrentContext().error().Message(), "current context is set as \"missing\" but it is not defined");
}

// A round trip keeps the kind comment and the key order, and Write keeps the v2 version as it is
// instead of raising it.
TEST(ContextStore, WriteBackKeepsVersionAndKindComment) {
  Project p;
  p.WriteContext(kV3);
  ProjectContext store = p.Load();
  ASSERT_FALSE(store.Write());
  EXPECT_EQ(p.Read(),
            "kind: Context # the kind\n"
            "version: v3\n"
            "definition:\n"
            "  current: default\n"
            "  contexts:\n"
            "    default:\n"
            "      project: p1\n"
            "      supergraph: ../supergraph.yaml\n"
            "    other: {}\n");

  p.WriteContext("kind: Context\nversion: v2\ndefinition:\n  current: default\n  contexts:\n    default: {}\n");
  ProjectContext v2 = p.Load();
  EXPECT_EQ(v2.GetVersion(), "v2");
  ASSERT_FALSE(v2.Set("project", "p"));
  ASSERT_FALSE(v2.Write());
  EXPECT_EQ(p.Read(),
            "kind: Context\n"
            "version: v2\n"
            "definition:\n"
            "  current: default\n"
            "  contexts:\n"
            "    default:\n"
            "      project: p\n");
}

// Script messages name the file relative to the project. A script counts as lacking a bash command
// when its bash line is empty, whatever its powershell line holds, and CreateOrAddScript replaces
// the lines of an existing script.
TEST(ContextStore, Scripts) {
  Project p;
  p.WriteContext(kV3);
  ProjectContext store = p.Load();
  const std::string rel = "\".trelvo/context.yaml\"";
  EXPECT_EQ(store.GetScript("docker-start").error().Message(),
            "Script \"docker-start\" not found in context config file " + rel);
  store.CreateOrAddScript("build", "", "ps-line");
  EXPECT_EQ(store.GetScript("build").error().Message(),
            "Missing bash command for script \"build\" in context config file " + rel);
  store.CreateOrAddScript("build", "make all", "ps-line");
  EXPECT_EQ(store.GetScript("build").value(), "make all");
  store.SetVersion("v9");
  EXPECT_EQ(store.GetVersion(), "v9");
}

// In bash, single quotes embed a quote as '\'' and keep "$(...)" literal; in PowerShell, a quote
// is written twice.
TEST(ContextStore, DockerStartQuotesComposeFile) {
  ScriptLines plain = DockerStartScript("compose.yaml");
  EXPECT_EQ(plain.Bash,
            "TRELVO_QOX_PAT=$(qox auth print-pat) docker compose -f compose.yaml --env-file .env up --build --pull "
            "always -d");
  ScriptLines odd = DockerStartScript("my compose's.yaml");
  EXPECT_NE(odd.Bash.find("-f 'my compose'\\''s.yaml' --env-file"), std::string::npos) << odd.Bash;
  EXPECT_NE(odd.Powershell.find("-f 'my compose''s.yaml' --env-file"), std::string::npos) << odd.Powershell;
  ScriptLines subst = DockerStartScript("$(rm -rf x).yaml");
  EXPECT_NE(subst.Bash.find("-f '$(rm -rf x).yaml' --env-file"), std::string::npos) << subst.Bash;
}

// The golden file lists supergraph before localEnvFile, although the std::map passes them in
// alphabetical order, so the written key order does not come from values.
TEST(InitProjectContext, WritesNewFileAndReplacesOld) {
  Project p;
  auto sink = std::make_shared<LinesSink>();
  log::Logger logger = log::Logger::Json(sink);
  const std::map<std::string, std::string> values = {
      {"supergraph", p.root + "/supergraph.yaml"},
      {"localEnvFile", p.root + "/.env"},
  };
  const std::string golden =
      "kind: Context\n"
      "version: v3\n"
      "definition:\n"
      "  current: default\n"
      "  contexts:\n"
      "    default:\n"
      "      supergraph: ../supergraph.yaml\n"
      "      localEnvFile: ../.env\n"
      "  scripts:\n"
      "    docker-start:\n"
      "      bash: TRELVO_QOX_PAT=$(qox auth print-pat) docker compose -f compose.yaml --env-file .env up --build "
      "--pull always -d\n"
      "      powershell: $Env:TRELVO_QOX_PAT = qox auth print-pat; docker compose -f compose.yaml --env-file .env "
      "up --build --pull always -d\n";
  ASSERT_FALSE(InitProjectContext(p.root, "default", values, logger));
  EXPECT_EQ(p.Read(), golden);
  // Reloading shows that the written script reads back as the bash line for the default compose
  // file.
  EXPECT_EQ(p.Load().GetScript("docker-start").value(), DockerStartScript("compose.yaml").Bash);
  ASSERT_EQ(sink->lines.size(), 1u);
  EXPECT_NE(sink->lines[0].find("Created file"), std::string::npos) << sink->lines[0];

  p.WriteContext(kV3);
  // Replacing an existing file gives the same document and adds no log line.
  ASSERT_FALSE(InitProjectContext(p.root, "default", values, logger));
  EXPECT_EQ(p.Read(), golden);  // the previous contexts are gone
  EXPECT_EQ(sink->lines.size(), 1u);  // and nothing is logged for an existing file

  // A failing value leaves the file as it was.
  p.WriteContext(kV3);
  // An unknown key fails before anything is written, so the old kV3 text stays.
  Err err = InitProjectContext(p.root, "default", {{"colour", "blue"}}, logger);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "unable to set \"colour\" in new context: invalid key");
  EXPECT_EQ(p.Read(), kV3);
}

// The context is checked before the key, and a value that fails to parse is wrapped in "Failed to
// set context"; after all three failures the file is unchanged.
TEST(SetInProjectContext, Steps) {
  Project p;
  p.WriteContext(kV3);
  EXPECT_EQ(SetInProjectContext(p.root, "nope", "project", p.getwd, "x").Message(),
            "Unable to use context \"nope\": context \"nope\" not found");
  EXPECT_EQ(SetInProjectContext(p.root, "", "colour", p.getwd, "x").Message(), "Key \"colour\" is invalid");
  EXPECT_EQ(SetInProjectContext(p.root, "", "selfHostedDataPlane", p.getwd, "maybe").Message(),
            "Failed to set context: error parsing value for key \"selfHostedDataPlane\": strconv.ParseBool: parsing "
            "\"maybe\": invalid syntax");
  EXPECT_EQ(p.Read(), kV3);
  ASSERT_FALSE(SetInProjectContext(p.root, "other", "selfHostedDataPlane", p.getwd, true));
  // The boolean lands in "other", not in the document's current context.
  EXPECT_EQ(p.Load().Data().Definition.Val.Contexts->Val->Find("other")->SelfHostedDataPlane->Val.get()[0], true);
  // An empty directory has no context file, so the read error comes back wrapped in "Unable to
  // read context".
  testing::TempDir empty;
  EXPECT_TRUE(SetInProjectContext(empty.path().string(), "", "project", p.getwd, "x")
                  .Message()
                  .starts_with("Unable to read context: error reading file"));
}

}  // namespace
}  // namespace qox::projectdir::context_test
