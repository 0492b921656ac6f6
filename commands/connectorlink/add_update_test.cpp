// `connector-link add` and `update` with their lookups and the link writer
// and refresh replaced: what each passes on, prints and refuses.
#include <gtest/gtest.h>

#include <sstream>

#include "commands/connectorlink/add.h"
#include "commands/connectorlink/update.h"
#include "pkg/context/ctxutils/ctxutils.h"
#include "pkg/linkwriter/connector_link.h"
#include "pkg/log/log.h"
#include "pkg/settings/settings.h"
#include "pkg/types/subgraph/subgraph.h"

namespace qox::commands::connectorlink::add_update_test {
namespace {

// A minimal subgraph config document: definition name "app" and a file path, with every other
// field left at its default.
SubgraphConfigDoc Config() {
  SubgraphConfigDoc doc;
  doc.Val.Definition.Val.Name.Val = "app";
  doc.FilePath = "/p/app/subgraph.yaml";
  return doc;
}

// Wires an AddOptions to lambdas. Standard error goes to err and logs go to a JSON string sink.
// configRead records whether the config lookup ran, and written holds the options last given to
// the link writer.
struct AddRun {
  std::ostringstream err;
  std::shared_ptr<log::StringSink> sink = std::make_shared<log::StringSink>();
  log::Logger logger = log::Logger::Json(sink);
  std::optional<linkwriter::AddConnectorLinkOpts> written;
  bool configRead = false;
  AddOptions opts;

  AddRun() {
    opts.Run.Op = "command: qox connector-link add.RunE";
    opts.Run.ErrOut = &err;
    opts.Run.Logger = &logger;
    opts.Lookups.GetSubgraphConfig = [this](const std::string&, const std::string&, bool) {
      configRead = true;
      return ctxutils::Lookups::SubgraphRead{Config(), nullptr};
    };
    // Paths are made absolute by prefixing "/work/", so ".env.x" becomes "/work/.env.x", which
    // TargetEnvFileChoices checks.
    opts.ToFullyQualifiedPath = [](const std::string& p) -> Result<std::string> { return "/work/" + p; };
    // Under --ci this lookup returns ErrTargetEnvFileNotProvided; otherwise it gives the context's
    // env file "/p/.env".
    opts.Lookups.GetTargetEnvFile = [](const ctxutils::EnvFileType&, const std::string&, const std::string&,
                                       const std::string&, bool ci) -> Result<std::string> {
      if (ci) return Fail(ctxutils::ErrTargetEnvFileNotProvided);
      return std::string("/p/.env");
    };
    opts.AddConnectorLink = [this](linkwriter::AddConnectorLinkOpts o) -> Err {
      written = std::move(o);
      return nullptr;
    };
  }
};

// "1db" is refused before the config is read or anything is written, while "my_db" goes through to
// the writer.
TEST(AddCmd, TheNameIsCheckedBeforeAnythingIsRead) {
  AddRun bad;
  bad.opts.LinkName = "1db";
  Err err = runAdd(bad.opts);
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("\"1db\" is not a valid name"), std::string::npos) << err.Message();
  EXPECT_FALSE(bad.configRead);
  EXPECT_FALSE(bad.written);

  AddRun good;
  good.opts.LinkName = "my_db";
  EXPECT_FALSE(runAdd(good.opts)) << "my_db";
  EXPECT_TRUE(good.written);
}

// Covers three cases. --ci with a host but no file fails with the lookup's error. A target file
// without a host is refused. --ci with both writes the flag's file made absolute, with
// PreferConfigEnvFile false.
TEST(AddCmd, TargetEnvFileChoices) {
  AddRun ci;
  ci.opts.LinkName = "mydb";
  ci.opts.CI = true;
  ci.opts.Host = "http://h:8080";
  Err err = runAdd(ci.opts);
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("\"target-env-file\" flag not provided"), std::string::npos) << err.Message();
  EXPECT_FALSE(ci.written);

  // A target file without --configure-host fails even though no --ci is set.
  AddRun alone;
  alone.opts.LinkName = "mydb";
  alone.opts.TargetEnvFile = ".env.x";
  err = runAdd(alone.opts);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "Flag --target-env-file can only be used alongside flag --configure-host.");
  EXPECT_FALSE(alone.written);

  AddRun both;
  both.opts.LinkName = "mydb";
  both.opts.CI = true;
  both.opts.Host = "http://h:8080";
  both.opts.TargetEnvFile = ".env.x";
  ASSERT_FALSE(runAdd(both.opts));
  ASSERT_TRUE(both.written);
  EXPECT_EQ(both.written->TargetEnvFile, "/work/.env.x");
  EXPECT_FALSE(both.written->PreferConfigEnvFile);
  EXPECT_EQ(both.written->Host, "http://h:8080");
  EXPECT_EQ(both.written->SubgraphName, "app");
  // With a host: only the update hint.
  EXPECT_EQ(both.err.str(), "HINT Update DataConnectorLink schema: qox connector-link update mydb\n");
}

// Without a host, the env file comes from the context lookup and PreferConfigEnvFile is true. The
// env var names join subgraph and link name in upper case, e.g. "app" and "mydb" give
// APP_MYDB_READ_URL. Because ContextGiven is set, the update hint repeats --context staging.
TEST(AddCmd, FromTheContextTheSuccessLineAndBothHints) {
  AddRun r;
  r.opts.LinkName = "mydb";
  r.opts.ContextName = "staging";
  r.opts.ContextGiven = true;
  ASSERT_FALSE(runAdd(r.opts));
  ASSERT_TRUE(r.written);
  EXPECT_EQ(r.written->TargetEnvFile, "/p/.env");
  EXPECT_TRUE(r.written->PreferConfigEnvFile);
  EXPECT_NE(r.sink->str().find("DataConnectorLink \\\"mydb\\\" added to Subgraph \\\"\\\" successfully"), std::string::npos)
      << r.sink->str();
  const std::string host = settings::LocalDevHost();
  EXPECT_EQ(r.err.str(),
            "HINT Add the env vars \"APP_MYDB_READ_URL\" and \"APP_MYDB_WRITE_URL\" with the connector URLs to the env "
            "file of Subgraph \"\", e.g. \".env.app.local\". For localhost URLs, use \"" +
                host + "\" as the hostname, e.g. http://" + host +
                ":8081\nHINT Update DataConnectorLink schema: qox connector-link update mydb --context staging\n");

  // A writer error comes back prefixed with "Failed to add DataConnectorLink: ", and no hint is
  // written.
  AddRun failing;
  failing.opts.LinkName = "mydb";
  failing.opts.AddConnectorLink = [](linkwriter::AddConnectorLinkOpts) { return NewError("taken"); };
  Err err = runAdd(failing.opts);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "Failed to add DataConnectorLink: taken");
  EXPECT_EQ(failing.err.str(), "");
}

// Wires an UpdateOptions to lambdas. The env-file lookup returns the flag list unchanged and the
// project root is "/p". The refresh counts its calls and checks the link name and that exactly one
// env var arrived.
struct UpdateRun {
  std::shared_ptr<log::StringSink> sink = std::make_shared<log::StringSink>();
  log::Logger logger = log::Logger::Json(sink);
  std::ostringstream out;
  int refreshed = 0;
  UpdateOptions opts;

  UpdateRun() {
    opts.LinkName = "mydb";
    opts.Run.Op = "command: qox connector-link update.RunE";
    opts.Run.Out = &out;
    opts.Run.Logger = &logger;
    opts.Lookups.GetSubgraphConfig = [](const std::string&, const std::string&, bool) {
      return ctxutils::Lookups::SubgraphRead{Config(), nullptr};
    };
    opts.Lookups.GetEnvFiles = [](const std::vector<std::string>& flags, const ctxutils::EnvFileType&,
                                  const std::string&, bool, const std::string&) -> Result<std::vector<std::string>> {
      return flags;
    };
    opts.Lookups.GetProjectDir = [](const std::string&) -> Result<std::string> { return std::string("/p"); };
    opts.UpdateConnectorLink = [this](const linkwriter::UpdateConnectorLinkOpts& o) -> Err {
      ++refreshed;
      EXPECT_EQ(o.Name, "mydb");
      EXPECT_EQ(o.EnvVars.size(), 1u);
      return nullptr;
    };
  }
};

// "B" has no value, so parsing fails and the refresh is never called.
TEST(UpdateCmd, AMalformedEnvEntryFailsBeforeAnyRequest) {
  UpdateRun r;
  r.opts.EnvVars = {"A=1", "B"};
  Err err = runUpdate(r.opts);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "unable to parse env var \"B\"");
  EXPECT_EQ(r.refreshed, 0);
}

// With AddAllResources set, a successful refresh followed by a failed tool step still returns no
// error. The failure only shows up as a warn-level log line.
TEST(UpdateCmd, AToolFailureAfterTheRefreshIsOnlyAWarning) {
  UpdateRun r;
  r.opts.EnvVars = {"A=1"};
  r.opts.AddAllResources = true;
  // The tool cannot run here (this test carries no tool image).
  ASSERT_FALSE(runUpdate(r.opts));
  EXPECT_EQ(r.refreshed, 1);
  std::string logs = r.sink->str();
  EXPECT_NE(logs.find("DataConnectorLink \\\"mydb\\\" updated successfully"), std::string::npos) << logs;
  EXPECT_NE(logs.find("\"level\":\"warn\""), std::string::npos) << logs;
  EXPECT_NE(logs.find("Could not add Models and Commands"), std::string::npos) << logs;
}

}  // namespace
}  // namespace qox::commands::connectorlink::add_update_test
