// `supergraph build local` on the built binary: the whole road of a build
// against the fake control plane, exit statuses, and the confirmation asked
// on a terminal for a config that looks meant for cloud builds.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "tests/support/build_project.h"
#include "tests/support/fake_control_plane.h"
#include "tests/support/harness.h"
#include "tests/support/pty.h"

namespace qox::testing::build_local_test {
namespace {

namespace fs = std::filesystem;

class BuildLocal : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteBuildProject(box);
    cp.OnData("GenerateMetadataArtifacts",
              ArtifactsAnswer("eyJrYXZyZWwiOnRydWV9Cg==", "eyJhdXRoIjoxfQ==", "eyJlbmdpbmUiOiJtZCJ9",
                              {"a deprecated thing"}));
    cp.Start();
    box.env.merge(cp.Env());
    box.env["TRELVO_QOX_PAT"] = "build-token-1234";
    box.env["TRELVO_QOX_USER_ID"] = "8a1f3c52-0b7e-4c1d-9f2a-5e6d7c8b9a01";
    box.env["TRELVO_QOX_SHOW_UPDATE_NOTIFICATION"] = "false";
  }
  Sandbox box;
  FakeControlPlane cp;
};

TEST_F(BuildLocal, BuildsTheProjectFromASubdirectory) {
  RunResult r = box.RunIn(box.At("app"), {"supergraph", "build", "local"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto reqs = cp.Requests("GenerateMetadataArtifacts");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].Header("Authorization"), "pat build-token-1234");
  // The body is made as it is sent, never held whole.
  EXPECT_EQ(reqs[0].Header("Transfer-Encoding"), "chunked");
  const auto& vars = reqs[0].variables;
  EXPECT_EQ(vars["metadata_raw_json"], kBuildProjectJSON);
  EXPECT_TRUE(vars.contains("project_name") && vars["project_name"].is_null()) << vars.dump();
  EXPECT_EQ(vars["env_vars"].dump(),
            R"({"subgraph_environment_variables":[{"environment_variables":{},"subgraph":"globals"},)"
            R"({"environment_variables":{"APP_URL":"http://localhost:8080"},"subgraph":"app"}],)"
            R"("supergraph_environment_variables":{}})");

  fs::path out = box.At("engine/build");
  EXPECT_EQ(ReadAll(out / "kav_rel.json"), "{\"kavrel\":true}\n");
  EXPECT_EQ(ReadAll(out / "auth_config.json"), "{\"auth\":1}");
  EXPECT_EQ(ReadAll(out / "metadata.json"), "{\"engine\":\"md\"}");
  EXPECT_EQ(r.out, "");
  // The warning is logged at warn level after the build's own lines.
  EXPECT_NE(Messages(r.err).find("Build artifacts exported to \"../engine/build\"\na deprecated thing\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("{\"level\":\"warn\""), std::string::npos) << r.err;
  const std::string hints =
      "HINT Run your local Engine: qox run docker-start\nHINT Open local dev console: qox console --local\n";
  ASSERT_GE(r.err.size(), hints.size());
  EXPECT_EQ(r.err.substr(r.err.size() - hints.size()), hints) << r.err;
}

// The engine's three files form one set. On a slow disk, a hang-up or a
// terminate while the new files are written, or once the first of them has
// replaced its old one, leaves the old set or the new one, never a mix, and
// no staged file.
TEST_F(BuildLocal, InterruptedBuildLeavesTheOldSetOrTheNew) {
  const fs::path out = box.At("engine/build");
  const std::vector<std::string> oldSet = {"old-k", "old-a", "old-m"};
  const std::vector<std::string> newSet = {"{\"kavrel\":true}\n", "{\"auth\":1}", "{\"engine\":\"md\"}"};
  auto set = [&] {
    return std::vector<std::string>{ReadAll(out / "kav_rel.json"), ReadAll(out / "auth_config.json"),
                                    ReadAll(out / "metadata.json")};
  };
  // A file beside the old set that the run is writing: a temporary or
  // staged one (".NAME.…").
  auto writing = [&] {
    std::error_code ec;
    for (fs::directory_iterator it(out, ec), end; !ec && it != end; it.increment(ec)) {
      if (it->path().filename().string().starts_with(".")) return true;
    }
    return false;
  };
  struct Case {
    std::string when;
    int sig;
    std::function<bool()> reached;
  };
  const Case cases[] = {
      {"while writing", SIGHUP, writing},
      {"while writing", SIGTERM, writing},
      {"once a file is replaced", SIGHUP, [&] { return ReadAll(out / "kav_rel.json") != oldSet[0]; }},
      {"once a file is replaced", SIGTERM, [&] { return ReadAll(out / "kav_rel.json") != oldSet[0]; }},
  };
  box.env["TRELVO_QOX_TEST_SLOW_CREATE"] = "300";
  box.env["TRELVO_QOX_TEST_SLOW_RENAME"] = "300";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.when + ", " + strsignal(c.sig));
    fs::create_directories(out);
    WriteAll(out / "kav_rel.json", oldSet[0]);
    WriteAll(out / "auth_config.json", oldSet[1]);
    WriteAll(out / "metadata.json", oldSet[2]);
    bool sent = false;
    RunResult r = box.RunWhile({"supergraph", "build", "local"}, [&](pid_t qox) {
      for (int i = 0; i < 3000 && !sent; ++i) {
        if (c.reached()) {
          kill(qox, c.sig);
          sent = true;
        } else {
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
      }
    });
    ASSERT_TRUE(sent) << r.err;
    EXPECT_EQ(r.status, 1) << r.err;
    const auto now = set();
    EXPECT_TRUE(now == oldSet || now == newSet) << now[0] << " | " << now[1] << " | " << now[2];
    EXPECT_FALSE(writing());
  }
}

TEST_F(BuildLocal, FailuresEndWithStatusOneAndNoRequest) {
  struct Case {
    std::string name;
    std::function<void()> prepare;
    std::vector<std::string> args;
    std::string want;  // in standard error
  };
  Case cases[] = {
      {"no token", [&] { box.env["TRELVO_QOX_PAT"] = ""; }, {}, "Not logged in. Run `qox auth login` to log in to Trelvo QOX"},
      {"v1 subgraph config",
       [&] {
         box.env["TRELVO_QOX_PAT"] = "build-token-1234";
         box.WriteFile("app/subgraph.yaml", "kind: Subgraph\nversion: v1\ndefinition:\n  name: app\n");
       },
       {},
       "Your project directory seems to be outdated."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.prepare();
    std::vector<std::string> args{"supergraph", "build", "local"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = box.Run(args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(c.want), std::string::npos) << r.err;
    if (c.name == "v1 subgraph config") {
      EXPECT_NE(r.err.find("Version \\\"v1\\\" for \\\"Subgraph\\\" is unsupported"), std::string::npos) << r.err;
    }
    EXPECT_TRUE(cp.Requests("GenerateMetadataArtifacts").empty());
    EXPECT_FALSE(fs::exists(box.At("engine/build")));
  }
}

// An output directory that is a file fails where the directory would be
// made, and the file stays as it was.
TEST_F(BuildLocal, AnOutputDirectoryThatIsAFileFailsAtItsMkdir) {
  box.WriteFile("f", "mine\n");
  RunResult r = box.Run({"supergraph", "build", "local", "--output-dir", "f"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(LastMessage(r.err), "Error creating output directory: mkdir f: not a directory") << r.err;
  EXPECT_EQ(box.ReadFile("f"), "mine\n");
}

// A small compressed answer that holds far more than the size limit fails
// at the limit, also at the trace level, which logs only a prefix of it.
TEST_F(BuildLocal, AnAnswerPastTheSizeLimitFailsAtEveryLogLevel) {
  cp.On("GenerateMetadataArtifacts", CannedResponse::Data("\"" + std::string(4000000, 'x') + "\""));
  box.env["TRELVO_QOX_MAX_RESPONSE_SIZE"] = "1000000";
  for (std::string level : {"info", "trace"}) {
    RunResult r = box.Run({"supergraph", "build", "local", "--supergraph", "supergraph.yaml", "--log-level", level});
    EXPECT_EQ(r.status, 1) << level << ": " << r.err.substr(0, 2000);
    EXPECT_NE(r.err.find("response body larger than the response size limit of 1000000 bytes (set "
                         "TRELVO_QOX_MAX_RESPONSE_SIZE to change it)"),
              std::string::npos)
        << level << ": " << r.err.substr(0, 2000);
    EXPECT_LT(r.err.size(), 200000u) << level;
    EXPECT_EQ(r.err.find("\"BodyCut\":true") != std::string::npos, level == "trace") << level;
  }
}

TEST_F(BuildLocal, CloudLookingConfigAsksFirst) {
  fs::rename(box.At("supergraph.yaml"), box.At("supergraph.cloud.yaml"));
  box.WriteFile(".trelvo/context.yaml",
                "kind: Context\nversion: v3\ndefinition:\n  current: default\n  contexts:\n    default:\n"
                "      supergraph: ../supergraph.cloud.yaml\n");

  PtyResult no = RunInPty(box, {"supergraph", "build", "local"}, {{"Continue with Supergraph config file", "n\r"}});
  EXPECT_EQ(no.status, 0) << no.output;
  EXPECT_NE(no.output.find("seems to be for building on cloud."), std::string::npos) << no.output;
  EXPECT_TRUE(cp.Requests("GenerateMetadataArtifacts").empty());
  EXPECT_FALSE(fs::exists(box.At("engine/build")));

  RunResult quiet = box.Run({"supergraph", "build", "local", "--no-prompt"});
  EXPECT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(quiet.err.find("seems to be for building on cloud"), std::string::npos) << quiet.err;
  EXPECT_EQ(cp.Requests("GenerateMetadataArtifacts").size(), 1u);
  EXPECT_TRUE(fs::exists(box.At("engine/build/kav_rel.json")));
}

}  // namespace
}  // namespace qox::testing::build_local_test
