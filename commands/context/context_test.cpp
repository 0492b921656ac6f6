/*
 * Tests the context subcommands at two levels. Parsed and the first two tests replace each
 * command's run with a recorder, to check how arguments and flags become options and that wrong
 * argument counts stop before the run. The fixture tests run the whole program against the project
 * WriteContextProject writes. They check the printed output, the single error lines and the
 * context file on disk, and above all that a refused or failing run leaves the file exactly as it
 * was.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "commands/context/create_context.h"
#include "commands/context/get.h"
#include "commands/context/get_context.h"
#include "commands/context/get_current_context.h"
#include "commands/context/set.h"
#include "commands/context/set_current_context.h"
#include "commands/context/unset.h"
#include "tests/support/context_project.h"
#include "tests/support/in_process.h"

namespace qox::commands::context::context_test {
namespace {

using namespace qox::testing;

// What the command at path makes of args: the options its run would get.
template <typename Options, typename Make>
Options Parsed(const std::vector<std::string>& path, Make make, const std::vector<std::string>& args) {
  // got stays default-built if the run never happens; ran tells that case apart from a run that
  // received default options.
  Options got;
  bool ran = false;
  CallResult r = CallWith(
      path,
      [&](qox::context::ExecutionContext& ec) {
        return make(ec, [&](const Options& o) {
          got = o;
          ran = true;
          return Err();
        });
      },
      args);
  EXPECT_FALSE(r.error) << r.err;
  EXPECT_TRUE(ran);
  return got;
}

TEST(ContextCmds, ArgumentsAndFlags) {
  auto get = Parsed<GetOptions>({"context", "get"}, NewCmdGet,
                                {"context", "get", "project", "-c", "staging", "--out", "json"});
  EXPECT_EQ(get.Key, "project");
  EXPECT_EQ(get.ContextName, "staging");
  EXPECT_EQ(get.Run.OutFormat.Typed(), "json");
  // Op is built from the command path and ends in .RunE; it is the prefix of the command's error
  // records.
  EXPECT_EQ(get.Run.Op, "command: qox context get.RunE");
  EXPECT_TRUE(get.Run.Out && get.Getwd);

  auto set = Parsed<SetOptions>({"context", "set"}, NewCmdSet,
                                {"context", "set", "supergraph", "./s.yaml", "--context", "qa"});
  EXPECT_EQ(set.Key, "supergraph");
  EXPECT_EQ(set.Value, "./s.yaml");
  EXPECT_EQ(set.ContextName, "qa");
  EXPECT_EQ(set.Run.Op, "command: qox context set.RunE");
  EXPECT_TRUE(set.Run.Logger && set.Getwd);
  // Without --context the name is empty, which selects the current context.
  EXPECT_EQ(Parsed<SetOptions>({"context", "set"}, NewCmdSet, {"context", "set", "project", "p"}).ContextName, "");

  auto unset = Parsed<UnsetOptions>({"context", "unset"}, NewCmdUnset, {"context", "unset", "project", "-c", "qa"});
  EXPECT_EQ(unset.Key, "project");
  EXPECT_EQ(unset.ContextName, "qa");
  EXPECT_TRUE(unset.Run.Logger && unset.Getwd);

  auto list = Parsed<GetContextOptions>({"context", "get-context"}, NewCmdGetContext, {"context", "get-context"});
  // With no argument Name is empty; extra arguments after the first are ignored, as the second
  // call shows.
  EXPECT_FALSE(list.Name);
  auto one = Parsed<GetContextOptions>({"context", "get-context"}, NewCmdGetContext,
                                       {"context", "get-context", "staging", "ignored", "--out", "yaml"});
  EXPECT_EQ(one.Name, "staging");
  EXPECT_EQ(one.Run.OutFormat.Typed(), "yaml");

  EXPECT_EQ(Parsed<CreateContextOptions>({"context", "create-context"}, NewCmdCreateContext,
                                         {"context", "create-context", "qa"})
                .Name,
            "qa");
  // The format is kept as typed, capitals included; only the display decides whether it matches
  // exactly.
  EXPECT_EQ(Parsed<GetCurrentContextOptions>({"context", "get-current-context"}, NewCmdGetCurrentContext,
                                             {"context", "get-current-context", "--out", "JSON"})
                .Run.OutFormat.Typed(),
            "JSON");
  EXPECT_EQ(Parsed<SetCurrentContextOptions>({"context", "set-current-context"}, NewCmdSetCurrentContext,
                                             {"context", "set-current-context", "dev"})
                .Name,
            "dev");
}

// Arguments are counted before the run.
TEST(ContextCmds, WrongArgumentCountsNeverReachTheRun) {
  bool ran = false;
  // set needs a key and a value; with only the key the argument check fails and the recorder never
  // runs.
  CallResult r = CallWith({"context", "set"},
                          [&](qox::context::ExecutionContext& ec) {
                            return NewCmdSet(ec, [&](const SetOptions&) {
                              ran = true;
                              return Err();
                            });
                          },
                          {"context", "set", "project"});
  EXPECT_TRUE(r.error);
  EXPECT_FALSE(ran);
}

class ContextCommands : public ::testing::Test {
 protected:
  void SetUp() override { WriteContextProject(box); }
  std::string ContextFile() const { return box.ReadFile(".trelvo/context.yaml"); }
  // Runs and expects a failure whose one error line is want.
  void ExpectError(const std::vector<std::string>& args, const std::string& want, const fs::path& cwd = {}) {
    CallResult r = Call(box, args, cwd);
    EXPECT_TRUE(r.error) << r.out << r.err;
    // Messages reduces the error output to its message lines; exactly one line, want, is expected.
    EXPECT_EQ(Messages(r.err), want + "\n") << r.err;
  }
  Sandbox box;
};

TEST_F(ContextCommands, SetThenGet) {
  // The value is given relative to the root but stored relative to the context file's directory,
  // hence the leading ../ in the file.
  CallResult set = Call(box, {"context", "set", "supergraph", "./supergraph.local.yaml"});
  ASSERT_FALSE(set.error) << set.err;
  EXPECT_EQ(Messages(set.err), "Key \"supergraph\" set to \"./supergraph.local.yaml\" in the context successfully\n");
  EXPECT_NE(ContextFile().find("supergraph: ../supergraph.local.yaml"), std::string::npos) << ContextFile();

  CallResult json = Call(box, {"context", "get", "supergraph", "--out", "json"});
  ASSERT_FALSE(json.error) << json.err;
  // get shows the path relative to the working directory, here the project root.
  EXPECT_EQ(json.out, "{\n  \"supergraph\": \"supergraph.local.yaml\"\n}\n");

  // Exactly "json" only: capitals give the table.
  CallResult upper = Call(box, {"context", "get", "supergraph", "--out", "JSON"});
  ASSERT_FALSE(upper.error) << upper.err;
  EXPECT_NE(upper.out.find("| Supergraph | supergraph.local.yaml |"), std::string::npos) << upper.out;

  // Paths are shown relative to the working directory.
  CallResult sub = Call(box, {"context", "get", "supergraph", "--out", "yaml"}, box.At("app"));
  ASSERT_FALSE(sub.error) << sub.err;
  EXPECT_EQ(sub.out, "supergraph: ../supergraph.local.yaml\n");

  CallResult other = Call(box, {"context", "get", "project", "--context", "staging", "--out", "json"});
  ASSERT_FALSE(other.error) << other.err;
  EXPECT_EQ(other.out, "{\n  \"project\": \"staging-1\"\n}\n");
}

TEST_F(ContextCommands, GetErrors) {
  // An unknown key, an unset key, an unknown context and a wrong argument count each fail with
  // their own line; the usage lines list the allowed keys in order.
  ExpectError({"context", "get", "foo"}, "Key \"foo\" is invalid");
  ExpectError({"context", "get", "project"}, "Key \"project\" is not set.");
  ExpectError({"context", "get", "project", "--context", "ghost"},
              "Unable to use context \"ghost\": context \"ghost\" not found");
  ExpectError({"context", "get", "project", "supergraph"},
              "Expected 1 argument \"key\"; usage \"qox context get <key> (Allowed keys: cloudEnvFile, localEnvFile, "
              "project, selfHostedDataPlane, subgraph, supergraph)\"");
  ExpectError({"context", "set", "project"},
              "Expected 2 arguments \"key\" and \"value\"; usage \"qox context set <key> <value> (Allowed keys: "
              "cloudEnvFile, localEnvFile, project, selfHostedDataPlane, subgraph, supergraph)\"");
}

TEST_F(ContextCommands, OutsideAProjectEveryCommandFailsFirstOnTheSearch) {
  TempDir outside;
  // The project search comes before any key or context-name check, so even invalid keys and
  // unknown contexts fail with the same not-found line.
  const std::string want = "trelvo.yaml not found in current directory and all its parents";
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"context", "get", "foo"},
           {"context", "set", "foo", "bar", "--context", "ghost"},
           {"context", "unset", "foo"},
           {"context", "get-context"},
           {"context", "create-context", "x"},
           {"context", "get-current-context"},
           {"context", "set-current-context", "x"},
       }) {
    CallResult r = Call(box, args, outside.path());
    EXPECT_TRUE(r.error) << args[1];
    EXPECT_EQ(Messages(r.err), want + "\n") << args[1] << r.err;
  }
}

TEST_F(ContextCommands, SelfHostedValues) {
  // This key accepts only boolean text; the stored value comes back as a quoted string in YAML.
  ExpectError({"context", "set", "selfHostedDataPlane", "yes"},
              "Failed to set context: error parsing value for key \"selfHostedDataPlane\": strconv.ParseBool: "
              "parsing \"yes\": invalid syntax");
  ASSERT_FALSE(Call(box, {"context", "set", "selfHostedDataPlane", "true"}).error);
  CallResult get = Call(box, {"context", "get", "selfHostedDataPlane", "--out", "yaml"});
  EXPECT_EQ(get.out, "selfHostedDataPlane: \"true\"\n") << get.err;
}

TEST_F(ContextCommands, UnsetRewritesTheFile) {
  CallResult r = Call(box, {"context", "unset", "localEnvFile"});
  ASSERT_FALSE(r.error) << r.err;
  EXPECT_EQ(Messages(r.err), "Key \"localEnvFile\" removed from the context successfully\n");
  EXPECT_EQ(ContextFile().find("localEnvFile"), std::string::npos) << ContextFile();
  // Not set: the same success line, the file unchanged.
  std::string before = ContextFile();
  CallResult again = Call(box, {"context", "unset", "localEnvFile"});
  ASSERT_FALSE(again.error) << again.err;
  EXPECT_EQ(Messages(again.err), "Key \"localEnvFile\" removed from the context successfully\n");
  EXPECT_EQ(ContextFile(), before);
}

TEST_F(ContextCommands, CreateContextTwice) {
  CallResult first = Call(box, {"context", "create-context", "qa"});
  ASSERT_FALSE(first.error) << first.err;
  EXPECT_EQ(Messages(first.err), "Created context \"qa\".\nCurrent context set to \"qa\".\n");
  EXPECT_NE(ContextFile().find("current: qa"), std::string::npos) << ContextFile();

  std::string before = ContextFile();
  // A second create of the same name fails and leaves the file, including current: qa, unchanged.
  ExpectError({"context", "create-context", "qa"}, "Unable to create context: Context \"qa\" already exists");
  EXPECT_EQ(ContextFile(), before);
}

TEST_F(ContextCommands, CurrentContextThatIsNotDefined) {
  // set-current-context accepts a name that is not defined; the commands that read the current
  // context then fail with want.
  CallResult set = Call(box, {"context", "set-current-context", "ghost"});
  ASSERT_FALSE(set.error) << set.err;
  EXPECT_EQ(Messages(set.err), "Current context set to \"ghost\".\n");
  const std::string want = "Unable to get current context: current context is set as \"ghost\" but it is not defined";
  ExpectError({"context", "get-current-context"}, want);
  ExpectError({"context", "get-context"}, want);
  // With a name given, get-context looks up that context instead of the current one.
  ExpectError({"context", "get-context", "nope"}, "context \"nope\" not found");
}

TEST_F(ContextCommands, ListAndShowContexts) {
  CallResult list = Call(box, {"context", "get-context", "--out", "yaml"});
  ASSERT_FALSE(list.error) << list.err;
  // Contexts are listed in order, then the current one.
  EXPECT_EQ(list.out, "contexts:\n  - default\n  - staging\ncurrent: default\n\n");

  CallResult listJSON = Call(box, {"context", "get-context", "--out", "json"});
  EXPECT_EQ(listJSON.out,
            "{\n  \"contexts\": [\n    \"default\",\n    \"staging\"\n  ],\n  \"current\": \"default\"\n}\n");

  CallResult table = Call(box, {"context", "get-context"});
  EXPECT_NE(table.out.find("| Contexts          |\n"), std::string::npos) << table.out;
  EXPECT_NE(table.out.find("| default (current) |\n"), std::string::npos) << table.out;
  // In the table the header row comes before the current context, which is marked "(current)".
  EXPECT_LT(table.out.find("Contexts"), table.out.find("default (current)"));

  // values before name, absolute paths.
  const std::string root = fs::canonical(box.work()).string();
  CallResult yaml = Call(box, {"context", "get-current-context", "--out", "yaml"}, box.At("app"));
  ASSERT_FALSE(yaml.error) << yaml.err;
  // Keys are sorted, values come before name, and the blank last line comes from the newline
  // displayContext writes after the emitted text.
  EXPECT_EQ(yaml.out, "values:\n  localEnvFile: " + root + "/.env\n  supergraph: " + root +
                          "/supergraph.yaml\nname: default\n\n");

  // The table: the name first, paths relative to the working directory.
  CallResult shown = Call(box, {"context", "get-context", "default", "ignored"}, box.At("app"));
  ASSERT_FALSE(shown.error) << shown.err;
  size_t name = shown.out.find("| Name ");
  ASSERT_NE(name, std::string::npos) << shown.out;
  EXPECT_LT(name, shown.out.find("| supergraph "));
  EXPECT_NE(shown.out.find("| ../supergraph.yaml"), std::string::npos) << shown.out;

  CallResult staging = Call(box, {"context", "get-context", "staging", "--out", "json"});
  EXPECT_EQ(staging.out, "{\n  \"values\": {\n    \"project\": \"staging-1\"\n  },\n  \"name\": \"staging\"\n}\n");
}

// Every argument is checked before the first write: a refused run leaves the
// file as it was.
TEST_F(ContextCommands, RefusedArgumentsChangeNothing) {
  // Each case must fail with its line, and afterwards the file must still equal kContextDocument.
  const struct {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {{"context", "create-context", ""}, "Unable to create context: name cannot be empty"},
      {{"context", "create-context", "staging"}, "Unable to create context: Context \"staging\" already exists"},
      {{"context", "set-current-context", ""}, "Unable to set current context: name cannot be empty"},
      {{"context", "set", "colour", "blue"}, "Key \"colour\" is invalid"},
      {{"context", "set", "project", "p", "--context", "ghost"},
       "Unable to use context \"ghost\": context \"ghost\" not found"},
      {{"context", "set", "selfHostedDataPlane", "maybe"},
       "Failed to set context: error parsing value for key \"selfHostedDataPlane\": strconv.ParseBool: parsing "
       "\"maybe\": invalid syntax"},
      {{"context", "unset", "colour"}, "Key \"colour\" is invalid"},
      {{"context", "unset", "project", "--context", "ghost"},
       "Unable to use context \"ghost\": context \"ghost\" not found"},
  };
  for (const auto& c : cases) {
    ExpectError(c.args, c.want);
    EXPECT_EQ(ContextFile(), kContextDocument) << c.args[1] << " " << c.args[2];
  }
}

// Text that is not UTF-8 would be read back as other characters (a
// different name, a different file): it is refused before anything is
// written.
TEST_F(ContextCommands, InvalidUTF8IsRefusedBeforeWriting) {
  // The literal is split so that \xff does not take the following b as another hex digit.
  const std::string bad =
      "a\xff"
      "b";
  const struct {
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {{"context", "set", "project", bad},
       "Failed to set context: value \"a\\xffb\" for key \"project\" is not valid UTF-8"},
      {{"context", "set", "supergraph", bad + ".yaml", "--context", "staging"},
       "Failed to set context: value \"a\\xffb.yaml\" for key \"supergraph\" is not valid UTF-8"},
      {{"context", "create-context", bad}, "Unable to create context: name \"a\\xffb\" is not valid UTF-8"},
      {{"context", "set-current-context", bad}, "Unable to set current context: name \"a\\xffb\" is not valid UTF-8"},
  };
  // The messages show the invalid byte escaped as \xff.
  for (const auto& c : cases) {
    ExpectError(c.args, c.want);
    EXPECT_EQ(ContextFile(), kContextDocument) << c.args[1];
  }
}

// A context file that we may not write (read-only, or another user's) is
// not replaced by the rewrite: the run fails and the file stays as it was.
TEST_F(ContextCommands, ProtectedContextFileIsLeftAlone) {
  const fs::path file = box.At(".trelvo/context.yaml");
  const std::string want =
      "Failed to write context: unable to write context: open " + file.string() + ": permission denied";
  // Permission bits and owner of the file, to check that the failed write kept both.
  auto mode = [&] {
    struct stat st {};
    ::stat(file.c_str(), &st);
    return std::pair{st.st_mode & 07777, st.st_uid};
  };
  // Read-only for everyone: the write fails with permission denied and the file keeps mode 0444.
  ASSERT_EQ(::chmod(file.c_str(), 0444), 0);
  ExpectError({"context", "set", "project", "p1"}, want);
  EXPECT_EQ(ContextFile(), kContextDocument);
  EXPECT_EQ(mode(), std::pair(0444u, ::geteuid()));

  ASSERT_EQ(::chmod(file.c_str(), 0644), 0);
  // Changing the owner needs root; without it the rest of the test is skipped.
  if (::chown(file.c_str(), 12345, 12345) != 0) GTEST_SKIP() << "giving a file to another user needs root";
  // For a writable file owned by another user the same failure is expected, with content, mode and
  // owner kept.
  ExpectError({"context", "set-current-context", "staging"}, want);
  EXPECT_EQ(ContextFile(), kContextDocument);
  EXPECT_EQ(mode(), std::pair(0644u, uid_t{12345}));
}

}  // namespace
}  // namespace qox::commands::context::context_test
