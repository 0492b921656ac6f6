/*
 * Tests two parts of the root command: the login check that a group installs as its persistent
 * pre-run hook, and the helpers for completion commands and required flags. The login check must
 * refuse a token that is empty or only spaces, with an error whose op names the child command's
 * path. The completion check must tell a shell subcommand from the bare `completion` group. The
 * required-flag pass must append "(required)" to the usage text of required flags in nested
 * subcommands. Each test builds its own execution context over string streams, so nothing reaches
 * the real terminal.
 */
#include "commands/root.h"

#include <gtest/gtest.h>

#include <sstream>

#include "commands/common/common.h"
#include "pkg/error/error.h"

namespace qox::commands::root_test {
namespace {

struct RootFixture {
  std::ostringstream out, err;
  std::istringstream in;
  std::unique_ptr<qox::context::ExecutionContext> ec =
      qox::context::NewExecutionContext({"qox"}, {.Stdout = &out, .Stderr = &err, .Stdin = &in});
};

TEST(LoginCheck, RefusesWithoutAToken) {
  RootFixture f;
  auto group = NewGroup("project", "Manage Trelvo QOX Project", "qox");
  auto* child = group->AddCommand(NewGroup("create", "", ""));
  group->PersistentPreRunE = LoginCheck(*f.ec);
  // An empty token and one of spaces only must fail the same way. The op comes from the child's
  // path ("project create"), not the group's, because the hook is called with the child command.
  for (const char* pat : {"", "   "}) {
    f.ec->Settings.GlobalConfig.emplace();
    f.ec->Settings.GlobalConfig->PAT = pat;
    Err e = group->PersistentPreRunE(*child, {});
    ASSERT_TRUE(static_cast<bool>(e));
    EXPECT_EQ(e.Message(), "Not logged in. Run `qox auth login` to log in to Trelvo QOX");
    EXPECT_EQ(interror::Ops(e), (std::vector<std::string>{"command: project create.PersistentPreRunE"}));
  }
  f.ec->Settings.GlobalConfig->PAT = "token";
  EXPECT_FALSE(static_cast<bool>(group->PersistentPreRunE(*child, {})));
}

TEST(Root, CompletionAndRequiredFlagMarks) {
  RootFixture f;
  auto root = NewRootCommand(*f.ec, {"qox"});
  root->InitDefaultCompletionCmd();
  cli::Args rest;
  auto [bash, err] = root->Find({"completion", "bash"}, &rest);
  ASSERT_FALSE(static_cast<bool>(err));
  EXPECT_TRUE(isCompletionCommand(*bash));
  auto [completion, err2] = root->Find({"completion"}, &rest);
  ASSERT_FALSE(static_cast<bool>(err2));
  // The bare `completion` group is not itself a completion command; only its shell subcommands,
  // such as `bash`, are.
  EXPECT_FALSE(isCompletionCommand(*completion));

  auto group = NewGroup("g", "", "");
  auto* leaf = group->AddCommand(NewGroup("leaf", "", ""));
  leaf->Flags().String("dir", "", "The directory");
  ASSERT_FALSE(static_cast<bool>(leaf->MarkFlagRequired("dir")));
  auto holder = NewGroup("holder", "", "");
  holder->AddCommand(std::move(group));
  // The leaf sits two levels below holder, so this checks that marking walks nested subcommands,
  // not only direct children.
  setRequiredFlags(*holder);
  EXPECT_EQ(leaf->Flags().Lookup("dir")->Usage, "The directory (required)");
}

}  // namespace
}  // namespace qox::commands::root_test
