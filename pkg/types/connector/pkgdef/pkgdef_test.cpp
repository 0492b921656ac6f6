#include "pkg/types/connector/pkgdef/pkgdef.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "pkg/settings/settings.h"
#include "pkg/types/yaml.h"

namespace qox::pkgdef::pkgdef_test {
namespace {

Result<ConnectorMetadataDefinition> Read(const std::string& text) {
  ConnectorMetadataDefinition def;
  if (Err err = types::UnmarshalYAML(text, def)) return Fail(err);
  return def;
}

TEST(Command, UpdateForms) {
  struct Case {
    std::string update;
    std::string wantErr;  // a part of the message; empty: success
  };
  Case cases[] = {
      {"\"./update.sh --all\"", ""},
      {"42", "unmarshaling Command: 42 is not a string command"},
      {"[a, b]", "unmarshaling Command:  is not a docker or shell command: "},
      {"{bash: x}", "unmarshaling Command:  does not have a type"},
      {"{type: dockerized, dockerImage: i}", "unmarshaling Command: dockerized is not a docker or shell command"},
      {"{type: 7}", "unmarshaling Command: 7 is not a docker or shell command"},
  };
  for (const auto& c : cases) {
    auto def = Read("commands:\n  update: " + c.update + "\n");
    if (c.wantErr.empty()) {
      ASSERT_TRUE(def) << def.error().Message();
      ASSERT_TRUE(def->Commands.Update);
      EXPECT_EQ(def->Commands.Update->Line, "./update.sh --all");
    } else {
      ASSERT_FALSE(def) << c.update;
      EXPECT_NE(def.error().Message().find(c.wantErr), std::string::npos) << def.error().Message();
    }
  }
  auto none = Read("commands:\n  update: null\n");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->Commands.Update);
}

TEST(Command, UnionsReadAndWriteBack) {
  const std::string text =
      "packagingDefinition:\n"
      "  type: PrebuiltDockerImage\n"
      "  dockerImage: registry.trelvo.test/x/pg:v1\n"
      "supportedEnvironmentVariables:\n"
      "  - name: CONNECTION_URI\n"
      "    description: The PostgreSQL connection URI\n"
      "    defaultValue: postgresql://reader:reader-pass@db.trelvo.test:5432/sample-app\n"
      "  - name: CLIENT_CERT\n"
      "    description: The SSL client certificate\n"
      "    required: false\n"
      "commands:\n"
      "  update:\n"
      "    type: Dockerized\n"
      "    dockerImage: registry.trelvo.test/x/pg-cli:v1\n"
      "    commandArgs:\n"
      "      - update\n"
      "  watch:\n"
      "    type: ShellScript\n"
      "    bash: ./watch.sh\n"
      "    powershell: ./watch.ps1\n"
      "cliPlugin:\n"
      "  type: null\n"
      "  name: kfv-postgres\n"
      "  version: v0.7.0\n"
      "dockerComposeWatch:\n"
      "  - path: ./\n"
      "    action: sync+restart\n"
      "    target: /etc/connector\n"
      "nativeToolchainDefinition:\n"
      "  commands:\n"
      "    start: ./start.sh\n"
      "    watch: ./watch.sh\n"
      "documentationPage: https://example.com/pg\n";
  auto def = Read(text);
  ASSERT_TRUE(def) << def.error().Message();
  ASSERT_TRUE(def->Commands.Update && def->Commands.Update->DockerizedCommand);
  EXPECT_EQ(def->Commands.Update->DockerizedCommand->CommandArgs[0].Val, "update");
  ASSERT_TRUE(def->Commands.Watch && def->Commands.Watch->ShellScriptCommand);
  ASSERT_TRUE(def->CliPlugin && def->CliPlugin->BinaryCliPluginDefinition);
  EXPECT_FALSE(def->CliPlugin->BinaryCliPluginDefinition->Type);
  EXPECT_FALSE(def->SupportedEnvironmentVariables[0].Val.Required);
  auto written = types::MarshalYAML(*def);
  ASSERT_TRUE(written) << written.error().Message();
  EXPECT_EQ(*written, text);
}

TEST(CliPlugin, Types) {
  struct Case {
    std::string plugin;
    std::string want;  // "binary", "docker", or a part of the error
  };
  Case cases[] = {
      {"{name: p, version: v1.0.0}", "binary"},
      {"{type: Binary, name: p, version: v1.0.0}", "binary"},
      {"{type: Docker, dockerImage: img}", "docker"},
      {"{type: binary, name: p, version: v1.0.0}", "type \"binary\" is invalid"},
      {"{type: Docker}", "a Docker cliPlugin needs a dockerImage"},
      {"{name: p}", "a binary cliPlugin needs a name and a version"},
      {"[p]", "cannot unmarshal !!seq"},
  };
  for (const auto& c : cases) {
    auto def = Read("cliPlugin: " + c.plugin + "\n");
    if (c.want == "binary" || c.want == "docker") {
      ASSERT_TRUE(def) << c.plugin << ": " << def.error().Message();
      ASSERT_TRUE(def->CliPlugin);
      EXPECT_EQ(bool(def->CliPlugin->BinaryCliPluginDefinition), c.want == "binary") << c.plugin;
      EXPECT_EQ(bool(def->CliPlugin->DockerCliPluginDefinition), c.want == "docker") << c.plugin;
    } else {
      ASSERT_FALSE(def) << c.plugin;
      EXPECT_NE(def.error().Message().find(c.want), std::string::npos) << def.error().Message();
    }
  }
  EXPECT_EQ(types::MarshalYAML(CliPluginDefinition{}).error().Message(),
            "marshaling CliPluginDefinition: no field found to marshal");
  EXPECT_EQ(types::MarshalYAML(Command{}).error().Message(), "marshaling Command: no field found to marshal");
}

TEST(Runnable, DockerizedIsAnArgumentVector) {
  DockerizedCommand d{.Type = "Dockerized", .DockerImage = "I", .CommandArgs = types::List<std::string>::Of({"A1", "A2"})};
  Command c{.DockerizedCommand = d};
  const std::string tricky = "P with 'quotes' $HOME `x`";
  auto cmd = c.RunnableCmd(runctx::Background(),
                           {exec::WithEnvVars({std::string(kConnectorContextPathEnv) + "=" + tricky, "X=1"}),
                            exec::WithDirectoryInPath("/opt/plugin")});
  ASSERT_TRUE(cmd) << cmd.error().Message();
  std::vector<std::string> want = {"docker", "run", "--rm", "-e", "TRELVO_PLUGIN_CONNECTOR_CONTEXT_PATH=/etc/connector",
                                   "-e", "X", "-v", tricky + ":/etc/connector", "--add-host",
                                   settings::LocalDevHost() + "=host-gateway", "I", "A1", "A2"};
  EXPECT_EQ(cmd->Args, want);
  // The values travel in docker's own environment.
  EXPECT_NE(std::find(cmd->Env.begin(), cmd->Env.end(), "X=1"), cmd->Env.end());

  for (std::string ctxEntry : {"", "=", "TRELVO_PLUGIN_CONNECTOR_CONTEXT_PATH="}) {
    std::vector<std::string> entries = {"X=1"};
    if (!ctxEntry.empty()) entries.push_back(ctxEntry);
    auto missing = c.RunnableCmd(runctx::Background(), {exec::WithEnvVars(entries)});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().Message(), "\"TRELVO_PLUGIN_CONNECTOR_CONTEXT_PATH\" env var must be set");
  }
}

// A package's image never reaches docker's argument vector as an option.
TEST(Runnable, DockerizedImageThatReadsAsAnOptionIsRefused) {
  for (const std::string image : {"--privileged", "-v=/:/host", ""}) {
    DockerizedCommand d{.Type = "Dockerized", .DockerImage = image, .CommandArgs = types::List<std::string>::Of({"A1"})};
    auto cmd = Command{.DockerizedCommand = d}.RunnableCmd(runctx::Background(), {});
    ASSERT_FALSE(cmd) << image;
    EXPECT_EQ(cmd.error().Message(), Sprintf("%q is not a docker image reference", image));
  }
}

TEST(Runnable, LinesAndScripts) {
  Command line{.Line = "echo hi"};
  auto sh = line.RunnableCmd(runctx::Background(), {});
  ASSERT_TRUE(sh);
  EXPECT_EQ(sh->Args, (std::vector<std::string>{"/bin/sh", "-c", "echo hi"}));
  Command script{.ShellScriptCommand = ShellScriptCommand{.Type = "ShellScript", .Bash = "./u.sh", .Powershell = "./u.ps1"}};
  auto bash = script.RunnableCmd(runctx::Background(), {});
  ASSERT_TRUE(bash);
  EXPECT_EQ(bash->Args, (std::vector<std::string>{"bash", "-c", "./u.sh"}));
  EXPECT_EQ(Command{}.RunnableCmd(runctx::Background(), {}).error().Message(), "Command has no valid runnable");
}

TEST(Env, GetEnvVarsAndFindEnv) {
  log::Logger logger;
  auto entries = getEnvVars({exec::WithEnvVars({"A=1"}), exec::WithLogEvent(logger.Debug()), exec::WithEnvVars({"b=2"})});
  ASSERT_TRUE(entries);
  EXPECT_EQ(*entries, (std::vector<std::string>{"A=1", "b=2"}));
  auto failing = getEnvVars({[](exec::Cmd&) -> Err { return NewError("boom"); }});
  EXPECT_EQ(failing.error().Message(), "boom");

  EXPECT_EQ(findEnv({" key =a", "KEY=b=c"}, "Key"), std::make_pair(std::string("b=c"), true));
  EXPECT_EQ(findEnv({"KEY=a", "key="}, "KEY"), std::make_pair(std::string(), false));
  EXPECT_EQ(findEnv({"OTHER=a"}, "KEY"), std::make_pair(std::string(), false));
}

}  // namespace
}  // namespace qox::pkgdef::pkgdef_test
