#include "commands/version/version.h"

#include <gtest/gtest.h>

#include <sstream>

namespace qox::commands::version {
namespace {

// A root with the persistent --out flag, as the tool's root has it.
struct Tree {
  qox::version::Version v;
  std::string out = "table";
  std::ostringstream stdout_, stderr_;
  cli::Command root;
  Tree(std::string text) {
    v.SetCLIVersion(text);
    root.Use = "qox";
    root.AddGroup({"other", "Other Commands:"});
    root.PersistentFlags().StringVar(&out, "out", "table", "Output format. Can be table, json or yaml.");
    root.SetOut(&stdout_);
    root.SetErr(&stderr_);
    root.AddCommand(NewVersionCmd(v, out, stdout_));
  }
  std::string Run(cli::Args args) {
    root.SetArgs(std::move(args));
    EXPECT_FALSE(root.Execute());
    return stdout_.str();
  }
};

TEST(VersionCmd, PrintsInEachFormat) {
  struct Case {
    std::string version;
    cli::Args args;
    std::string want;
  };
  for (const Case& c : {Case{"v2.11.1", {"version"}, "QOX CLI Version: v2.11.1\n"},
                        Case{"2.11", {"version", "--out", "JSON"}, "{\n  \"version\": \"v2.11.0\"\n}\n"},
                        Case{"v2.11.1", {"version", "--out", "yaml"}, "version: v2.11.1\n\n"},
                        Case{"v2.11.1", {"version", "--out", "xml"}, "QOX CLI Version: v2.11.1\n"},
                        Case{"dev", {"version"}, "QOX CLI Version: dev\n"}}) {
    Tree t(c.version);
    EXPECT_EQ(t.Run(c.args), c.want) << c.version;
  }
}

TEST(VersionCmd, Declaration) {
  Tree t("dev");
  auto [cmd, err] = t.root.Find({"version"});
  ASSERT_FALSE(err);
  EXPECT_EQ(cmd->GroupID, "other");
  EXPECT_EQ(cmd->Short, "Prints the CLI version");
  EXPECT_TRUE(cmd->SilenceUsage);
}

}  // namespace
}  // namespace qox::commands::version
