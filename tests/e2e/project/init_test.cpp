// `project init` as a process, in a small project: a supergraph of "globals"
// and "app", app's connector with an env mapping, a local env file, and a
// context that names both.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>

#include "tests/support/fake_control_plane.h"
#include "tests/support/harness.h"
#include "tests/support/pty.h"

namespace qox::testing::project_init_test {
namespace {

// True when text ends with tail; the size check runs first so the compare offset cannot underflow
// on a shorter text (text "ab", tail "abc" gives false without calling compare).
bool EndsWith(const std::string& text, const std::string& tail) {
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The last stderr line of a successful init with the default context; ContextFlag expects the same
// hint with "--context staging" appended.
constexpr const char* kFinalHint = "HINT Create a SupergraphBuild on the QOX project: qox supergraph build create\n";
// Subgraph() fills the single "%s" with the subgraph's name; includePaths is relative to rootPath.
constexpr const char* kSubgraph =
    "kind: Subgraph\nversion: v2\ndefinition:\n  name: %s\n  generator:\n    rootPath: .\n"
    "  includePaths:\n    - metadata\n";

// defaultKeys must already be indented six spaces and end in a newline; staging is left as the
// exact 16-character line "    staging: {}\n" that ContextFlag replaces.
std::string Context(const std::string& defaultKeys) {
  return "kind: Context\nversion: v3\ndefinition:\n  current: default\n  contexts:\n    default:\n" + defaultKeys +
         "    staging: {}\n";
}
// The paths start with "../" because they are relative to the .trelvo directory holding the
// context; tests that leave out localEnvFile give init no source env file.
const std::string kDefaultKeys = "      supergraph: ../supergraph.yaml\n      localEnvFile: ../.env\n";

class ProjectInit : public ::testing::Test {
 protected:
  // Order matters: env is set and the fake control plane started before the login so the login
  // reaches it; before is taken after the login so Sent() skips its requests; the project files
  // come last.
  void SetUp() override {
    box.env["TRELVO_QOX_SHOW_UPDATE_NOTIFICATION"] = "false";
    box.env["TRELVO_QOX_CONSOLE_HOST"] = "https://console.example.test";
    // Only "globals" exists remotely; any other name gets an empty list, so init creates just
    // "app", as the first test's single CreateSubgraph shows.
    cp.OnRequest("DescribeSubgraph", [](const RecordedRequest& r) {
      if (r.variables["subgraph"] == "globals") {
        return CannedResponse::Data(
            R"({"qox_subgraph":[{"created_at":"2024-03-01T10:00:00+00:00","description":null,"name":"globals"}]})");
      }
      return CannedResponse::Data(R"({"qox_subgraph":[]})");
    });
    cp.Start();
    box.env.merge(cp.Env());
    RunResult login = box.Run({"auth", "login", "--pat", "tok-1"});
    ASSERT_EQ(login.status, 0) << login.err;
    before = cp.Requests().size();

    box.WriteFile("trelvo.yaml", "version: v3\n");
    box.WriteFile("supergraph.yaml",
                  "kind: Supergraph\nversion: v2\ndefinition:\n  subgraphs:\n    - globals/subgraph.yaml\n"
                  "    - app/subgraph.yaml\n");
    box.WriteFile("globals/subgraph.yaml", Subgraph("globals"));
    // The connector link makes init read mypg's connector file and its envMapping.
    box.WriteFile("app/subgraph.yaml", Subgraph("app") +
                                           "  connectors:\n    - path: connector/mypg/connector.yaml\n"
                                           "      connectorLinkName: mypg\n");
    // The first test expects CONNECTION_URI's value in .env.cloud, while the variables mapped to
    // OTEL_SERVICE_NAME and TRELVO_SERVICE_TOKEN_SECRET are kept out.
    box.WriteFile("app/connector/mypg/connector.yaml",
                  "kind: Connector\nversion: v2\ndefinition:\n  name: mypg\n  subgraph: app\n"
                  "  source: trelvo/postgres:v1.2.0\n  context: .\n  envMapping:\n"
                  "    CONNECTION_URI:\n      fromEnv: APP_MYPG_CONNECTION_URI\n"
                  "    OTEL_SERVICE_NAME:\n      fromEnv: APP_MYPG_OTEL_SERVICE_NAME\n"
                  "    TRELVO_SERVICE_TOKEN_SECRET:\n      fromEnv: APP_MYPG_TRELVO_SERVICE_TOKEN_SECRET\n");
    // Besides the three mapped values, APP_MYPG_READ_URL is named by no mapping, yet the first
    // test expects it in .env.cloud too.
    box.WriteFile(".env",
                  "APP_MYPG_CONNECTION_URI=postgresql://db:5432/app\nAPP_MYPG_OTEL_SERVICE_NAME=app_mypg\n"
                  "APP_MYPG_TRELVO_SERVICE_TOKEN_SECRET=s3cret\nAPP_MYPG_READ_URL=postgresql://replica/app\n");
    box.WriteFile(".trelvo/context.yaml", Context(kDefaultKeys));
  }
  // Only the first "%s" is replaced; kSubgraph holds exactly one, so find always succeeds here.
  static std::string Subgraph(const std::string& name) {
    std::string s = kSubgraph;
    return s.replace(s.find("%s"), 2, name);
  }
  // The operations sent since the login, in order.
  std::vector<std::string> Sent() const {
    std::vector<std::string> ops;
    auto all = cp.Requests();
    for (size_t i = before; i < all.size(); ++i) ops.push_back(all[i].operationName);
    return ops;
  }
  std::string ContextFile() const { return box.ReadFile(".trelvo/context.yaml"); }

  Sandbox box;
  FakeControlPlane cp;
  // Size of the request log right after SetUp's login; Sent() reads from this index on.
  size_t before = 0;
};

TEST_F(ProjectInit, CreatesTheProjectAndItsMissingSubgraphsThenRefusesASecondRun) {
  RunResult r = box.Run({"project", "init", "--no-prompt"});
  ASSERT_EQ(r.status, 0) << r.err;
  // CreateProject first, then one DescribeSubgraph per supergraph entry in file order,
  // CreateSubgraph only for the missing app, and QoxProjectKind last.
  EXPECT_EQ(Sent(), (std::vector<std::string>{"CreateProject", "DescribeSubgraph", "DescribeSubgraph",
                                              "CreateSubgraph", "QoxProjectKind"}));
  auto reqs = cp.Requests();
  // With --no-prompt every CreateProject variable is null; the project name pet-lion-2649 comes
  // from the answer and is reused as CreateSubgraph's project_name.
  EXPECT_EQ(reqs[before].variables.dump(), R"({"qoxId":null,"projectPlan":null,"name":null})");
  EXPECT_EQ(reqs[before + 1].variables["subgraph"], "globals");
  EXPECT_EQ(reqs[before + 2].variables["subgraph"], "app");
  EXPECT_EQ(reqs[before + 3].variables.dump(),
            R"({"name":"app","project_name":"pet-lion-2649","description":null})");

  const fs::path cloud = box.At(".env.cloud");
  // Masking drops everything but permission bits, so this checks mode 0644 exactly.
  EXPECT_EQ(fs::status(cloud).permissions() & fs::perms::mask, fs::perms(0644));
  const std::string written = ReadAll(cloud);
  // Values are written in double quotes; the unmapped READ_URL is kept, the two excluded mapped
  // keys are absent.
  EXPECT_TRUE(Has(written, "APP_MYPG_CONNECTION_URI=\"postgresql://db:5432/app\"")) << written;
  EXPECT_TRUE(Has(written, "APP_MYPG_READ_URL=\"postgresql://replica/app\"")) << written;
  EXPECT_FALSE(Has(written, "OTEL_SERVICE_NAME")) << written;
  EXPECT_FALSE(Has(written, "TOKEN_SECRET")) << written;

  const std::string ctx = ContextFile();
  EXPECT_TRUE(Has(ctx, "project: pet-lion-2649\n")) << ctx;
  EXPECT_TRUE(Has(ctx, "cloudEnvFile: ../.env.cloud\n")) << ctx;
  // Without a self_hosted project kind the context gets no selfHostedDataPlane key; compare
  // JSONResultAndSelfHostedProject.
  EXPECT_FALSE(Has(ctx, "selfHostedDataPlane")) << ctx;

  EXPECT_TRUE(Has(r.out, "| Project   | pet-lion-2649 |")) << r.out;
  EXPECT_TRUE(Has(r.out, "| Subgraphs | globals,app   |")) << r.out;
  EXPECT_TRUE(EndsWith(r.err, kFinalHint)) << r.err;

  // The second run finds the project already in the context, so it must fail with status 1 and add
  // no request to the count taken here.
  const size_t sent = cp.Requests().size();
  RunResult again = box.Run({"project", "init", "--no-prompt"});
  EXPECT_EQ(again.status, 1);
  EXPECT_TRUE(Has(again.err,
                  "HINT Create a new context: qox context create-context <context-name> OR use: qox project create\n"))
      << again.err;
  EXPECT_TRUE(Has(Messages(again.err), "Project already set as \"pet-lion-2649\" in the context")) << again.err;
  EXPECT_EQ(cp.Requests().size(), sent);
}

TEST_F(ProjectInit, JSONResultAndSelfHostedProject) {
  // A self_hosted kind is what makes init write selfHostedDataPlane: true into the context.
  cp.OnData("QoxProjectKind", R"({"qox_projects":[{"private_qox":{"qox_kind":"self_hosted"}}]})");
  RunResult r = box.Run({"project", "init", "--no-prompt", "--out", "json"});
  ASSERT_EQ(r.status, 0) << r.err;
  // JSON output indents one space per nesting level.
  EXPECT_EQ(r.out, "{\n \"project\": \"pet-lion-2649\",\n \"subgraphs\": [\n  \"globals\",\n  \"app\"\n ]\n}\n");
  EXPECT_TRUE(Has(ContextFile(), "selfHostedDataPlane: true\n")) << ContextFile();
}

TEST_F(ProjectInit, AnExistingCloudEnvFileIsRefusedBeforeAnyRequest) {
  // An existing .env.cloud stops both the default form and the --ci form before any request, and
  // its content is left as it was.
  box.WriteFile(".env.cloud", "KEEP=1\n");
  for (const std::vector<std::string>& args : {
           std::vector<std::string>{"project", "init", "--no-prompt"},
           std::vector<std::string>{"project", "init", "--no-prompt", "--ci", "--supergraph", "supergraph.yaml"},
       }) {
    RunResult r = box.Run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Has(Messages(r.err), "env file with name \".env.cloud\" already exists. Specify an env file name to be "
                                     "created with the \"--env-file-name\" flag"))
        << r.err;
  }
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(box.ReadFile(".env.cloud"), "KEEP=1\n");

  // A directory of that name is no env file: the run goes on and the write fails.
  fs::remove(box.At(".env.cloud"));
  fs::create_directory(box.At(".env.cloud"));
  RunResult r = box.Run({"project", "init", "--no-prompt"});
  EXPECT_EQ(r.status, 1) << r.err;
  // Here the project is created once on the control plane, yet the context ends up naming no
  // project.
  EXPECT_EQ(cp.Requests("CreateProject").size(), 1u);
  EXPECT_TRUE(fs::is_directory(box.At(".env.cloud")));
  EXPECT_FALSE(Has(ContextFile(), "project:")) << ContextFile();
}

// While another run holds the project's lock, the run fails at once,
// naming it, before it reads the context or asks the control plane for
// anything: no project is made that no context would then name, and no file
// changes. Once that run has ended, the same command works.
TEST_F(ProjectInit, AnotherRunsLockStopsItBeforeAnyRequest) {
  // Snapshot used to prove that each blocked run leaves the context byte for byte unchanged.
  const std::string ctx = ContextFile();
  for (const std::vector<std::string>& args : {
           std::vector<std::string>{"project", "init", "--no-prompt"},
           std::vector<std::string>{"project", "init", "--no-prompt", "--ci", "--supergraph", "supergraph.yaml",
                                    "--from-env-file", ".env"},
       }) {
    // Cases are told apart by their last argument, "--no-prompt" or ".env".
    SCOPED_TRACE(args.back());
    // An exclusive non-blocking flock on .qox.lock; O_CLOEXEC keeps the descriptor from passing
    // into the qox process at exec, so only the test holds the lock during the run.
    const int held = ::open(box.At(".qox.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_TRUE(held >= 0 && ::flock(held, LOCK_EX | LOCK_NB) == 0);
    RunResult r = box.Run(args);
    ::close(held);
    // The descriptor is already closed here, releasing the lock before the next case and the final
    // run.
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(Has(Messages(r.err), "another qox run is changing the project (it holds")) << r.err;
    EXPECT_TRUE(Sent().empty()) << ::testing::PrintToString(Sent());
    EXPECT_FALSE(fs::exists(box.At(".env.cloud")));
    EXPECT_EQ(ContextFile(), ctx);
  }
  // With no lock held the same command succeeds; one CreateProject in all shows the blocked runs
  // sent none.
  RunResult r = box.Run({"project", "init", "--no-prompt"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(cp.Requests("CreateProject").size(), 1u);
  EXPECT_TRUE(Has(ContextFile(), "project: pet-lion-2649\n")) << ContextFile();
  // The successful run leaves no lock file behind.
  EXPECT_FALSE(fs::exists(box.At(".qox.lock")));
}

TEST_F(ProjectInit, AdoptsAnExistingProject) {
  // Adopting "p" sends only DescribeProject and QoxProjectKind, no project or subgraph creation,
  // and reports subgraphs as null; the name shown is pet-lion-2649, not the flag's "p".
  RunResult json = box.Run({"project", "init", "--no-prompt", "--with-project", "p", "--out", "json"});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(Sent(), (std::vector<std::string>{"DescribeProject", "QoxProjectKind"}));
  EXPECT_EQ(cp.Requests("DescribeProject").back().variables["projectName"], "p");
  EXPECT_EQ(json.out, "{\n \"project\": \"pet-lion-2649\",\n \"subgraphs\": null\n}\n");

  // Aimed at staging with its own env file name, because the first run already set default's
  // project and wrote .env.cloud.
  RunResult table = box.Run(
      {"project", "init", "--no-prompt", "--with-project", "p", "-c", "staging", "--supergraph", "supergraph.yaml",
       "--env-file-name", ".env.staging"});
  ASSERT_EQ(table.status, 0) << table.err;
  EXPECT_TRUE(Has(table.out, "| Project | pet-lion-2649 |")) << table.out;
  EXPECT_FALSE(Has(table.out, "Subgraphs")) << table.out;

  // An empty project list makes adoption fail as not found, and the requested env file is never
  // written.
  cp.OnData("DescribeProject", R"({"qox_projects":[]})");
  RunResult missing = box.Run({"project", "init", "--no-prompt", "--with-project", "p", "--ci", "--supergraph",
                               "supergraph.yaml", "--env-file-name", ".env.other"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(Has(Messages(missing.err), "Project \"p\" not found on Trelvo QOX")) << missing.err;
  EXPECT_FALSE(fs::exists(box.At(".env.other")));
}

TEST_F(ProjectInit, CIWritesTheEnvFileButNotTheContext) {
  const std::string ctx = ContextFile();
  // --ci with an explicit supergraph and source env file writes .env.cloud, leaves the context
  // untouched and never asks for the project kind.
  RunResult r = box.Run(
      {"project", "init", "--no-prompt", "--ci", "--supergraph", "supergraph.yaml", "--from-env-file", ".env"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Has(box.ReadFile(".env.cloud"), "APP_MYPG_READ_URL=")) << box.ReadFile(".env.cloud");
  EXPECT_EQ(ContextFile(), ctx);
  EXPECT_EQ(cp.Requests("QoxProjectKind").size(), 0u);
}

// A local env file with nothing for the cloud (empty, as a new project's is,
// or only local values) still gives the cloud env file that init reports and
// sets in the context: empty.
TEST_F(ProjectInit, NothingForTheCloudStillCreatesTheReportedCloudEnvFile) {
  // Two cases: an empty .env, and one holding only variables the first test shows are kept out of
  // .env.cloud.
  for (const char* local : {"", "APP_MYPG_OTEL_SERVICE_NAME=app_mypg\nAPP_MYPG_TRELVO_SERVICE_TOKEN_SECRET=s3cret\n"}) {
    SCOPED_TRACE(local);
    // Each pass restores the context and removes .env.cloud, since the previous pass set the
    // project and created the file, either of which would make this pass fail.
    box.WriteFile(".trelvo/context.yaml", Context(kDefaultKeys));
    fs::remove(box.At(".env.cloud"));
    box.WriteFile(".env", local);
    RunResult r = box.Run({"project", "init", "--no-prompt"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(Has(Messages(r.err), "env file \".env.cloud\" created successfully\n")) << r.err;
    ASSERT_TRUE(fs::is_regular_file(box.At(".env.cloud")));
    EXPECT_EQ(box.ReadFile(".env.cloud"), "");
    EXPECT_EQ(fs::status(box.At(".env.cloud")).permissions() & fs::perms::mask, fs::perms(0644));
    EXPECT_TRUE(Has(ContextFile(), "cloudEnvFile: ../.env.cloud\n")) << ContextFile();
  }
}

TEST_F(ProjectInit, NoSourceEnvFileWritesNoCloudEnvFile) {
  // Without localEnvFile init has no source env file: no .env.cloud and no cloudEnvFile key,
  // though the project is still set.
  box.WriteFile(".trelvo/context.yaml", Context("      supergraph: ../supergraph.yaml\n"));
  RunResult r = box.Run({"project", "init", "--no-prompt"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(fs::exists(box.At(".env.cloud")));
  EXPECT_TRUE(Has(ContextFile(), "project: pet-lion-2649\n")) << ContextFile();
  EXPECT_FALSE(Has(ContextFile(), "cloudEnvFile")) << ContextFile();
}

TEST_F(ProjectInit, ContextFlag) {
  // Replaces staging's 16-character empty entry with one naming the supergraph, so -c staging has
  // a supergraph to use.
  box.WriteFile(".trelvo/context.yaml", Context(kDefaultKeys).replace(
                                            Context(kDefaultKeys).find("    staging: {}\n"), 16,
                                            "    staging:\n      supergraph: ../supergraph.yaml\n"));
  RunResult r = box.Run({"project", "init", "--no-prompt", "-c", "staging"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(EndsWith(r.err, "HINT Create a SupergraphBuild on the QOX project: qox supergraph build create "
                              "--context staging\n"))
      << r.err;

  const size_t sent = cp.Requests().size();
  // A context absent from the file fails before any request, so the request count stays at sent.
  RunResult ghost = box.Run({"project", "init", "--no-prompt", "-c", "ghost", "--supergraph", "supergraph.yaml",
                             "--env-file-name", ".env.ghost"});
  EXPECT_EQ(ghost.status, 1);
  EXPECT_TRUE(Has(Messages(ghost.err), "Unable to use context \"ghost\": ")) << ghost.err;
  EXPECT_EQ(cp.Requests().size(), sent);
}

TEST_F(ProjectInit, AnUnreadableConnectorConfigFailsBeforeTheProjectIsCreated) {
  // The unclosed flow sequence makes the connector YAML unparsable; init fails reading it, before
  // CreateProject, and writes no .env.cloud.
  box.WriteFile("app/connector/mypg/connector.yaml", "kind: Connector\nversion: v2\ndefinition: [unclosed\n");
  RunResult r = box.Run({"project", "init", "--no-prompt"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Has(Messages(r.err), "Unable to read Connector config file \"app/connector/mypg/connector.yaml\": "
                                   "Failed to parse connector config file: "))
      << r.err;
  EXPECT_EQ(cp.Requests("CreateProject").size(), 0u);
  EXPECT_FALSE(fs::exists(box.At(".env.cloud")));
}

TEST_F(ProjectInit, DecliningALocalSupergraphConfigChangesNothing) {
  // Pointing the context at supergraph.local.yaml makes init ask whether to continue; answering
  // "n" on a pseudo-terminal exits 0 with no request, no env file and an unchanged context.
  fs::rename(box.At("supergraph.yaml"), box.At("supergraph.local.yaml"));
  box.WriteFile(".trelvo/context.yaml", Context("      supergraph: ../supergraph.local.yaml\n"
                                                "      localEnvFile: ../.env\n"));
  const std::string ctx = ContextFile();
  PtyResult r = RunInPty(box, {"project", "init"}, {{"Continue with Supergraph config file", "n\r"}});
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(Has(r.output, "seems to be for local development")) << r.output;
  EXPECT_TRUE(Sent().empty());
  EXPECT_FALSE(fs::exists(box.At(".env.cloud")));
  EXPECT_EQ(ContextFile(), ctx);
}

}  // namespace
}  // namespace qox::testing::project_init_test
