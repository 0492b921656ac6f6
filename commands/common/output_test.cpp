/*
 * Tests for the printing helpers that commands share: SimpleTable in JSON, YAML and table form,
 * the table Writer and RenderColoredTable (header case, merged cells, bold cells, display width,
 * control characters shown escaped), key-to-heading conversion, API error rewriting, hints printed
 * once per key, config error messages, relative paths and priority sorting. Colour is a
 * process-wide switch in hints, so tests set it before comparing output and turn it back off
 * afterwards.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>

#include "commands/common/flags.h"
#include "pkg/fsutil/path.h"
#include "pkg/hints/hints.h"
#include "pkg/messages/messages.h"
#include "pkg/output/format.h"
#include "pkg/printf/printf.h"
#include "pkg/table/table.h"
#include "pkg/table/tables.h"
#include "tests/support/harness.h"

namespace qox::commands::output_test {
namespace {

TEST(SimpleTable, Formats) {
  hints::SetColorsEnabled(false);
  const std::vector<table::KeyValue> rows = {
      {"graphql_url", "http://a<b>&c/graphql"}, {"project_name", "pet-lion"}, {"console_url", "https://x/project/p"}};
  std::ostringstream json;
  ASSERT_FALSE(table::SimpleTable(rows, json, output::Format::Parse("json")));
  EXPECT_EQ(json.str(),
            "{\n  \"console_url\": \"https://x/project/p\",\n  \"graphql_url\": \"http://a\\u003cb\\u003e\\u0026c/graphql\",\n"
            "  \"project_name\": \"pet-lion\"\n}\n");

  std::ostringstream yaml;
  // YAML sorts the keys and quotes each value that would otherwise read as a boolean, a number, a
  // mapping or empty; plain text stays unquoted.
  ASSERT_FALSE(table::SimpleTable({{"b", "true"}, {"a", "x: y"}, {"c", "plain"}, {"d", ""}, {"e", "1.5"}}, yaml,
                                  output::Format::Parse("yaml")));
  EXPECT_EQ(yaml.str(), "a: \"x: y\"\nb: \"true\"\nc: plain\nd: \"\"\ne: \"1.5\"\n");

  // Every other format name, including upper-case "JSON", draws the table. Rows keep their input
  // order, and each key becomes a heading through WordsSplit.
  for (const char* format : {"table", "JSON", "text"}) {
    std::ostringstream out;
    ASSERT_FALSE(table::SimpleTable(rows, out, output::Format::Parse(format)));
    EXPECT_EQ(out.str(),
              "+--------------+-----------------------+\n"
              "| Graphql Url  | http://a<b>&c/graphql |\n"
              "+--------------+-----------------------+\n"
              "| Project Name | pet-lion              |\n"
              "+--------------+-----------------------+\n"
              "| Console Url  | https://x/project/p   |\n"
              "+--------------+-----------------------+\n")
        << format;
  }
}

// Duplicate keys collapse in JSON, and the later value is kept.
TEST(SimpleTable, LaterKeyWinsInMappings) {
  std::ostringstream json;
  ASSERT_FALSE(table::SimpleTable({{"k", "1"}, {"k", "2"}}, json, output::Format::Parse("json")));
  EXPECT_EQ(json.str(), "{\n  \"k\": \"2\"\n}\n");
}

// Headers are upper-cased with underscores turned into spaces. With auto-merge, a cell equal to
// the one above is blanked and the row line between them is left open in that column.
TEST(TableWriter, HeaderMergeAndColours) {
  std::ostringstream out;
  table::Writer t(out);
  t.SetHeader({"build_version", "status"});
  t.SetRowLine(true);
  t.SetAutoMergeCells(true);
  t.Rich({"v1", "ok"}, {});
  t.Rich({"v1", "failed"}, {});
  t.Rich({"v2", "ok"}, {});
  t.Render();
  EXPECT_EQ(out.str(),
            "+---------------+--------+\n"
            "| BUILD VERSION | STATUS |\n"
            "+---------------+--------+\n"
            "| v1            | ok     |\n"
            "+               +--------+\n"
            "|               | failed |\n"
            "+---------------+--------+\n"
            "| v2            | ok     |\n"
            "+---------------+--------+\n");

  // With colours on, the bold codes wrap the text but don't count toward the column width.
  std::ostringstream coloured;
  table::Writer c(coloured);
  c.SetColorsEnabled(true);
  c.Rich({"Name", "x"}, {{table::Bold}, {}});
  c.Render();
  EXPECT_EQ(coloured.str(), "+------+---+\n| \x1b[1mName\x1b[0m | x |\n+------+---+\n");
  // DisplayWidth counts a wide character as two columns and skips escape sequences: the two wide
  // characters give 4, and the bold-wrapped "ab" gives 2.
  EXPECT_EQ(table::DisplayWidth("日本"), 4u);
  EXPECT_EQ(table::DisplayWidth("\x1b[1mab\x1b[0m"), 2u);
}

// With a header, the header cells are upper-cased and bold; without one, the first column is bold
// on every row, and its padding sits inside the escape codes.
TEST(RenderColoredTable, HeaderOrRowNamesInBold) {
  hints::SetColorsEnabled(true);
  const std::string b = "\x1b[1m", e = "\x1b[0m";
  std::ostringstream list;
  table::RenderColoredTable(list, {"Name", "Created At"}, {{"a", "today"}, {"bb", ""}});
  EXPECT_EQ(list.str(),
            "+------+------------+\n"
            "| " + b + "NAME" + e + " | " + b + "CREATED AT" + e + " |\n"
            "+------+------------+\n"
            "| a    | today      |\n"
            "+------+------------+\n"
            "| bb   |            |\n"
            "+------+------------+\n");

  std::ostringstream named;
  table::RenderColoredTable(named, {}, {{"Name", "x"}, {"Build Count", "12"}});
  EXPECT_EQ(named.str(),
            "+-------------+----+\n"
            "| " + b + "Name       " + e + " | x  |\n"
            "+-------------+----+\n"
            "| " + b + "Build Count" + e + " | 12 |\n"
            "+-------------+----+\n");

  // A label repeated over consecutive rows shows once, its cell still bold.
  std::ostringstream merged;
  table::RenderColoredTable(merged, {}, {{"BREAKING", "a"}, {"BREAKING", "b"}, {"Link", "c"}},
                            {.MergeEqualCells = true});
  EXPECT_EQ(merged.str(),
            "+----------+---+\n"
            "| " + b + "BREAKING" + e + " | a |\n"
            "+          +---+\n"
            "| " + b + "        " + e + " | b |\n"
            "+----------+---+\n"
            "| " + b + "Link    " + e + " | c |\n"
            "+----------+---+\n");

  // No header and no rows draw nothing at all, not even a border.
  std::ostringstream empty;
  table::RenderColoredTable(empty, {}, {});
  EXPECT_EQ(empty.str(), "");
  // Colours go off again so that later tests see plain output.
  hints::SetColorsEnabled(false);
}

TEST(TableWriter, ControlCharactersInCellsAreShownEscaped) {
  // A context value may carry escape sequences; the terminal sees them as text.
  const std::string hostile = "a\x1b]0;owned\x07\x1b[2J\tb\r\xc2\x9b" "6n\x01\xff";
  std::ostringstream out;
  table::Writer t(out);
  t.SetColorsEnabled(true);
  // The control bytes in the header show escaped, and upper-casing still applies to the rest of
  // the text.
  t.SetHeader({"key\x1b[8m", "value"});
  t.Rich({"Name", hostile}, {{table::Bold}, {}});
  t.Rich({"Lines", "one\ntwo"}, {{}, {}});
  t.Render();
  // The expected cell text: each control character is spelled out as an escape, so no raw control
  // byte reaches the output.
  const std::string shown = R"(a\e]0;owned\a\e[2J\tb\r\u009b6n\u0001\xff)";
  // Borders are sized from the escaped text, because the column is as wide as the shown value plus
  // one space on each side; the VALUE heading is centred in it.
  const std::string line = "+----------+" + std::string(shown.size() + 2, '-') + "+\n";
  // A newline splits the cell across two table lines, and "one" and "two" are each padded to the
  // column width.
  const std::string pad(shown.size() - 3, ' ');
  EXPECT_EQ(out.str(), line + "| KEY\\e[8M |                   VALUE                   |\n" + line +
                           "| \x1b[1mName    \x1b[0m | " + shown + " |\n" +
                           "| Lines    | one" + pad + " |\n" +
                           "|          | two" + pad + " |\n" + line);

  // JSON and YAML keep the value as it is (in their own escapes).
  hints::SetColorsEnabled(false);
  std::ostringstream json, yaml;
  ASSERT_FALSE(table::SimpleTable({{"k", hostile}}, json, output::Format::Parse("json")));
  EXPECT_EQ(json.str(), "{\n  \"k\": \"a\\u001b]0;owned\\u0007\\u001b[2J\\tb\\r\xc2\x9b" "6n\\u0001\\ufffd\"\n}\n");
  ASSERT_FALSE(table::SimpleTable({{"k", "\x1b[31mred"}}, yaml, output::Format::Parse("yaml")));
  EXPECT_EQ(yaml.str(), "k: \"\\e[31mred\"\n");
}

TEST(WordsSplit, Keys) {
  // WordsSplit splits on underscores and capitalises the first letter of each word.
  EXPECT_EQ(table::WordsSplit("build_version"), "Build Version");
  EXPECT_EQ(table::WordsSplit("graphql_api_endpoint"), "Graphql Api Endpoint");
  EXPECT_EQ(table::WordsSplit("name"), "Name");
}

TEST(SanitizeApiErr, Rules) {
  // An authentication-hook failure becomes a login message. "operation not allowed" becomes a
  // not-found message naming the project, but only when a name is given. Any other error comes
  // back unchanged.
  Err unauth = NewError("graphql: Authentication hook unauthorized this request; operation not allowed");
  EXPECT_EQ(messages::SanitizeApiErr(unauth, "p").Message(), "Invalid user session. Login with `qox auth login` to continue.");
  Err notAllowed = NewError("operation not allowed");
  EXPECT_EQ(messages::SanitizeApiErr(notAllowed, "pet-lion").Message(), "Project \"pet-lion\" not found on Trelvo QOX");
  EXPECT_EQ(messages::SanitizeApiErr(notAllowed, ""), notAllowed);
  Err other = NewError("timeout");
  EXPECT_EQ(messages::SanitizeApiErr(other, "p"), other);
}

TEST(Hints, PrintedOncePerKey) {
  hints::SetColorsEnabled(false);
  // PrintedHints remembers keys, so a second hint under key a is dropped even though its text
  // differs.
  hints::PrintedHints run;
  std::ostringstream w;
  hints::ConditionallyPrintHint(run, w, "a", "first");
  hints::ConditionallyPrintHint(run, w, "a", "again");
  hints::ConditionallyPrintHint(run, w, "b", "second");
  EXPECT_EQ(w.str(), "HINT first\nHINT second\n");
  hints::SetColorsEnabled(true);
  std::ostringstream c;
  hints::WriteHint(c, "x");
  EXPECT_EQ(c.str(), "\x1b[34mHINT \x1b[0mx\n");
  hints::SetColorsEnabled(false);
  // AddFlagsToHint appends each flag as --name value.
  EXPECT_EQ(hints::AddFlagsToHint("Run it", {{"context", "dev"}}), "Run it --context dev");
}

TEST(Messages, ConfigErrors) {
  // The not-found sentinel is still recognised through the wrap and gets the guidance message. Any
  // other cause is wrapped, so Is still finds it.
  Err wrapped = Errorf("looking up the context: %w", messages::ErrSupergraphConfigNotFound);
  EXPECT_EQ(messages::SuperGraphConfigErr(wrapped, "x").Message(),
            "Supergraph config file not found. Use \"--supergraph\" flag to specify the path to Supergraph config "
            "file. HINT: use \"qox context set supergraph <path-to-config-file>\" to set default value for the flag");
  Err cause = NewError("bad yaml");
  Err e = messages::SuperGraphConfigErr(cause, "");
  EXPECT_EQ(e.Message(), "Unable to read Supergraph config: bad yaml");
  EXPECT_TRUE(Is(e, cause));
  EXPECT_EQ(messages::SubgraphConfigErr(cause, "rel/sub.yaml").Message(),
            "Unable to read Subgraph config file \"rel/sub.yaml\": bad yaml");
  EXPECT_EQ(messages::ProjectNameMissingErr().Message(),
            "Project name not found. Use \"--project\" flag to specify a Project name. HINT: use \"qox context set "
            "project <project-name>\" to set default value for the flag");
}

TEST(Messages, RelativePaths) {
  struct Case {
    const char* base;
    const char* target;
    const char* want;
  };
  // RelPath cleans . and .. segments before comparing and returns . for equal paths. It fails for
  // a relative target against an absolute base.
  for (Case c : {Case{"/a/b", "/a/b/c.yaml", "c.yaml"}, Case{"/a/b", "/a/x/y", "../x/y"}, Case{"/a/b", "/a/b", "."},
                 Case{"/", "/etc", "etc"}, Case{"/a/b/", "/a/./b/../c", "../c"}}) {
    auto r = fsutil::RelPath(c.base, c.target);
    ASSERT_TRUE(r) << c.target;
    EXPECT_EQ(*r, c.want) << c.base << " " << c.target;
  }
  EXPECT_FALSE(fsutil::RelPath("/a", "b"));

  // GetRelFilePath works relative to the working directory, so the test changes into work and
  // changes back at the end. A relative input returns an error together with the input unchanged.
  testing::TempDir dir;
  std::filesystem::create_directories(dir.path() / "work");
  auto old = std::filesystem::current_path();
  std::filesystem::current_path(dir.path() / "work");
  auto [rel, err] = fsutil::GetRelFilePath((dir.path() / "other" / "f.yaml").string());
  EXPECT_FALSE(err);
  EXPECT_EQ(rel, "../other/f.yaml");
  EXPECT_EQ(messages::FileCreatedMsg((dir.path() / "work" / "a.yaml").string()), "Created file \"a.yaml\"");
  auto [same, relErr] = fsutil::GetRelFilePath("relative/path");
  EXPECT_TRUE(relErr);
  EXPECT_EQ(same, "relative/path");
  std::filesystem::current_path(old);
}

TEST(SortByPriority, PrefixRankThenBytes) {
  // Names with the first listed prefix come first, then those with the second, then the rest, each
  // group in byte order.
  std::vector<std::string> v = {"zeta", "pg-b", "other", "mongo", "pg-a", "alpha"};
  table::SortByPriority(v, {"pg", "mongo"});
  EXPECT_EQ(v, (std::vector<std::string>{"pg-a", "pg-b", "mongo", "alpha", "other", "zeta"}));
}

}  // namespace
}  // namespace qox::commands::output_test
