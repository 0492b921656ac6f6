/*
 * Tests for the shared command flags and argument checks: name validation, the UUID, version and
 * nullable-string flag types, and a fixture command tree that registers every shared flag. The
 * fixture lets a test parse an argument list through Execute and then read the bound variables.
 * Each FlagsFixture builds its own root, so a later run never sees values left by an earlier one.
 * Errors are checked by their exact message and, for the flag types, by the op that interror::Ops
 * reports. The last tests cover usage lines, completion hints, the usage suffix on argument
 * errors, and the op-name and example helpers.
 */
#include "commands/common/flags.h"

#include <gtest/gtest.h>

#include <sstream>

#include "pkg/cli/completion.h"
#include "pkg/error/error.h"

namespace qox::commands::flags_test {
namespace {

// Names must start with an ASCII letter and go on with letters, digits or underscores. The empty
// string, a leading digit or underscore, a hyphen, a space and a non-ASCII letter each fail, and
// the message quotes the input with %q.
TEST(ValidateName, Table) {
  for (const char* ok : {"a", "Z", "abc_1", "A_b_C9", "x__"}) EXPECT_FALSE(ValidateName(ok)) << ok;
  for (const char* bad : {"", "1abc", "a-b", "_a", "a b", "é"}) {
    Err e = ValidateName(bad);
    ASSERT_TRUE(e) << bad;
    EXPECT_EQ(e.Message(), Sprintf("%q is not a valid name. Must be of the form \"^[A-Za-z][_0-9A-Za-z]*$\"", bad));
  }
}

// An empty input is accepted and leaves Value empty, so String() gives "". Every accepted spelling
// (upper case, braces, urn prefix, no hyphens) prints back in the lower-case hyphenated form.
TEST(FlagTypes, UUIDFlag) {
  UUIDFlag f;
  EXPECT_FALSE(f.Set(""));
  EXPECT_FALSE(f.Value.has_value());
  EXPECT_EQ(f.String(), "");
  for (const char* in : {"6BA7B810-9DAD-11D1-80B4-00C04FD430C8", "{6ba7b810-9dad-11d1-80b4-00c04fd430c8}",
                         "urn:uuid:6ba7b810-9dad-11d1-80b4-00c04fd430c8", "6ba7b8109dad11d180b400c04fd430c8"}) {
    UUIDFlag g;
    ASSERT_FALSE(g.Set(in)) << in;
    EXPECT_EQ(g.String(), "6ba7b810-9dad-11d1-80b4-00c04fd430c8") << in;
    EXPECT_EQ(g.Type(), "uuid");
  }
  struct Bad {
    const char* in;
    const char* message;
  };
  // Length is checked first: "not-a-uuid" has 10 characters, so it fails on length. The other
  // three have a valid length and fail on a bad separator, a non-hex digit or the urn prefix, each
  // under the op util.UUIDFlag.Set.
  for (Bad b : {Bad{"not-a-uuid", "invalid UUID length: 10"},
                Bad{"6ba7b810x9dad-11d1-80b4-00c04fd430c8", "invalid UUID format"},
                Bad{"6ba7b810-9dad-11d1-80b4-00c04fd430cg", "invalid UUID format"},
                Bad{"urn:uuie:6ba7b810-9dad-11d1-80b4-00c04fd430c8", "invalid urn prefix: \"urn:uuie:\""}}) {
    Err e = f.Set(b.in);
    ASSERT_TRUE(e) << b.in;
    EXPECT_EQ(e.Message(), b.message);
    EXPECT_EQ(interror::Ops(e), (std::vector<std::string>{"util.UUIDFlag.Set"}));
  }
}

// A leading v is dropped and missing parts become zero, so "v2.3" gives 2.3.0 and "2" gives 2.0.0.
// Prerelease and build parts are kept, and the flag reports its type as "string".
TEST(FlagTypes, VersionFlag) {
  for (auto [in, out] : std::vector<std::pair<std::string, std::string>>{
           {"v2.3", "2.3.0"}, {"2", "2.0.0"}, {"1.2.3-beta.1+build.5", "1.2.3-beta.1+build.5"}}) {
    VersionFlag f;
    ASSERT_FALSE(f.Set(in)) << in;
    EXPECT_EQ(f.String(), out);
    EXPECT_EQ(f.Type(), "string");
  }
  // A fresh VersionFlag prints as empty, and a non-numeric version fails under the op
  // util.VersionFlag.Set.
  VersionFlag f;
  EXPECT_EQ(f.String(), "");
  Err e = f.Set("two");
  ASSERT_TRUE(e);
  EXPECT_EQ(interror::Ops(e), (std::vector<std::string>{"util.VersionFlag.Set"}));
}

// IsSet turns true once Set runs, even with an empty value, which is how an explicit empty string
// differs from an absent flag.
TEST(FlagTypes, NullableStringFlag) {
  NullableStringFlag f;
  EXPECT_FALSE(f.IsSet);
  EXPECT_FALSE(f.Set(""));
  EXPECT_TRUE(f.IsSet);
  EXPECT_EQ(f.Value, "");
}

// A root "qox" with "project delete <project-name>" and the shared flags.
struct FlagsFixture {
  // root owns the whole tree; cmd points at the delete leaf inside it, so cmd is usable only while
  // the fixture lives.
  std::unique_ptr<cli::Command> root = std::make_unique<cli::Command>();
  cli::Command* cmd = nullptr;
  std::string supergraph, pattern, context, project, fkName, fkCollection, description;
  std::vector<std::string> env, envFiles, targets;
  bool ci = false;
  UUIDFlag dataPlane;
  // RunE sets ran, so a test can tell whether argument or flag checks stopped the run before it.
  bool ran = false;
  std::ostringstream out;

  FlagsFixture() {
    root->Use = "qox";
    // Errors and usage are silenced and both streams captured, so a failing Execute returns its
    // error instead of printing into the test output.
    root->SilenceErrors = root->SilenceUsage = true;
    root->SetOut(&out);
    root->SetErr(&out);
    auto group = std::make_unique<cli::Command>();
    group->Use = "project";
    auto del = std::make_unique<cli::Command>();
    del->Use = "delete <project-name>";
    // ExactOneArg makes any other argument count fail before RunE, with the usage appended (see
    // ArgChecks).
    del->Args = ExactOneArg("project-name");
    del->RunE = [this](cli::Command&, const cli::Args&) -> Err {
      ran = true;
      return {};
    };
    // AddCommand returns the added child, so this chain ends at the delete command under project.
    cmd = root->AddCommand(std::move(group))->AddCommand(std::move(del));
    EXPECT_FALSE(AddSupergraphFlag(*cmd, &supergraph));
    EXPECT_FALSE(AddTargetSupergraphFlagForSubgraph(*cmd, &targets));
    AddPatternFlag(*cmd, &pattern);
    AddEnvVarsFlag(*cmd, &env);
    AddEnvFilesFlag(*cmd, &envFiles);
    AddContextAndCIFlags(*cmd, &context, &ci);
    AddProjectFlag(*cmd, &project);
    AddFkFlags(*cmd, &fkName, &fkCollection);
    AddDescriptionFlag(*cmd, &description, "Subgraph");
    // dataPlane is bound through Var, so a bad value fails during parsing with the UUIDFlag's own
    // message (see the --data-plane-id case).
    cmd->Flags().Var(&dataPlane, "data-plane-id", "The QOX instance where the Project should be hosted");
  }
  // The given args replace the process arguments and execution starts at the root, so the leading
  // words select project delete.
  Err Run(cli::Args args) {
    root->SetArgs(std::move(args));
    return root->Execute();
  }
};

TEST(SharedFlags, ValuesAndChecks) {
  FlagsFixture f;
  ASSERT_FALSE(f.Run({"project", "delete", "p", "-e", "a=b,c", "-e", "d", "--env-file", "x.env", "-p", "proj",
                      "--target-supergraph", "a.yaml", "--target-supergraph", "b.yaml"}));
  EXPECT_TRUE(f.ran);
  // -e keeps a comma inside one value ("a=b,c" stays whole) and each repeat appends; the usage
  // line names the type stringArray.
  EXPECT_EQ(f.env, (std::vector<std::string>{"a=b,c", "d"}));
  EXPECT_EQ(f.envFiles, (std::vector<std::string>{"x.env"}));
  EXPECT_EQ(f.targets, (std::vector<std::string>{"a.yaml", "b.yaml"}));
  EXPECT_EQ(f.project, "proj");
  // --pattern was not given, so pattern holds its default "glob".
  EXPECT_EQ(f.pattern, "glob");
  EXPECT_FALSE(ValidatePatternFlag(*f.cmd));

  FlagsFixture g;
  // Parsing accepts any pattern text; only ValidatePatternFlag rejects "GLOB", so the check is
  // case-sensitive.
  ASSERT_FALSE(g.Run({"project", "delete", "p", "--pattern", "GLOB"}));
  Err e = ValidatePatternFlag(*g.cmd);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Message(), "Invalid pattern. Accepted values are `glob` or `literal`");

  FlagsFixture h;
  // --context and --ci may not be given together, so Execute fails before RunE runs.
  e = h.Run({"project", "delete", "p", "--context", "dev", "--ci"});
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Message(), "if any flags in the group [context ci] are set none of the others can be; [ci context] were all set");
  EXPECT_FALSE(h.ran);

  FlagsFixture i;
  // --fk-name without --fk-collection fails, because the two must be given together.
  e = i.Run({"project", "delete", "p", "--fk-name", "x"});
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Message(), "if any flags in the group [fk-name fk-collection] are set they must all be set; missing [fk-collection]");

  FlagsFixture j;
  // "nope" has 4 characters, so UUIDFlag fails on length; the parser wraps that message with the
  // argument and flag name, and the op is kept.
  e = j.Run({"project", "delete", "p", "--data-plane-id", "nope"});
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Message(), "invalid argument \"nope\" for \"--data-plane-id\" flag: invalid UUID length: 4");
  EXPECT_EQ(interror::Ops(e), (std::vector<std::string>{"util.UUIDFlag.Set"}));
}

TEST(SharedFlags, HelpLinesAndCompletionHints) {
  FlagsFixture f;
  // Each expected line is matched as a substring with its padding, so column width and the default
  // texts of context and pattern are checked too.
  const std::string usage = f.cmd->LocalFlags().FlagUsages();
  for (const char* line : {
           "  -c, --context string                  Name of the context to use. (default <current_context>)\n",
           "  -d, --description string              (Optional) description of the Subgraph\n",
           "  -e, --env stringArray                 Environment variable, e.g. key=val. Can be repeated to provide "
           "multiple env vars\n",
           "      --pattern string                  Pattern to detect targets. Can be 'glob' or 'literal'. (default "
           "\"glob\")\n",
           "      --data-plane-id uuid              The QOX instance where the Project should be hosted\n",
       }) {
    EXPECT_NE(usage.find(line), std::string::npos) << line << "in\n" << usage;
  }
  // Completing a value for --supergraph offers the extensions yaml and yml, with the
  // file-extension filter directive.
  auto comps = cli::GetCompletions(*f.root, {"project", "delete", "--supergraph", ""});
  EXPECT_EQ(comps.items, (std::vector<std::string>{"yaml", "yml"}));
  EXPECT_EQ(comps.directive, cli::CompFilterFileExt);
}

TEST(ArgChecks, MessagesEndWithUsage) {
  FlagsFixture f;
  // Two arguments for an exact-one command fail with the quoted usage, and RunE never runs.
  Err e = f.Run({"project", "delete", "a", "b"});
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Message(), "Expected 1 argument \"project-name\"; usage \"qox project delete <project-name>\"");
  EXPECT_FALSE(f.ran);

  cli::Command c;
  c.Use = "create [project-name]";
  // MaximumNArgs(1) accepts one argument and rejects two, naming the expected argument.
  EXPECT_FALSE(MaximumNArgs(1, "project-name")(c, {"a"}));
  e = MaximumNArgs(1, "project-name")(c, {"a", "b"});
  EXPECT_EQ(e.Message(), "Expected at most 1 argument(s): project-name; usage \"create [project-name]\"");
  // Quotes inside Use come out escaped in the usage suffix, as the expected message shows.
  c.Use = "set \"x\" <a> <b>";
  e = ExactTwoArgs("a", "b")(c, {"a"});
  EXPECT_EQ(e.Message(), "Expected 2 arguments \"a\" and \"b\"; usage \"set \\\"x\\\" <a> <b>\"");
  // A null error given to AddCmdUsageToErr stays null.
  EXPECT_FALSE(AddCmdUsageToErr({}, c));
}

TEST(ArgChecks, RequiredFlagsCarryUsage) {
  FlagsFixture f;
  // ValidateRequiredFlags is called directly, without a run, and its message also ends with the
  // usage.
  ASSERT_FALSE(f.cmd->MarkFlagRequired("project"));
  Err e = ValidateRequiredFlags(*f.cmd);
  ASSERT_TRUE(e);
  EXPECT_EQ(e.Message(), "required flag(s) \"project\" not set; usage \"qox project delete <project-name>\"");
}

TEST(Helpers, OpNamesAndExamples) {
  FlagsFixture f;
  // GenOpName joins the full command path and the given name. GetExamples gives "" for no
  // examples; otherwise it writes " # title", then the command indented by two spaces, with a
  // blank line between examples.
  EXPECT_EQ(GenOpName(*f.cmd, "RunE"), "command: qox project delete.RunE");
  EXPECT_EQ(GetUsageString(*f.cmd), "qox project delete <project-name>");
  EXPECT_EQ(GetExamples({}), "");
  EXPECT_EQ(GetExamples({{"Delete a Project", "qox project delete p"}}), " # Delete a Project\n  qox project delete p");
  EXPECT_EQ(GetExamples({{"One", "qox a"}, {"Two", "qox b"}}), " # One\n  qox a\n\n # Two\n  qox b");
}

}  // namespace
}  // namespace qox::commands::flags_test
