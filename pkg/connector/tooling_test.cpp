/*
 * Tests the connector tooling helpers: the order and values of the TRELVO_PLUGIN_ variables, how a
 * plugin command line is redacted for the usage event, and how RunSetEnv sets the connector's
 * mapped variables. The RunSetEnv tests also cover one command word against several, an unreadable
 * env file, a failing command and a malformed --env value. The SetEnv fixture builds a temporary
 * project whose connector maps NAME from SRC in its .env file, with standard output and the JSON
 * log captured in strings.
 */
#include "pkg/connector/tooling.h"

#include <gtest/gtest.h>

#include <sstream>

#include "tests/support/project_dir.h"

namespace qox::connector::tooling_test {
namespace {

using testing::WorkingTempDir;

// The first call turns telemetry off and stores no token, so all six variables appear with the
// last one empty; the second call checks the unset-telemetry and stored-token cases by index.
TEST(Tooling, PluginEnvVarsInOrder) {
  ToolingGlobals gc;
  gc.InstanceID = *uuid::UUID::Parse("00000000-0000-4000-8000-000000000001");
  gc.EnableTelemetry = false;
  telemetry::Config tc;
  tc.ExecutionID = *uuid::UUID::Parse("00000000-0000-4000-8000-000000000002");
  EXPECT_EQ(getPluginsEnvVars(gc, tc, "DEBUG", "/p/c"),
            (std::vector<std::string>{"TRELVO_PLUGIN_DISABLE_TELEMETRY=true",
                                      "TRELVO_PLUGIN_INSTANCE_ID=00000000-0000-4000-8000-000000000001",
                                      "TRELVO_PLUGIN_EXECUTION_ID=00000000-0000-4000-8000-000000000002",
                                      "TRELVO_PLUGIN_LOG_LEVEL=DEBUG", "TRELVO_PLUGIN_CONNECTOR_CONTEXT_PATH=/p/c",
                                      "TRELVO_PLUGIN_QOX_PAT="}));
  // Unset EnableTelemetry gives DISABLE_TELEMETRY=false, and index 5 is the last of the six
  // variables, the token.
  gc.EnableTelemetry.reset();
  gc.PAT = "tok";
  auto vars = getPluginsEnvVars(gc, tc, "INFO", ".");
  EXPECT_EQ(vars[0], "TRELVO_PLUGIN_DISABLE_TELEMETRY=false");
  EXPECT_EQ(vars[5], "TRELVO_PLUGIN_QOX_PAT=tok");
}

// The usage event's "plugin-command": each argument redacted before the line
// is joined, an "-e NAME=value" argument's value hidden whole, a secret
// option's value hidden as the next word.
TEST(Tooling, PluginCommandLineRedactsEachArgument) {
  // Four secret shapes in one command: an -e assignment, a header value after -H, a token query
  // parameter inside a URL option, and a --token option whose value is the next word.
  auto cmd = exec::Command(runctx::Background(), "trelvo-mytool",
                           {"run", "-e", "DB_HOST=db.local", "-H", "x-api-key: k3y-tool1",
                            "--url=https://h/?a=1&token=t-tool2", "--token", "t-tool3"});
  ASSERT_TRUE(cmd);
  EXPECT_EQ(cmd->String().Text(),
            "trelvo-mytool run -e DB_HOST=[REDACTED] -H x-api-key: [REDACTED] --url=https://h/?a=1&token=[REDACTED] "
            "--token [REDACTED]");
}

class SetEnv : public ::testing::Test {
 protected:
  // The env file sits beside connector.yaml and is named relatively, so RunSetEnv has to resolve
  // it against the config's directory; NAME then takes SRC's value from it.
  void SetUp() override {
    dir.Write("c/.env", "SRC=from-file\n");
    dir.Write("c/connector.yaml", "");
    opts.ConnectorConfig.FilePath = dir.At("c/connector.yaml");
    auto& def = opts.ConnectorConfig.Val.Definition.Val;
    def.EnvFile = types::SrcInfoPtr(std::string(".env"));
    types::connector::EnvMapping m;
    types::connector::EnvSource s;
    s.FromEnv = types::SrcInfoVal(std::string("SRC"));
    m.Set("NAME", s);
    def.EnvMapping = types::SrcInfoPtr(std::move(m));
    opts.Context = runctx::Background();
    opts.WorkingDir = dir.root();
    opts.Stdout = &out;
    opts.Logger = log::Logger::Json(sink);
  }
  WorkingTempDir dir;
  std::ostringstream out;
  std::shared_ptr<log::StringSink> sink = std::make_shared<log::StringSink>();
  SetEnvOpts opts;
};

// Several words become separate arguments, so "a word with blanks" reaches sh as a single $0, and
// a --env value for SRC overrides the one in the file.
TEST_F(SetEnv, MappedValuesAndWordsAsTyped) {
  opts.Args = {"printenv", "NAME"};
  ASSERT_FALSE(RunSetEnv(opts));
  EXPECT_EQ(out.str(), "from-file\n");

  out.str("");
  opts.EnvVars = {"SRC=flag value"};
  opts.Args = {"sh", "-c", "printf '[%s]' \"$NAME\" \"$0\"", "a word with blanks"};
  ASSERT_FALSE(RunSetEnv(opts));
  EXPECT_EQ(out.str(), "[flag value][a word with blanks]");

  // One word is a shell line.
  out.str("");
  // A single word goes through a shell, so the && chains two commands.
  opts.Args = {"echo one && echo two"};
  ASSERT_FALSE(RunSetEnv(opts));
  EXPECT_EQ(out.str(), "one\ntwo\n");
}

// With the env file missing, the command still runs but NAME stays unset, which the ${NAME-unset}
// fallback shows; the warning naming the file appears in the JSON log at warn level.
TEST_F(SetEnv, UnreadableEnvFileWarnsAndFailuresWrap) {
  opts.ConnectorConfig.Val.Definition.Val.EnvFile = types::SrcInfoPtr(std::string("missing.env"));
  opts.Args = {"sh", "-c", "echo \"[${NAME-unset}]\""};
  ASSERT_FALSE(RunSetEnv(opts));
  EXPECT_EQ(out.str(), "[unset]\n");
  EXPECT_NE(sink->str().find("missing.env"), std::string::npos) << sink->str();
  EXPECT_NE(sink->str().find("\"level\":\"warn\""), std::string::npos) << sink->str();

  opts.Args = {"sh", "-c", "exit 3"};
  Err err = RunSetEnv(opts);
  ASSERT_TRUE(err);
  // The exit status text comes back wrapped under RunSetEnv's prefix.
  EXPECT_EQ(err.Message(), "Failed to run command: exit status 3");

  // A --env text without "=" is rejected with the parse prefix.
  opts.EnvVars = {"novalue"};
  EXPECT_EQ(RunSetEnv(opts).Message(), "Unable to parse env vars: unable to parse env var \"novalue\"");
}

}  // namespace
}  // namespace qox::connector::tooling_test
