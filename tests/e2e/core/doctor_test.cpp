// `qox doctor` with a fake docker.
#include <gtest/gtest.h>

#include "tests/e2e/core/core_support.h"

namespace qox::testing {
namespace {

// A docker whose answers are set by variables: FAKE_SERVER (the version
// check names a server and succeeds when "yes"), FAKE_COMPOSE (the compose
// version; none: the plugin is missing), FAKE_CONTEXT (the current context).
constexpr const char* kFakeDocker = R"(
case "$1" in
  version)
    if [ "$FAKE_SERVER" = yes ]; then echo '{"Client":{"Version":"27.1.1"},"Server":{"Version":"27.1.1"}}'; exit 0; fi
    echo '{"Client":{"Version":"27.1.1"},"Server":null}'
    echo 'Cannot connect to the Docker daemon' >&2
    exit 1;;
  compose)
    [ -n "$FAKE_COMPOSE" ] || exit 1
    echo "  $FAKE_COMPOSE  ";;
  context)
    echo '{"Current":false,"Name":"default"}'
    echo "{\"Current\":true,\"Name\":\"$FAKE_CONTEXT\"}";;
esac
)";

class Doctor : public ::testing::Test {
 protected:
  void SetUp() override {
    box.env["TRELVO_QOX_SHOW_UPDATE_NOTIFICATION"] = "false";
    // Only our fake on PATH: the machine's own docker must not answer.
    WriteProgram(bin.path(), "docker", kFakeDocker);
    box.env["PATH"] = bin.path().string();
    box.env["FAKE_SERVER"] = "yes";
    box.env["FAKE_COMPOSE"] = "2.29.1-desktop.1";
    box.env["FAKE_CONTEXT"] = "default";
  }
  // The result cell of a criterion's row; "" when the row is not shown.
  static std::string Result(const std::string& out, const std::string& criterion) {
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
      if (!line.starts_with("| " + criterion + " ")) continue;
      size_t a = line.find('|', 1), b = line.find('|', a + 1);
      std::string cell = line.substr(a + 1, b - a - 1);
      return cell.substr(1, cell.find_last_not_of(' '));
    }
    return "";
  }
  Sandbox box;
  TempDir bin;
};

TEST_F(Doctor, EveryCheckPasses) {
  RunResult r = box.Run({"doctor"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("QOX CLI location: \"" + QoxBinary() + "\"\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("QOX CLI version: \""), std::string::npos) << r.out;
  for (const char* c : {"Docker available", "Docker Engine running", "Docker Compose available",
                        "Docker Compose version valid"}) {
    EXPECT_EQ(Result(r.out, c), "YES") << c << "\n" << r.out;
  }
  EXPECT_EQ(Messages(r.err), "Evaluating the dependencies of QOX CLI...\n");
}

TEST_F(Doctor, ComposeVersions) {
  for (auto [version, ok] : {std::pair{"2.27.1", true}, {"2.27.0", false}, {"2.29.1-desktop.1", true},
                             {"v2.29.1", false}, {"2.28", false}, {"10.0.0", true}}) {
    box.env["FAKE_COMPOSE"] = version;
    RunResult r = box.Run({"doctor"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Result(r.out, "Docker Compose version valid"), ok ? "YES" : "NO")
        << version << "\n" << r.out;
    EXPECT_EQ(r.out.find("Update Docker compose to >=v2.27.1") != std::string::npos, !ok) << version;
  }
}

TEST_F(Doctor, EngineStoppedOnDockerDesktop) {
  box.env["FAKE_SERVER"] = "no";
  box.env["FAKE_CONTEXT"] = "desktop-linux";
  RunResult r = box.Run({"doctor"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Result(r.out, "Docker available"), "YES") << r.out;
  EXPECT_EQ(Result(r.out, "Docker Engine running"), "NO") << r.out;
  EXPECT_NE(r.out.find("Start the docker engine - https://docs.docker.com/desktop/install/linux/#start-docker-desktop"),
            std::string::npos)
      << r.out;

  box.env["FAKE_CONTEXT"] = "default";
  RunResult plain = box.Run({"doctor"});
  EXPECT_NE(plain.out.find("Start the docker engine - https://docs.docker.com/engine/daemon/start/"),
            std::string::npos)
      << plain.out;
}

TEST_F(Doctor, NoDockerIsAFindingNotAFailure) {
  TempDir empty;
  box.env["PATH"] = empty.path().string();
  RunResult r = box.Run({"doctor"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Result(r.out, "Docker available"), "NO") << r.out;
  EXPECT_EQ(Result(r.out, "Docker Compose available"), "NO") << r.out;
  EXPECT_EQ(Result(r.out, "Docker Engine running"), "") << r.out;
  EXPECT_EQ(Result(r.out, "Docker Compose version valid"), "") << r.out;

  RunResult yaml = box.Run({"doctor", "--out", "yaml"});
  ASSERT_EQ(yaml.status, 0) << yaml.err;
  EXPECT_EQ(yaml.out, "install_path: " + QoxBinary() +
                          "\nversion: v2.11.1\ndocker_available: false\ndocker_compose_available: false\n\n");
}

TEST_F(Doctor, JSONInAnyCaseAndThePayload) {
  FakeCollector collector;
  for (const auto& [k, v] : collector.Env()) box.env[k] = v;
  box.env["FAKE_SERVER"] = "no";
  box.env["FAKE_COMPOSE"] = "2.27.0";
  RunResult r = box.Run({"doctor", "--out", "JSON"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto out = nlohmann::ordered_json::parse(r.out);
  std::vector<std::string> keys;
  for (auto it = out.begin(); it != out.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"install_path", "version", "docker_available", "docker_engine_running",
                                            "is_docker_desktop", "docker_compose_available", "docker_compose_version",
                                            "docker_compose_version_ok"}));
  EXPECT_EQ(out["docker_engine_running"], false);
  EXPECT_EQ(out["docker_compose_version"], "2.27.0");
  EXPECT_EQ(out["docker_compose_version_ok"], false);

  nlohmann::json p = OnlyPayload(collector);
  ASSERT_TRUE(p.is_object()) << p;
  EXPECT_EQ(p["docker_check_successful"], true);
  EXPECT_EQ(p["docker_engine_running"], false);
  EXPECT_EQ(p["docker_check_error"], "Cannot connect to the Docker daemon\n");
  EXPECT_EQ(p["docker_compose_check_successful"], true);
  EXPECT_EQ(p["docker_compose_version"], "2.27.0");
  EXPECT_EQ(p["docker_backend_check_successful"], true);
  EXPECT_EQ(p["is_docker_desktop"], false);
}

}  // namespace
}  // namespace qox::testing
