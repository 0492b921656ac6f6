/*
 * Tests the env package end to end: the dotenv reader and writer, in-place updates of env file
 * text, and reading, writing and updating files on disk. It also covers merging files with flags
 * and mapping source names to target names. Table tests feed literal texts through ParseDotenv,
 * MarshalDotenv and UpdateEnvText and compare exact strings, so any change to quoting, escaping or
 * line ends shows up here. File tests work in a TempDir and check permission bits and inodes to
 * tell whether a file was rewritten.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <filesystem>

#include "pkg/env/env.h"
#include "pkg/env/envfile.h"
#include "pkg/fsutil/files.h"
#include "pkg/fsutil/path.h"
#include "pkg/printf/printf.h"
#include "tests/support/harness.h"

namespace qox::env::env_test {
namespace {

using qox::testing::ReadAll;
using qox::testing::TempDir;
using qox::testing::WriteAll;

TEST(Dotenv, ReadsTheFormat) {
  struct Case {
    const char* name;
    const char* text;
    EnvMap want;
  };
  // Unquoted values are trimmed, and a '#' starts a comment only after a blank, so "C=a#b" keeps
  // its '#' while "D= #only" is empty. In double quotes, \n and \r become control characters and
  // any other escaped character loses its backslash ("\t" reads as "t"); single quotes keep
  // backslashes. $B and ${B} expand only from names defined earlier in the same text, so ${HOME}
  // reads as empty. "\$B", the unclosed "${B-" and the lowercase "$lower" stay literal.
  const Case cases[] = {
      {"plain and blanks", "A=1\n  B = two words  \n\n", {{"A", "1"}, {"B", "two words"}}},
      {"crlf and colon", "A: x\r\nB=y\r\n", {{"A", "x"}, {"B", "y"}}},
      {"export and comments", "# top\nexport A=1\n  # indented\nB=2 # trailing\nC=a#b\nD= #only\n",
       {{"A", "1"}, {"B", "2"}, {"C", "a#b"}, {"D", ""}}},
      {"dotted names", "a.b_C9=v", {{"a.b_C9", "v"}}},
      {"double quotes", R"(A="x\ny\r\"q\" \\ \t # kept")", {{"A", "x\ny\r\"q\" \\ t # kept"}}},
      {"multi-line quoted", "A=\"line1\nline2\"\nB=3", {{"A", "line1\nline2"}, {"B", "3"}}},
      {"single quotes literal", R"(A='$B \n \'x' # c)", {{"A", R"($B \n \'x)"}}},
      {"references", "B=bee\nA=$B-${B}-\\$B-${B-$lower$", {{"A", "bee-bee-$B-${B-$lower$"}, {"B", "bee"}}},
      {"quoted references", "B=bee\nA=\"$B \\$B ${B}\"", {{"A", "bee $B bee"}, {"B", "bee"}}},
      {"unknown reference empty", "A=x${HOME}y$PATH", {{"A", "xy"}}},
      {"later wins", "A=1\nA=2", {{"A", "2"}}},
      {"empty values", "A=\nB=\"\"\nC=", {{"A", ""}, {"B", ""}, {"C", ""}}},
      {"value with equals", "A=b=c", {{"A", "b=c"}}},
      {"quoted then comment", "A=\"x\" # note\nB=1", {{"A", "x"}, {"B", "1"}}},
  };
  for (const auto& c : cases) {
    auto got = ParseDotenv(c.text);
    ASSERT_TRUE(got) << c.name << ": " << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.name;
  }
}

TEST(Dotenv, RejectsBadInputWithoutQuotingValues) {
  struct Case {
    const char* text;
    const char* msg;
  };
  const Case cases[] = {
      {"A B=secret", "unexpected character in variable name on line 1"},
      {"A-B=secret", "unexpected character in variable name on line 1"},
      {"JUSTANAME\n", "unexpected character in variable name on line 1"},
      {"JUSTANAME", "unexpected character in variable name on line 1"},
      {"=value", "unexpected character in variable name on line 1"},
      // A wrapped private key: the line holds no name and its text is not shown.
      {"A=1\n# key\nKEY=MIIEvQIBADANBgkq\nhkiG9w0BAQEFAASCBKcwggSjAgEAAoIBAQC/x+1==\n",
       "unexpected character in variable name on line 4"},
      {"PASS=\"hunter2\nmore", "unterminated quoted value PASS"},
      {"PASS='abc", "unterminated quoted value PASS"},
  };
  for (const auto& c : cases) {
    auto got = ParseDotenv(c.text);
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error().Message(), c.msg);
  }
}

// Each line doubles A: 40 lines would ask for a terabyte. The values
// together stay within the document size limit, exactly at the boundary.
TEST(Dotenv, ExpansionIsBoundedByTheDocumentLimit) {
  std::string doubling = "A=xxxxxxxx\n";
  for (int i = 0; i < 40; ++i) doubling += "A=\"$A$A\"\n";
  ::setenv("TRELVO_QOX_MAX_DOCUMENT_SIZE", "64", 1);
  // The limit is read from the variable set just above. In exact, A grows to 8, 16 and then 32
  // bytes; each line replaces A, so the total stays 32. B adds 32 to reach exactly 64, which
  // passes because only totals above the limit fail, and C would need 96. In grown, the fourth A
  // line starts from 32: its first $A fits (64) and its second would reach 96, so the error names
  // A.
  auto grown = ParseDotenv(doubling);
  auto exact = ParseDotenv("A=xxxxxxxx\nA=$A$A\nA=$A$A\nB=${A}\n");     // 32 + 32 bytes
  auto over = ParseDotenv("A=xxxxxxxx\nA=$A$A\nA=$A$A\nB=${A}\nC=$A\n");  // one more
  ::unsetenv("TRELVO_QOX_MAX_DOCUMENT_SIZE");
  ASSERT_FALSE(grown);
  EXPECT_EQ(grown.error().Message(), "value of A: the variables grow past 64 bytes when references are expanded");
  ASSERT_TRUE(exact) << exact.error().Message();
  EXPECT_EQ(exact->at("B").size(), 32u);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().Message(), "value of C: the variables grow past 64 bytes when references are expanded");
}

TEST(Dotenv, WriteThenReadGivesTheSameMap) {
  EnvMap awkward = {
      {"ZERO", "007"},     {"PLUS", "+5"},       {"NEG", "-12"},         {"INT", "42"},
      {"BIG", "99999999999999999999"},            {"Q", "say \"hi\" 'x'"}, {"DOLLAR", "$HOME ${X} \\$Y"},
      {"HASH", "a #b #"},  {"NL", "one\ntwo\r\n"}, {"BS", "C:\\dir\\"},    {"BANG", "!`cmd`"},
      {"EMPTY", ""},       {"SPACES", "  padded  "}, {"DOT.NAME", "v"},     {"UTF", "grüße"},
  };
  // Only canonical integers are written bare. "007", "+5" and the value too big for a long long
  // fail that check and are quoted, so they keep their exact text. Quoting escapes the backslash,
  // line ends, double quote, '!', '$' and '`', and the reader turns each escape back into its
  // character.
  auto text = MarshalDotenv(awkward);
  ASSERT_TRUE(text) << text.error().Message();
  auto back = ParseDotenv(*text);
  ASSERT_TRUE(back) << back.error().Message() << "\n" << *text;
  EXPECT_EQ(*back, awkward);
}

TEST(Dotenv, WriteFormat) {
  auto text = MarshalDotenv({{"B", "007"}, {"A", "7"}, {"C", "a b$"}, {"D", "-0"}});
  ASSERT_TRUE(text);
  // Lines are sorted and joined without a final line end; "-0" is quoted because the integer 0
  // prints as "0".
  EXPECT_EQ(*text, "A=7\nB=\"007\"\nC=\"a b\\$\"\nD=\"-0\"");
  EXPECT_EQ(*MarshalDotenv({}), "");

  // A name must be non-empty and made only of ASCII letters, digits, '_' and '.', so each of these
  // fails.
  for (const char* bad : {"", "A B", "A=B", "X:Y", "A\nB"}) {
    auto r = MarshalDotenv({{bad, "v"}});
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().Message(), Sprintf("invalid variable name %q", bad));
  }
}

TEST(EnvFile, ReadWriteAndErrors) {
  TempDir dir;
  std::string path = (dir.path() / ".env").string();

  auto missing = ReadEnv(path);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Message().starts_with("Error opening env file \"")) << missing.error().Message();

  // A null Err means success, hence ASSERT_FALSE; a new file gets mode 0644.
  ASSERT_FALSE(WriteEnv(path, {{"A", "1"}, {"S", "x y"}}));
  EXPECT_EQ(ReadAll(path), "A=1\nS=\"x y\"");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644 & ~022 & 0777);

  // A rewrite keeps the permission bits of the existing file.
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  ASSERT_FALSE(WriteEnv(path, {{"A", "2"}}));
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(*ReadEnv(path), (EnvMap{{"A", "2"}}));

  // A name that cannot be read back is refused and the old file stays.
  Err err = WriteEnv(path, {{"BAD NAME", "1"}});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "Cannot process environment variables: invalid variable name \"BAD NAME\"");
  EXPECT_EQ(ReadAll(path), "A=2");

  WriteAll(path, "A=1\nB C=2\n");
  auto bad = ReadEnv(path);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Message().starts_with("Error parsing env file \"")) << bad.error().Message();
  // The parse error names the path relative to the working directory, and only the line number of
  // the fault.
  EXPECT_EQ(bad.error().Message(), Sprintf("Error parsing env file %q: unexpected character in variable name on line 2",
                                           fsutil::RelativeToWorkingDir(path)));

  // A missing parent directory is not created, and the write failure is wrapped.
  Err noDir = WriteEnv((dir.path() / "missing" / ".env").string(), {{"A", "1"}});
  ASSERT_TRUE(noDir);
  EXPECT_TRUE(noDir.Message().starts_with("Unable to create environment file: ")) << noDir.Message();
}

// An update keeps the user's text: comments, blank lines, "export", order
// and unexpanded references stay; a value that changes is replaced on its own
// line; new names follow in the order given; the text ends with a line end.
TEST(EnvUpdate, KeepsTheUsersText) {
  using U = EnvUpdate;
  struct Case {
    const char* name;
    const char* text;
    std::vector<EnvUpdate> updates;
    const char* want;
  };
  // In the empty-value case the separator keeps the blank after "=", the quoted value goes where
  // the empty one was, and a blank is added so the comment stays apart. In the rename case, ${NEW}
  // would read "b" once the old NEW line is gone, not "ab", so the value is written out. In the
  // last case 5 is written bare, so A's line no longer ends in a quote and B moves to its own
  // line, keeping its leading blank.
  const Case cases[] = {
      {"comments, export, blank lines, references, new names in order",
       "# the db\nexport A=1 # one\n\nB=${A}-x\n",
       {U::Set("A", "2"), U::Set("NEW_B", "x y"), U::Set("NEW_A", "3")},
       "# the db\nexport A=2 # one\n\nB=${A}-x\nNEW_B=\"x y\"\nNEW_A=3\n"},
      {"no line end after the last line", "A=1", {U::Set("B", "2")}, "A=1\nB=2\n"},
      {"nothing to change still ends the last line", "# only\nA='$X'", {}, "# only\nA='$X'\n"},
      {"quoted values: others kept, the changed one re-quoted",
       "Q='lit $X' # q\nD=\"a\\nb\" # d\n",
       {U::Set("D", "$HOME \"x\"")},
       "Q='lit $X' # q\nD=\"\\$HOME \\\"x\\\"\" # d\n"},
      {"an empty value before a comment", "E= # note\nF=\n", {U::Set("E", "v"), U::Set("F", "7")},
       "E= \"v\" # note\nF=7\n"},
      {"untouched statements stay as written", "E= #c\nQ=\"x\"#d\nB=1\n", {U::Set("B", "2")},
       "E= #c\nQ=\"x\"#d\nB=2\n"},
      {"the last of two definitions is the one changed", "A=1\nB=$A\nA=2\n", {U::Set("A", "3")},
       "A=1\nB=$A\nA=3\n"},
      {"a multi-line value replaced whole", "K=\"line1\nline2\"\nZ=1\n", {U::Set("K", "v")}, "K=\"v\"\nZ=1\n"},
      {"crlf lines stay crlf", "A=1\r\nB=2\r\n", {U::Set("A", "x"), U::Set("C", "1")},
       "A=\"x\"\r\nB=2\r\nC=1\r\n"},
      {"an empty text", "", {U::Set("A", "1")}, "A=1\n"},
      {"rename keeps the line and its text", "A=1\nNEW=0\nexport OLD=${A}-x # keep\n", {U::Rename("OLD", "NEW")},
       "A=1\nexport NEW=${A}-x # keep\n"},
      {"rename whose reference would change writes the value", "NEW=a\nOLD=${NEW}b\n", {U::Rename("OLD", "NEW")},
       "NEW=\"ab\"\n"},
      {"rename of a name not there", "A=1\n", {U::Rename("OLD", "NEW")}, "A=1\n"},
      {"a statement after a quoted value on its line", "A=\"x\" B=\"y\"\n", {U::Set("A", "5")},
       "A=5\n B=\"y\"\n"},
  };
  for (const auto& c : cases) {
    auto got = UpdateEnvText(c.text, c.updates);
    ASSERT_TRUE(got) << c.name << ": " << got.error().Message();
    EXPECT_EQ(*got, c.want) << c.name;
  }

  // Update names are checked before the text is parsed, and a text that does not parse is refused
  // rather than rewritten.
  auto badName = UpdateEnvText("A=1\n", {U::Set("A B", "1")});
  ASSERT_FALSE(badName);
  EXPECT_EQ(badName.error().Message(), "invalid variable name \"A B\"");
  auto badText = UpdateEnvText("A B=1\n", {U::Set("C", "1")});
  ASSERT_FALSE(badText);
  EXPECT_EQ(badText.error().Message(), "unexpected character in variable name on line 1");
}

// Any value set reads back exactly, wherever it lands.
TEST(EnvUpdate, ValuesReadBack) {
  const char* values[] = {"007", "+5", "42", "$HOME ${X} \\$Y", "a #b #", "one\ntwo\r\n", "C:\\dir\\", "!`cmd`", "",
                          "  padded  ", "'q' \"d\""};
  // The texts cover no definition, a bare value before a comment, an exported single-quoted value
  // and a multi-line value that a later line references. The new value is therefore tested both as
  // an appended line and in place of each form.
  for (const char* text : {"", "V=old # c\n", "export V='x'\n", "V=\"a\nb\"\nW=$V\n"}) {
    for (const char* v : values) {
      auto got = UpdateEnvText(text, {EnvUpdate::Set("V", v)});
      ASSERT_TRUE(got) << text << v;
      EXPECT_EQ(ParseDotenv(*got)->at("V"), v) << *got;
    }
  }
}

TEST(EnvUpdate, File) {
  TempDir dir;
  const std::string path = (dir.path() / ".env").string();
  // A missing file is created as a whole file is written.
  ASSERT_FALSE(UpdateEnvFile(path, {EnvUpdate::Set("B", "x y"), EnvUpdate::Set("A", "1")}));
  EXPECT_EQ(ReadAll(path), "A=1\nB=\"x y\"");
  // Also with nothing set in it: it exists afterwards, empty.
  for (const std::vector<EnvUpdate>& updates : {std::vector<EnvUpdate>{}, std::vector<EnvUpdate>{EnvUpdate::Rename("A", "B")}}) {
    const std::filesystem::path none = dir.path() / "none.env";
    ASSERT_FALSE(UpdateEnvFile(none.string(), updates));
    EXPECT_TRUE(std::filesystem::is_regular_file(none)) << updates.size();
    EXPECT_EQ(ReadAll(none), "");
    std::filesystem::remove(none);
  }

  WriteAll(path, "# mine\nB=${A}-x\n");
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  // An existing file keeps its text and its 0600 mode, and the new name is appended with a line
  // end.
  ASSERT_FALSE(UpdateEnvFile(path, {EnvUpdate::Set("C", "3")}));
  EXPECT_EQ(ReadAll(path), "# mine\nB=${A}-x\nC=3\n");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Nothing changes: the file is not written.
  ASSERT_FALSE(UpdateEnvFile(path, {EnvUpdate::Set("C", "3")}));
  struct stat again {};
  ASSERT_EQ(stat(path.c_str(), &again), 0);
  EXPECT_EQ(again.st_ino, st.st_ino);

  WriteAll(path, "BAD NAME\n");
  // A text that fails to parse is reported and left as it was.
  Err err = UpdateEnvFile(path, {EnvUpdate::Set("C", "3")});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "Cannot process environment variables: unexpected character in variable name on line 1");
  EXPECT_EQ(ReadAll(path), "BAD NAME\n");
}

TEST(EnvFile, MergePrecedence) {
  TempDir dir;
  std::string first = (dir.path() / "first.env").string();
  std::string second = (dir.path() / "second.env").string();
  WriteAll(first, "A=first\nB=first\nC=first\n");
  WriteAll(second, "B=second\nC=second\n");

  // Later sources win: second.env over first.env, and the explicit variables over both.
  auto merged = MergeEnv(first, {second}, {{"C", "flag"}});
  ASSERT_TRUE(merged);
  EXPECT_EQ(*merged, (EnvMap{{"A", "first"}, {"B", "second"}, {"C", "flag"}}));

  // An empty first file is skipped; a missing further file fails.
  EXPECT_EQ(*MergeEnv("", {second}, {}), (EnvMap{{"B", "second"}, {"C", "second"}}));
  std::string gone = (dir.path() / "gone.env").string();
  auto r = MergeEnv("", {gone}, {});
  ASSERT_FALSE(r);
  // The outer message uses the path as given, while ReadEnv's inner message uses the path relative
  // to the working directory.
  EXPECT_TRUE(r.error().Message().starts_with(Sprintf("read env file %q: Error opening env file", gone)))
      << r.error().Message();
}

TEST(EnvFile, ParseEnvVarsAndFiles) {
  // Each text splits at its first '=', so "A=b=c" keeps "b=c" until "A=again" replaces it; an
  // empty name is accepted.
  auto vars = ParseEnvVars({"A=b=c", "=x", "E=", "A=again"});
  ASSERT_TRUE(vars);
  EXPECT_EQ(*vars, (EnvMap{{"", "x"}, {"A", "again"}, {"E", ""}}));
  auto bad = ParseEnvVars({"A=1", "NOEQUALS"});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "unable to parse env var \"NOEQUALS\"");

  // Absolute paths stay as given, relative ones are joined to base and cleaned, and duplicates are
  // kept in order.
  auto files = ParseEnvFiles({"a.env", "/abs/b.env", "../c.env", "a.env"}, "/proj/sub");
  ASSERT_TRUE(files);
  EXPECT_EQ(*files, (std::vector<std::string>{"/proj/sub/a.env", "/abs/b.env", "/proj/c.env", "/proj/sub/a.env"}));

  EXPECT_EQ(TransformEnvMap({{"A", "1"}}).dump(), R"({"A":"1"})");
}

TEST(EnvMapping, EffectiveVars) {
  TempDir dir;
  // The document's env file climbs out of its directory: it resolves against
  // the document, not the working directory.
  WriteAll(dir.path() / "app" / "shared.env", "SRC_URL=from-file\nSRC_KEY=file-key\nUNUSED=1\n");
  WriteAll(dir.path() / "app" / "sub" / "x.env", "SRC_KEY=flag-file-key\n");
  std::string configPath = (dir.path() / "app" / "sub" / "subgraph.yaml").string();

  // Keys are target names and values are source names. KEY comes from x.env, which overrides
  // shared.env; TOKEN comes from the explicit variable and URL from shared.env. UNUSED has no
  // target and is dropped.
  MapMapping mapping({{"URL", "SRC_URL"}, {"KEY", "SRC_KEY"}, {"TOKEN", "SRC_TOKEN"}});
  EffectiveEnvVarsOptions opts;
  opts.EnvFile = "../shared.env";
  opts.ConfigPath = configPath;
  opts.EnvFiles = {(dir.path() / "app" / "sub" / "x.env").string()};
  opts.EnvVars = {{"SRC_TOKEN", "flag"}};
  opts.Mapping = &mapping;
  auto got = ConstructEffectiveEnvVars(opts);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got, (EnvMap{{"KEY", "flag-file-key"}, {"TOKEN", "flag"}, {"URL", "from-file"}}));

  // Missing source: an error, or with IgnoreMissing one warning and "".
  opts.EnvVars = {};
  auto missing = ConstructEffectiveEnvVars(opts);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "env var \"SRC_TOKEN\" is not provided");

  auto sink = std::make_shared<log::StringSink>();
  // The JSON logger escapes the quotes, which is why the searched text holds backslashes.
  opts.Logger = log::Logger::Json(sink);
  opts.IgnoreMissing = true;
  got = ConstructEffectiveEnvVars(opts);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->at("TOKEN"), "");
  EXPECT_NE(sink->str().find(R"(env var \"SRC_TOKEN\" is not provided, defaulting to empty string)"),
            std::string::npos)
      << sink->str();

  // With no mapping the result is empty even though the files hold variables.
  opts.Mapping = nullptr;
  EXPECT_EQ(*ConstructEffectiveEnvVars(opts), EnvMap{});
}

TEST(EnvMapping, TargetToSourceAndPaths) {
  MapMapping mapping(EnvMap{{"URL", "SRC_URL"}});
  // The lookup goes the other way: the target name URL is read from vars and the result is keyed
  // by SRC_URL, so a missing URL is what the error names.
  auto r = MapTargetToSourceEnvVars({{"URL", "u"}}, &mapping, false, log::Logger());
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (EnvMap{{"SRC_URL", "u"}}));
  auto missing = MapTargetToSourceEnvVars({}, &mapping, false, log::Logger());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "env var \"URL\" is not provided");

  EXPECT_EQ(ConstructFQEnvFilePath(std::nullopt, "/p/c.yaml"), "");
  EXPECT_EQ(ConstructFQEnvFilePath("", "/p/c.yaml"), "");
  EXPECT_EQ(ConstructFQEnvFilePath("/abs/.env", "/p/c.yaml"), "/abs/.env");
  // The directory of "/p/q/c.yaml" is "/p/q", and joining "../.env" to it cleans to "/p/.env".
  EXPECT_EQ(ConstructFQEnvFilePath("../.env", "/p/q/c.yaml"), "/p/.env");
  EXPECT_EQ(ConstructFQEnvFilePath(".env", "c.yaml"), ".env");
}

}  // namespace
}  // namespace qox::env::env_test
