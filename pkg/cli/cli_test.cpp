/*
 * Tests the command package against a small tree built by MakeTree: flag parsing forms and errors,
 * the order of hooks and checks, help and usage text, deep copies, documentation export and shell
 * completion. Each tree's hooks and runs append their names to Tree::log, so a test reads which
 * stages ran and in what order. Exec sets the arguments on the root and executes it, and output
 * lands in string streams the tree owns. When QOX_CLI_TEST_PROGRAM is set, main runs the same tree
 * as a real program, which the bash completion test relies on to call the binary back.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "pkg/cli/command.h"
#include "pkg/cli/completion.h"
#include "pkg/cli/doc.h"
#include "tests/support/harness.h"

namespace qox::cli::cli_test {
namespace {

// ---------------------------------------------------------------- a test tree

struct Tree {
  // Owns the whole command tree; the flag variables below are bound to its flags by pointer, so
  // tests read parsed values from these fields.
  std::unique_ptr<Command> root;
  std::vector<std::string> log;  // hooks and runs, in order
  std::string out = "table";
  // Points into storage the root's persistent flag set owns, returned by Int.
  int64_t* timeout = nullptr;
  bool noPrompt = false;
  bool version = false;
  std::string dir, plan, dataPlane, file;
  // The root's output targets; Complete empties stdout_ before each request.
  std::ostringstream stdout_, stderr_;
};

// Returns a hook that logs what and returns fail, an empty Err (success) by default. It captures t
// by reference, so the Tree must outlive the command holding the hook.
HookFn Record(Tree& t, std::string what, Err fail = {}) {
  return [&t, what, fail](Command&, const Args&) -> Err {
    t.log.push_back(what);
    return fail;
  };
}

// qox (groups "qox" and "other") with project {create, init}, version and a
// hidden internal command.
std::unique_ptr<Tree> MakeTree() {
  // Kept behind a unique_ptr because hooks capture the Tree's address, so it must never move.
  auto t = std::make_unique<Tree>();
  t->root = std::make_unique<Command>();
  Command& root = *t->root;
  root.Use = "qox";
  root.Short = "QOX Command Line Interface";
  root.Long = "The QOX banner";
  // Silencing keeps error and usage text off stderr_, so tests compare only returned messages;
  // TraverseRunHooks makes every ancestor's persistent hooks run, not only the nearest one's.
  root.SilenceErrors = true;
  root.SilenceUsage = true;
  root.TraverseRunHooks = true;
  root.PersistentPreRunE = Record(*t, "root.PersistentPreRunE");
  root.PersistentPostRunE = Record(*t, "root.PersistentPostRunE");
  root.RunE = [tp = t.get()](Command& c, const Args&) -> Err {
    tp->log.push_back("root.RunE");
    // Printing help here is what a bare "qox" does.
    c.Help();
    return {};
  };
  root.SetOut(&t->stdout_);
  root.SetErr(&t->stderr_);

  auto version = std::make_unique<Command>();
  version->Use = "version";
  version->Short = "Prints the CLI version";
  // Groups may be named before they are added by AddGroup further down; root help lists version
  // under "Other operations".
  version->GroupID = "other";
  version->RunE = Record(*t, "version.RunE");
  root.AddCommand(std::move(version));

  auto project = std::make_unique<Command>();
  project->Use = "project";
  project->Short = "Manage Trelvo QOX Project";
  project->GroupID = "qox";
  // The alias lets Find and Execute reach this command as "projects"; help shows both names.
  project->Aliases = {"projects"};
  project->PersistentPreRunE = Record(*t, "project.PersistentPreRunE");
  project->PersistentPostRunE = Record(*t, "project.PersistentPostRunE");

  auto create = std::make_unique<Command>();
  create->Use = "create [project-name]";
  create->Short = "Create a new Project on Trelvo QOX";
  create->Example = " # Create a Project\n  qox project create";
  // Positionals are validated before any hook runs; with "a b" this fails and the log stays empty.
  create->Args = [](Command&, const Args& args) -> Err {
    return args.size() > 1 ? NewError("at most 1 argument") : Err();
  };
  create->PersistentPreRunE = Record(*t, "create.PersistentPreRunE");
  create->PreRunE = Record(*t, "create.PreRunE");
  create->RunE = Record(*t, "create.RunE");
  create->PostRunE = Record(*t, "create.PostRunE");
  create->PersistentPostRunE = Record(*t, "create.PersistentPostRunE");
  create->Flags().StringVar(&t->plan, "plan", "", "QOX Project plan");
  create->Flags().StringVar(&t->dataPlane, "data-plane-id", "", "The QOX instance");
  // The exclusion is checked after the pre-run hooks, so a failing case still logs four entries.
  create->MarkFlagsMutuallyExclusive({"data-plane-id", "plan"});
  // AddCommand returns the child it now owns, so create can be attached after project has been
  // moved into the root.
  Command* projectCmd = root.AddCommand(std::move(project));
  projectCmd->AddCommand(std::move(create));

  auto init = std::make_unique<Command>();
  init->Use = "init";
  init->Short = "Initialise a project";
  init->RunE = Record(*t, "init.RunE");
  init->Flags().StringVar(&t->dir, "dir", "", "Directory");
  init->Flags().StringVar(&t->file, "file", "", "A file");
  // Returns an Err; none is expected because "dir" was just registered.
  EXPECT_FALSE(init->MarkFlagRequired("dir"));
  // With only --dir given, the error names [file] as missing.
  init->MarkFlagsRequiredTogether({"dir", "file"});
  // The extension list becomes the completion candidates, with the CompFilterFileExt directive.
  EXPECT_FALSE(init->MarkFlagFilename("file", {"yaml", "yml"}));
  projectCmd->AddCommand(std::move(init));

  auto internal = std::make_unique<Command>();
  internal->Use = "internal";
  internal->Short = "Internal commands";
  // Hidden keeps it out of help, exported docs and completion candidates.
  internal->Hidden = true;
  internal->RunE = Record(*t, "internal.RunE");
  root.AddCommand(std::move(internal));

  root.AddGroup({"qox", "QOX operations"});
  root.AddGroup({"other", "Other operations"});
  root.PersistentFlags().StringVar(&t->out, "out", "table", "Output format. Can be table, json or yaml.");
  // Default 100 shows as "(default 100)" in help and is overwritten by --timeout.
  t->timeout = root.PersistentFlags().Int("timeout", 100, "Request timeout in seconds");
  root.PersistentFlags().BoolVar(&t->noPrompt, "no-prompt", false, "Do not prompt for required but missing flags");
  // Puts the help and completion commands under "Other operations" beside version.
  root.SetHelpCommandGroupID("other");
  root.SetCompletionCommandGroupID("other");
  // A local root flag: it shows under the root's Flags but not under subcommands' Global Flags.
  root.Flags().BoolVarP(&t->version, "version", "v", false, "Prints the CLI version");
  return t;
}

// The command at a path of names below the root.
Command* At(Tree& t, const Args& path) {
  // Find returns the command and an error; paths used here are expected to resolve.
  auto [c, err] = t.root->Find(path);
  EXPECT_FALSE(err);
  return c;
}

// Each call replaces the arguments; the log and output streams keep accumulating across calls on
// one tree.
Err Exec(Tree& t, Args args) {
  t.root->SetArgs(std::move(args));
  return t.root->Execute();
}

// ---------------------------------------------------------------- flags

TEST(Flags, ParseForms) {
  struct Case {
    Args args;
    std::string out;
    bool b, c;
    std::vector<std::string> env;
    Args positional;
    int dash;
  };
  // Columns: arguments, expected --out, b, c, env values, positionals, and ArgsLenAtDash (-1
  // without "--"). "-bcojson" bundles b, c, then o taking the rest "json"; in the dash case x and
  // y precede "--", giving 2, and everything after it, "--b" included, is positional.
  const std::vector<Case> cases = {
      {{"--out", "json"}, "json", false, false, {}, {}, -1},
      {{"--out=json"}, "json", false, false, {}, {}, -1},
      {{"-o", "json"}, "json", false, false, {}, {}, -1},
      {{"-ojson"}, "json", false, false, {}, {}, -1},
      {{"-o=json"}, "json", false, false, {}, {}, -1},
      {{"--out="}, "", false, false, {}, {}, -1},
      {{"--b"}, "table", true, false, {}, {}, -1},
      {{"--b=false"}, "table", false, false, {}, {}, -1},
      {{"-bc"}, "table", true, true, {}, {}, -1},
      {{"-bcojson"}, "json", true, true, {}, {}, -1},
      {{"-e", "a=b,c", "-e", "d"}, "table", false, false, {"a=b,c", "d"}, {}, -1},
      {{"--env=x", "--env", "y"}, "table", false, false, {"x", "y"}, {}, -1},
      {{"x", "--out", "json", "y", "--", "z", "--b"}, "json", false, false, {}, {"x", "y", "z", "--b"}, 2},
      {{"--", "-o"}, "table", false, false, {}, {"-o"}, 0},
      {{"-", "a"}, "table", false, false, {}, {"-", "a"}, -1},
  };
  for (const auto& tc : cases) {
    // A fresh flag set per case, so no value carries over from the previous case.
    FlagSet fs;
    std::string out;
    bool b = false, c = false;
    std::vector<std::string> env;
    fs.StringVarP(&out, "out", "o", "table", "Output format");
    fs.BoolVarP(&b, "b", "b", false, "b");
    fs.BoolVarP(&c, "c", "c", false, "c");
    fs.StringArrayVarP(&env, "env", "e", {}, "Environment variable");
    Err err = fs.Parse(tc.args);
    std::string label = ::testing::PrintToString(tc.args);
    ASSERT_FALSE(err) << label << ": " << err.Message();
    EXPECT_EQ(out, tc.out) << label;
    EXPECT_EQ(b, tc.b) << label;
    EXPECT_EQ(c, tc.c) << label;
    EXPECT_EQ(env, tc.env) << label;
    EXPECT_EQ(fs.Args(), tc.positional) << label;
    EXPECT_EQ(fs.ArgsLenAtDash(), tc.dash) << label;
  }
}

TEST(Flags, ArrayDefaultIsReplacedThenAppended) {
  FlagSet fs;
  std::vector<std::string> v;
  // The first --target replaces the default, later ones append: {"a", "b"}, not three values.
  fs.StringArrayVar(&v, "target", {"default.yaml"}, "targets");
  ASSERT_FALSE(fs.Parse({"--target", "a", "--target", "b"}));
  EXPECT_EQ(v, (std::vector<std::string>{"a", "b"}));
}

TEST(Flags, ParseErrors) {
  struct Case {
    Args args;
    std::string message;
  };
  // "-bx" reports only the unknown letter as "-x"; numeric and boolean errors embed the conversion
  // message with the offending text.
  const std::vector<Case> cases = {
      {{"--x"}, "unknown flag: --x"},
      {{"-x"}, "unknown shorthand flag: 'x' in -x"},
      {{"-bx"}, "unknown shorthand flag: 'x' in -x"},
      {{"--out"}, "flag needs an argument: --out"},
      {{"-o"}, "flag needs an argument: 'o' in -o"},
      {{"--timeout", "abc"}, "invalid argument \"abc\" for \"--timeout\" flag: strconv.ParseInt: parsing \"abc\": invalid syntax"},
      {{"--timeout=99999999999999999999"},
       "invalid argument \"99999999999999999999\" for \"--timeout\" flag: strconv.ParseInt: parsing "
       "\"99999999999999999999\": value out of range"},
      {{"--b=maybe"}, "invalid argument \"maybe\" for \"-b, --b\" flag: strconv.ParseBool: parsing \"maybe\": invalid syntax"},
      {{"---x"}, "bad flag syntax: ---x"},
  };
  for (const auto& tc : cases) {
    FlagSet fs;
    std::string out;
    bool b = false;
    fs.StringVarP(&out, "out", "o", "table", "");
    fs.BoolVarP(&b, "b", "b", false, "");
    fs.Int("timeout", 100, "");
    Err err = fs.Parse(tc.args);
    ASSERT_TRUE(err) << ::testing::PrintToString(tc.args);
    EXPECT_EQ(err.Message(), tc.message);
  }
}

TEST(Flags, IntForms) {
  FlagSet fs;
  int64_t* v = fs.Int("n", 0, "");
  // "0x1F" is 31, "0o17" is 15, "010" reads as octal 8 and "0b101" is 5.
  for (auto [text, want] : std::vector<std::pair<std::string, int64_t>>{
           {"42", 42}, {"-7", -7}, {"0x1F", 31}, {"0o17", 15}, {"010", 8}, {"0b101", 5}, {"1_000", 0}}) {
    Err e = fs.Parse({"--n=" + text});
    if (text == "1_000") {
      EXPECT_TRUE(e);  // underscores only after a base prefix
      continue;
    }
    ASSERT_FALSE(e) << text;
    EXPECT_EQ(*v, want) << text;
  }
}

TEST(Flags, UnknownFlagsTolerated) {
  FlagSet fs;
  std::string out;
  fs.StringVar(&out, "out", "table", "");
  // An unknown flag followed by a non-flag word takes that word as its value, so "x" is consumed
  // and only "supergraph" remains positional.
  ASSERT_FALSE(fs.Parse({"--name", "x", "supergraph", "-v", "--out", "json", "--zz=1"}, {.AllowUnknownFlags = true}));
  EXPECT_EQ(out, "json");
  EXPECT_EQ(fs.Args(), (Args{"supergraph"}));
}

TEST(Flags, UsageLines) {
  FlagSet fs;
  std::string out, dir;
  std::vector<std::string> env;
  bool ci = false;
  fs.StringVar(&out, "out", "table", "Output format. Can be table, json or yaml.");
  fs.StringArrayVarP(&env, "env", "e", {}, "Environment variable");
  fs.BoolVar(&ci, "ci", false, "Disables the use of context");
  fs.StringVar(&dir, "dir", "", "the `path` to use");
  ASSERT_FALSE(fs.MarkHidden("dir"));
  // Lines are sorted by long name and aligned; hidden flags are left out, string types are named,
  // and a default shows only when it is not empty.
  EXPECT_EQ(fs.FlagUsages(),
            "      --ci                Disables the use of context\n"
            "  -e, --env stringArray   Environment variable\n"
            "      --out string        Output format. Can be table, json or yaml. (default \"table\")\n");
  fs.Lookup("dir")->Hidden = false;
  // A backquoted word in the usage becomes the shown type name, and the quotes are dropped.
  EXPECT_NE(fs.FlagUsages().find("      --dir path          the path to use\n"), std::string::npos);
}

// ---------------------------------------------------------------- running

TEST(Run, HookOrderOverThreeLevels) {
  auto t = MakeTree();
  ASSERT_FALSE(Exec(*t, {"project", "create", "name"}));
  // Persistent pre-runs go outer to inner, post-runs inner to outer, around the command's own
  // pre-run, run and post-run.
  EXPECT_EQ(t->log, (std::vector<std::string>{
                        "root.PersistentPreRunE", "project.PersistentPreRunE", "create.PersistentPreRunE",
                        "create.PreRunE", "create.RunE", "create.PostRunE", "create.PersistentPostRunE",
                        "project.PersistentPostRunE", "root.PersistentPostRunE"}));
}

TEST(Run, OnlyNearestPersistentHooksWithoutTraversal) {
  auto t = MakeTree();
  t->root->TraverseRunHooks = false;
  ASSERT_FALSE(Exec(*t, {"project", "init", "--dir", "d", "--file", "f"}));
  // Without traversal only the nearest ancestor defining persistent hooks runs them; init defines
  // none, so project's run and root's are skipped.
  EXPECT_EQ(t->log, (std::vector<std::string>{"project.PersistentPreRunE", "init.RunE", "project.PersistentPostRunE"}));
}

TEST(Run, FailingPersistentPreRunStopsTheChain) {
  auto t = MakeTree();
  Err boom = NewError("Not logged in");
  // Replaces the hook after the tree is built; the same error comes back from Execute and nothing
  // after it runs.
  At(*t, {"project"})->PersistentPreRunE = Record(*t, "project.PersistentPreRunE", boom);
  Err err = Exec(*t, {"project", "create"});
  EXPECT_EQ(err, boom);
  EXPECT_EQ(t->log, (std::vector<std::string>{"root.PersistentPreRunE", "project.PersistentPreRunE"}));
}

TEST(Run, FailingRunSkipsPostRuns) {
  auto t = MakeTree();
  Command* create = At(*t, {"project", "create"});
  create->RunE = Record(*t, "create.RunE", NewError("failed"));
  EXPECT_TRUE(Exec(*t, {"project", "create"}));
  // Nothing is logged after the failing run: no post-run of any kind.
  EXPECT_EQ(t->log.back(), "create.RunE");
}

TEST(Run, ChecksComeInOrder) {
  // Positional arguments are checked before any hook runs.
  auto t = MakeTree();
  Err err = Exec(*t, {"project", "create", "a", "b"});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "at most 1 argument");
  EXPECT_TRUE(t->log.empty());

  // Flag values are checked while parsing, before the positionals.
  t = MakeTree();
  // Both the extra positional and the bad --timeout are present; the flag error is the one
  // reported.
  err = Exec(*t, {"project", "create", "a", "b", "--timeout", "x"});
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Message().starts_with("invalid argument \"x\" for \"--timeout\" flag"));

  // Required flags and flag groups: after the pre-run hooks, before the run.
  t = MakeTree();
  err = Exec(*t, {"project", "init"});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "required flag(s) \"dir\" not set");
  EXPECT_EQ(t->log, (std::vector<std::string>{"root.PersistentPreRunE", "project.PersistentPreRunE"}));

  t = MakeTree();
  err = Exec(*t, {"project", "init", "--dir", "x"});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "if any flags in the group [dir file] are set they must all be set; missing [file]");

  t = MakeTree();
  err = Exec(*t, {"project", "create", "--plan", "p", "--data-plane-id", "d"});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(),
            "if any flags in the group [data-plane-id plan] are set none of the others can be; "
            "[data-plane-id plan] were all set");
  EXPECT_EQ(t->log.size(), 4u);  // the three persistent pre-runs and the pre-run
}

TEST(Run, RequiredFlagsTextListsEveryMissingFlag) {
  Command c;
  c.Use = "x";
  c.RunE = [](Command&, const Args&) -> Err { return {}; };
  std::string a, b;
  // Registered as b-flag first, yet the message lists a-flag first, so missing flags are named in
  // sorted order.
  c.Flags().StringVar(&a, "b-flag", "", "");
  c.Flags().StringVar(&b, "a-flag", "", "");
  ASSERT_FALSE(c.MarkFlagRequired("a-flag"));
  ASSERT_FALSE(c.MarkFlagRequired("b-flag"));
  c.SetArgs({});
  c.SilenceErrors = c.SilenceUsage = true;
  Err err = c.Execute();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "required flag(s) \"a-flag\", \"b-flag\" not set");
}

TEST(Run, PersistentFlagsAnywhereAndDashCount) {
  auto t = MakeTree();
  Args seen;
  int dash = -2;
  Command* create = At(*t, {"project", "create"});
  // Without a validator any number of positionals is accepted.
  create->Args = nullptr;
  create->RunE = [&](Command& c, const Args& args) -> Err {
    seen = args;
    dash = c.ArgsLenAtDash();
    return {};
  };
  // Root persistent flags work before the subcommand names and between positionals; "--plan" after
  // "--" is a positional, so t->plan stays empty and two arguments precede the dash.
  ASSERT_FALSE(Exec(*t, {"--out", "json", "project", "create", "a", "--timeout=5", "b", "--", "--plan"}));
  EXPECT_EQ(t->out, "json");
  EXPECT_EQ(*t->timeout, 5);
  EXPECT_EQ(seen, (Args{"a", "b", "--plan"}));
  EXPECT_EQ(dash, 2);
  EXPECT_EQ(t->plan, "");
}

TEST(Run, UnknownCommandFoundWithoutRunning) {
  auto t = MakeTree();
  // An unknown command returns the root with an error and runs nothing, even with flags after it.
  auto [cmd, err] = t->root->Find({"nope", "--out", "json"});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "unknown command \"nope\" for \"qox\"");
  EXPECT_EQ(cmd, t->root.get());
  EXPECT_TRUE(t->log.empty());

  // Find skips leading flags and resolves the alias; CommandPath uses the primary name.
  auto [found, ok] = t->root->Find({"--out", "json", "projects", "create", "x"});
  EXPECT_FALSE(ok);
  EXPECT_EQ(found->CommandPath(), "qox project create");

  // The message names the parent's path, "qox project".
  err = Exec(*t, {"project", "crate"});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "unknown command \"crate\" for \"qox project\"");
  EXPECT_TRUE(t->log.empty());
}

TEST(Run, ErrorsAndUsagePrintedUnlessSilenced) {
  auto t = MakeTree();
  Command* create = At(*t, {"project", "create"});
  t->root->SilenceErrors = false;
  t->root->SilenceUsage = false;
  ASSERT_TRUE(Exec(*t, {"project", "create", "--nope"}));
  // Unsilenced, the error line is followed by the command's usage on stderr.
  EXPECT_TRUE(t->stderr_.str().starts_with("Error: unknown flag: --nope\nUsage:\n  qox project create [project-name] [flags]\n"))
      << t->stderr_.str();
  (void)create;
}

// ---------------------------------------------------------------- help

TEST(Help, RootHelpText) {
  auto t = MakeTree();
  // --help prints help without running any hook; the hidden command is absent and a help flag
  // appears in the list.
  ASSERT_FALSE(Exec(*t, {"--help"}));
  EXPECT_EQ(t->stdout_.str(),
            "The QOX banner\n"
            "\n"
            "Usage:\n"
            "  qox [flags]\n"
            "  qox [command]\n"
            "\n"
            "QOX operations\n"
            "  project     Manage Trelvo QOX Project\n"
            "\n"
            "Other operations\n"
            "  completion  Generate the autocompletion script for the specified shell\n"
            "  help        Help about any command\n"
            "  version     Prints the CLI version\n"
            "\n"
            "Flags:\n"
            "  -h, --help          help for qox\n"
            "      --no-prompt     Do not prompt for required but missing flags\n"
            "      --out string    Output format. Can be table, json or yaml. (default \"table\")\n"
            "      --timeout int   Request timeout in seconds (default 100)\n"
            "  -v, --version       Prints the CLI version\n"
            "\n"
            "Use \"qox [command] --help\" for more information about a command.\n");
  EXPECT_TRUE(t->log.empty());
}

TEST(Help, SubcommandHelpWithGlobalFlagsAndExamples) {
  auto t = MakeTree();
  // -h wins over the other flags: help is printed and no hook runs.
  ASSERT_FALSE(Exec(*t, {"project", "create", "-h", "--plan", "x"}));
  EXPECT_EQ(t->stdout_.str(),
            "Create a new Project on Trelvo QOX\n"
            "\n"
            "Usage:\n"
            "  qox project create [project-name] [flags]\n"
            "\n"
            "Examples:\n"
            " # Create a Project\n"
            "  qox project create\n"
            "\n"
            "Flags:\n"
            "      --data-plane-id string   The QOX instance\n"
            "  -h, --help                   help for create\n"
            "      --plan string            QOX Project plan\n"
            "\n"
            "Global Flags:\n"
            "      --no-prompt     Do not prompt for required but missing flags\n"
            "      --out string    Output format. Can be table, json or yaml. (default \"table\")\n"
            "      --timeout int   Request timeout in seconds (default 100)\n");
  EXPECT_TRUE(t->log.empty());
}

TEST(Help, GroupWithoutRunShowsHelpAndAliases) {
  auto t = MakeTree();
  // project has no RunE, so running it through its alias prints its help.
  ASSERT_FALSE(Exec(*t, {"projects"}));
  const std::string out = t->stdout_.str();
  EXPECT_TRUE(out.starts_with("Manage Trelvo QOX Project\n\nUsage:\n  qox project [command]\n\nAliases:\n  project, projects\n\nAvailable Commands:\n  create      Create a new Project on Trelvo QOX\n  init        Initialise a project\n"))
      << out;
  EXPECT_TRUE(t->log.empty());
}

TEST(Help, HelpCommandAndHiddenCommands) {
  auto t = MakeTree();
  ASSERT_FALSE(Exec(*t, {"help", "version"}));
  EXPECT_EQ(t->stdout_.str(),
            "Prints the CLI version\n\nUsage:\n  qox version [flags]\n\nFlags:\n  -h, --help   help for version\n\n"
            "Global Flags:\n"
            "      --no-prompt     Do not prompt for required but missing flags\n"
            "      --out string    Output format. Can be table, json or yaml. (default \"table\")\n"
            "      --timeout int   Request timeout in seconds (default 100)\n");
  EXPECT_EQ(t->root->HelpString().find("internal"), std::string::npos);
  // A hidden command still runs.
  ASSERT_FALSE(Exec(*t, {"internal"}));
  EXPECT_NE(std::find(t->log.begin(), t->log.end(), "internal.RunE"), t->log.end());
}

// ---------------------------------------------------------------- copy and docs

TEST(Clone, DeepCopyIsIndependent) {
  auto t = MakeTree();
  // A deep copy: commands added to it do not reach the original, and each copied child's Parent is
  // the copied parent.
  auto copy = t->root->Clone();
  auto extra = std::make_unique<Command>();
  extra->Use = "docs";
  extra->RunE = [](Command&, const Args&) -> Err { return {}; };
  copy->AddCommand(std::move(extra));
  EXPECT_EQ(copy->Commands().size(), t->root->Commands().size() + 1);
  EXPECT_EQ(copy->Commands()[2]->Commands()[0]->CommandPath(), "qox project create");
  EXPECT_EQ(copy->Commands()[2]->Commands()[0]->Parent(), copy->Commands()[2]);
  // The copy parses into the same variables.
  copy->SetArgs({"project", "create", "--plan", "gold"});
  copy->SetOut(nullptr);
  ASSERT_FALSE(copy->Execute());
  EXPECT_EQ(t->plan, "gold");
}

TEST(Docs, TreeExportsOnePagePerAvailableCommand) {
  auto t = MakeTree();
  testing::TempDir dir;
  for (const char* kind : {"md", "man", "yaml"}) {
    // Each export works on a fresh clone, since an export adds a help flag to the tree it walks,
    // as the final check shows.
    auto copy = t->root->Clone();
    auto sub = dir.path() / kind;
    std::filesystem::create_directories(sub);
    Err err;
    if (std::string(kind) == "md") err = GenMarkdownTree(*copy, sub);
    if (std::string(kind) == "man") err = GenManTree(*copy, sub, {.Header = {.Title = "TRELVO", .Section = "3", .Date = "Jan 2025"}});
    if (std::string(kind) == "yaml") err = GenYamlTree(*copy, sub);
    ASSERT_FALSE(err) << err.Message();
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(sub)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    // Man pages join names with hyphens and end in the section; the others use underscores and the
    // kind's extension. Hidden, help and completion commands get no page.
    if (std::string(kind) == "man") {
      EXPECT_EQ(names, (std::vector<std::string>{"qox-project-create.3", "qox-project-init.3", "qox-project.3",
                                                 "qox-version.3", "qox.3"}));
    } else {
      std::string ext = std::string(".") + kind;
      EXPECT_EQ(names, (std::vector<std::string>{"qox" + ext, "qox_project" + ext, "qox_project_create" + ext,
                                                 "qox_project_init" + ext, "qox_version" + ext}));
    }
  }
  const std::string yaml = testing::ReadAll(dir.path() / "yaml" / "qox_project_create.yaml");
  EXPECT_NE(yaml.find("name: qox project create\n"), std::string::npos) << yaml;
  // The indentation indicator "4-" is needed because the example's first line starts with a space.
  EXPECT_NE(yaml.find("example: |4-\n     # Create a Project\n      qox project create\n"), std::string::npos) << yaml;
  EXPECT_NE(yaml.find("    - name: out\n      default_value: table\n"), std::string::npos) << yaml;
  EXPECT_NE(yaml.find("    - name: help\n      shorthand: h\n      default_value: \"false\"\n"), std::string::npos)
      << yaml;
  const std::string md = testing::ReadAll(dir.path() / "md" / "qox_project.md");
  EXPECT_NE(md.find("* [qox project create](qox_project_create.md)\t - Create a new Project on Trelvo QOX\n"),
            std::string::npos)
      << md;
  // The original tree has no help flag added by the export.
  EXPECT_EQ(At(*t, {"project"})->Flags().Lookup("help"), nullptr);
}

// ---------------------------------------------------------------- completion

std::vector<std::string> Complete(Tree& t, Args words, int* directive = nullptr) {
  // Runs the hidden "__complete" command; every output line but the last is "value\tdescription",
  // and the last is a one-character prefix followed by the directive number.
  t.stdout_.str("");
  Args args = {"__complete"};
  args.insert(args.end(), words.begin(), words.end());
  EXPECT_FALSE(Exec(t, args));
  std::vector<std::string> lines;
  std::istringstream in(t.stdout_.str());
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  EXPECT_FALSE(lines.empty());
  if (directive) *directive = std::stoi(lines.back().substr(1));
  lines.pop_back();
  return lines;
}

TEST(Completion, RequestCommand) {
  auto t = MakeTree();
  int d = 0;
  // Only project starts with "p"; command names carry CompNoFileComp so the shell offers no files.
  EXPECT_EQ(Complete(*t, {"p"}, &d), (std::vector<std::string>{"project\tManage Trelvo QOX Project"}));
  EXPECT_EQ(d, CompNoFileComp);
  EXPECT_EQ(Complete(*t, {""}),
            (std::vector<std::string>{"completion\tGenerate the autocompletion script for the specified shell",
                                      "help\tHelp about any command", "project\tManage Trelvo QOX Project",
                                      "version\tPrints the CLI version"}));
  EXPECT_EQ(Complete(*t, {"project", "create", "--p"}),
            (std::vector<std::string>{"--plan\tQOX Project plan"}));
  // --plan is already given, so it is not offered again and nothing else matches "--p".
  EXPECT_EQ(Complete(*t, {"project", "create", "--plan", "x", "--p"}), (std::vector<std::string>{}));
  // Both the spaced and the "=" forms yield the registered extensions.
  EXPECT_EQ(Complete(*t, {"project", "init", "--file", ""}, &d), (std::vector<std::string>{"yaml", "yml"}));
  EXPECT_EQ(d, CompFilterFileExt);
  EXPECT_EQ(Complete(*t, {"project", "init", "--file="}, &d), (std::vector<std::string>{"yaml", "yml"}));
  // An unknown command produces no candidates, only the CompError directive.
  Complete(*t, {"nope", ""}, &d);
  EXPECT_EQ(d, CompError);
}

TEST(Completion, ScriptsForEveryShell) {
  for (const char* shell : {"bash", "zsh", "fish", "powershell"}) {
    // A fresh tree per shell, so each script is compared against clean output.
    auto t = MakeTree();
    ASSERT_FALSE(Exec(*t, {"completion", shell}));
    EXPECT_NE(t->stdout_.str().find("__complete"), std::string::npos) << shell;
  }
}

// Reads /proc/self/exe, so this works only where that link exists.
std::string SelfPath() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

// Asks the generated bash script for completions, with this test binary
// acting as the program (see main below).
std::string BashComplete(const std::string& line) {
  testing::TempDir dir;
  const std::string prog = SelfPath();
  // Sources the generated script, splits LINE into COMP_WORDS, adds an empty word when LINE ends
  // with a space, then calls the script's entry and prints COMPREPLY one per line.
  std::string script =
      "source <(\"$PROG\" completion bash) || exit 3\n"
      "read -ra COMP_WORDS <<< \"$LINE\"\n"
      "if [[ $LINE == *' ' ]]; then COMP_WORDS+=(''); fi\n"
      "COMP_WORDS[0]=$PROG\n"
      "COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 ))\n"
      "COMP_LINE=$LINE; COMP_POINT=${#LINE}\n"
      "__start_qox\n"
      "printf '%s\\n' \"${COMPREPLY[@]}\"\n";
  // QOX_CLI_TEST_PROGRAM makes the child run main's program path; leak detection is off for it.
  auto res = testing::RunProgram({"/bin/bash", "-c", script},
                                 {{"PATH", "/usr/bin:/bin"},
                                  {"PROG", prog},
                                  {"LINE", line},
                                  {"QOX_CLI_TEST_PROGRAM", "1"},
                                  {"ASAN_OPTIONS", "detect_leaks=0"}},
                                 dir.path());
  EXPECT_EQ(res.status, 0) << res.err;
  return res.out;
}

TEST(Completion, BashScriptCompletesSubcommands) {
  EXPECT_EQ(BashComplete("qox pro"), "project\n");
  EXPECT_EQ(BashComplete("qox project "), "create\ninit\n");
  EXPECT_EQ(BashComplete("qox project create --pl"), "--plan\n");
  // The persistent --out and its value are skipped before completing the command word.
  EXPECT_EQ(BashComplete("qox --out json v"), "version\n");
}

}  // namespace
}  // namespace qox::cli::cli_test

// The test binary doubles as a program built on the test tree, so that the
// generated shell scripts can call it back.
int main(int argc, char** argv) {
  // Acts as the program on real stdout and stderr, exiting 1 on any error; otherwise runs the
  // tests.
  if (std::getenv("QOX_CLI_TEST_PROGRAM")) {
    auto t = qox::cli::cli_test::MakeTree();
    t->root->SetOut(&std::cout);
    t->root->SetErr(&std::cerr);
    t->root->SetArgs(qox::cli::Args(argv + 1, argv + argc));
    qox::Err err = t->root->Execute();
    std::cout.flush();
    return err ? 1 : 0;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
