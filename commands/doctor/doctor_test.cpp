/*
 * Tests doctor: the compose version rule on its own; that the command passes the run's format,
 * operation, version and streams to runF; and, against a fake docker installed into bin and
 * steered by FAKE_SERVER, FAKE_COMPOSE and FAKE_CONTEXT, the table rows, the fixes shown, the JSON
 * key order and the telemetry payload caught by a fake collector.
 */
#include "commands/doctor/doctor.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "pkg/version/version.h"
#include "tests/support/fake_collector.h"
#include "tests/support/fake_docker.h"
#include "tests/support/in_process.h"

namespace qox::commands::doctor::doctor_test {
namespace {

using namespace qox::testing;

TEST(IsDockerComposeVersionValid, AtLeastTwoTwentySevenOne) {
  struct Case {
    const char* version;
    bool ok;
  };
  for (const Case& c : {
           // Each case is a version text and whether it must reach the bound 2.27.1.
           Case{"2.27.1", true},
           {"2.27.2", true},
           {"2.28.0", true},
           {"2.100.0", true},
           {"3.0.0", true},
           {"10.0.0", true},
           {"2.29.1-desktop.1", true},  // the Docker Desktop form: "-desktop" and what follows the next dot
           {"2.27.1-desktop", true},
           {"2.27.1.9", true},  // parts after the third are not read
           {"2.27.0", false},
           {"2.26.9", false},
           {"1.99.99", false},
           {"2.027.001", true},  // decimal numbers, leading zeros allowed
           {"v2.29.1", false},   // not a number: the leading "v"
           {"2.28", false},      // two parts
           {"2", false},
           {"", false},
           {"2..1", false},
           {"2.27.1-rc1", false},
           {" 2.27.1", false},
           {"2.27.-1", false},
           {"1234567890123456789.0.0", false},  // too long for a number
       }) {
    EXPECT_EQ(IsDockerComposeVersionValid(c.version), c.ok) << '"' << c.version << '"';
  }
}

TEST(DoctorCmd, TakesTheOutputFormatOfTheRun) {
  DoctorOptions got;
  CallResult r = CallWith({"doctor"},
                          [&](qox::context::ExecutionContext& ec) {
                            return NewCmdDoctor(ec, [&](const DoctorOptions& o) {
                              got = o;
                              return Err();
                            });
                          },
                          {"doctor", "--out", "JSON"});
  ASSERT_FALSE(r.error) << r.err;
  // Typed keeps the format as the user wrote it, while the command compares without regard to
  // case.
  EXPECT_EQ(got.Run.OutFormat.Typed(), "JSON");
  EXPECT_EQ(got.Run.Op, "command: qox doctor.RunE");
  EXPECT_EQ(got.Version, qox::version::FromBuild().CLI);
  EXPECT_TRUE(got.Run.Out && got.Run.Logger && got.Run.Context && got.Run.Event);
  // Empty output shows that runDoctor did not run in place of the fake.
  EXPECT_EQ(r.out, "");  // the fake did the run
}

class Doctor : public ::testing::Test {
 protected:
  void SetUp() override {
    box.env["TRELVO_QOX_SHOW_UPDATE_NOTIFICATION"] = "false";
    UseFakeDocker(box, bin.path());
  }
  Sandbox box;
  TempDir bin;
};

TEST_F(Doctor, ComposeVersionsInTheTable) {
  for (auto [version, ok] : {std::pair{"2.27.1", true},
                             {"2.27.0", false},
                             {"2.29.1-desktop.1", true},
                             {"v2.29.1", false},
                             {"2.28", false},
                             {"10.0.0", true}}) {
    box.env["FAKE_COMPOSE"] = version;
    CallResult r = Call(box, {"doctor"});
    ASSERT_FALSE(r.error) << r.err;
    EXPECT_EQ(DoctorResult(r.out, "Docker Compose version valid"), ok ? "YES" : "NO") << version << "\n" << r.out;
    // The update fix appears exactly when the row says NO.
    EXPECT_EQ(r.out.find("Update Docker compose to >=v2.27.1") != std::string::npos, !ok) << version;
  }
}

TEST_F(Doctor, EngineStoppedOnDockerDesktop) {
  // The fake reports no server while the current context is the desktop one, so the engine row
  // fails with the desktop start link.
  box.env["FAKE_SERVER"] = "no";
  box.env["FAKE_CONTEXT"] = "desktop-linux";
  CallResult r = Call(box, {"doctor"});
  ASSERT_FALSE(r.error) << r.err;
  EXPECT_EQ(DoctorResult(r.out, "Docker available"), "YES") << r.out;
  EXPECT_EQ(DoctorResult(r.out, "Docker Engine running"), "NO") << r.out;
  EXPECT_NE(r.out.find("Start the docker engine - https://docs.docker.com/desktop/install/linux/#start-docker-desktop"),
            std::string::npos)
      << r.out;

  // With a context that is not the desktop one, the fix links to the plain engine start page.
  box.env["FAKE_CONTEXT"] = "default";
  CallResult plain = Call(box, {"doctor"});
  EXPECT_NE(plain.out.find("Start the docker engine - https://docs.docker.com/engine/daemon/start/"), std::string::npos)
      << plain.out;
}

TEST_F(Doctor, NoDockerIsAFindingNotAFailure) {
  TempDir empty;
  // Pointing PATH at an empty directory leaves docker unfindable, yet neither check returns an
  // error.
  box.env["PATH"] = empty.path().string();
  CallResult r = Call(box, {"doctor"});
  ASSERT_FALSE(r.error) << r.err;
  EXPECT_EQ(DoctorResult(r.out, "Docker available"), "NO") << r.out;
  EXPECT_EQ(DoctorResult(r.out, "Docker Compose available"), "NO") << r.out;
  // An empty result means the row is absent, because the engine state and the compose version
  // stayed unknown.
  EXPECT_EQ(DoctorResult(r.out, "Docker Engine running"), "") << r.out;
  EXPECT_EQ(DoctorResult(r.out, "Docker Compose version valid"), "") << r.out;

  // The install path is the running program's: here the test's.
  CallResult yaml = Call(box, {"doctor", "--out", "yaml"});
  ASSERT_FALSE(yaml.error) << yaml.err;
  // The YAML holds only the keys known without docker, and the extra newline after the emitted
  // text leaves a blank line at the end.
  EXPECT_EQ(yaml.out, "install_path: " + std::filesystem::read_symlink("/proc/self/exe").string() +
                          "\nversion: v2.11.1\ndocker_available: false\ndocker_compose_available: false\n\n");
}

TEST_F(Doctor, JSONInAnyCaseAndThePayload) {
  FakeCollector collector;
  for (const auto& [k, v] : collector.Env()) box.env[k] = v;
  box.env["FAKE_SERVER"] = "no";
  box.env["FAKE_COMPOSE"] = "2.27.0";
  CallResult r = Call(box, {"doctor", "--out", "JSON"});
  ASSERT_FALSE(r.error) << r.err;
  auto out = nlohmann::ordered_json::parse(r.out);
  std::vector<std::string> keys;
  for (auto it = out.begin(); it != out.end(); ++it) keys.push_back(it.key());
  // The order follows Fields, with every optional key present because each check gave an answer.
  EXPECT_EQ(keys, (std::vector<std::string>{"install_path", "version", "docker_available", "docker_engine_running",
                                            "is_docker_desktop", "docker_compose_available", "docker_compose_version",
                                            "docker_compose_version_ok"}));
  EXPECT_EQ(out["docker_engine_running"], false);
  EXPECT_EQ(out["docker_compose_version"], "2.27.0");
  EXPECT_EQ(out["docker_compose_version_ok"], false);

  // OnlyPayload expects the run to send a single event.
  nlohmann::json p = collector.OnlyPayload();
  ASSERT_TRUE(p.is_object()) << p;
  EXPECT_EQ(p["docker_check_successful"], true);
  EXPECT_EQ(p["docker_engine_running"], false);
  // The error text of docker version is recorded even though docker counted as available.
  EXPECT_EQ(p["docker_check_error"], "Cannot connect to the Docker daemon\n");
  EXPECT_EQ(p["docker_compose_check_successful"], true);
  EXPECT_EQ(p["docker_compose_version"], "2.27.0");
  EXPECT_EQ(p["docker_backend_check_successful"], true);
  EXPECT_EQ(p["is_docker_desktop"], false);
}

}  // namespace
}  // namespace qox::commands::doctor::doctor_test
