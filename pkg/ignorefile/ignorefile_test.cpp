/*
 * Checks how ReadAll strips comments, blanks and "!" and cleans paths, how a table of pattern sets
 * decides paths and their parents, and the error messages New and ReadAll give for bad patterns.
 */
#include "pkg/ignorefile/ignorefile.h"

#include <gtest/gtest.h>

namespace qox::ignorefile::ignorefile_test {
namespace {

TEST(ReadAll, CommentsBlanksCleaningAndExceptions) {
  // Trace: the byte order mark and "# comment" line go, the blank line is skipped, "./logs/"
  // becomes "logs", "/abs" becomes "abs", "! keep.txt " becomes "!keep.txt", the indented "#" line
  // survives with its "\r" trimmed, and "a/../b" becomes "b".
  auto got = ReadAll("\xEF\xBB\xBF# comment\n\n  ./logs/  \n/abs\n! keep.txt \n  # not a comment\r\na/../b\n**/*.tmp");
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(*got, (std::vector<std::string>{"logs", "abs", "!keep.txt", "# not a comment", "b", "**/*.tmp"}));

  // A lone "!" fails the whole read, even after a valid line.
  auto lone = ReadAll("a\n  !  \n");
  ASSERT_FALSE(lone);
  EXPECT_EQ(lone.error().Message(), "illegal exclusion pattern: \"!\"");
}

TEST(PatternMatcher, PathsAndTheirParents) {
  struct Case {
    std::string patterns;
    std::string path;
    bool excluded;
  };
  // Each case's patterns are newline-separated ignore-file text, run through ReadAll and then New.
  const Case cases[] = {
      {"", "a.txt", false},
      {".env*\ncompose.yaml", ".env", true},
      {".env*\ncompose.yaml", ".env.local", true},
      {".env*\ncompose.yaml", "sub/.env", false},  // patterns are anchored at the root
      {".env*\ncompose.yaml", "compose.yaml", true},
      {".env*\ncompose.yaml", "compose.yaml.bak", false},
      {"logs", "logs/2024/app.log", true},  // a parent directory matches
      {"logs/", "logs/x", true},
      {"logs", "mylogs/x", false},
      {"*.log", "a.log", true},
      {"*.log", "dir/a.log", false},  // "*" stops at "/"
      {"*/*.log", "dir/a.log", true},
      {"**/*.log", "a.log", true},
      {"**/*.log", "x/y/z.log", true},
      {"**", "anything/at/all", true},
      {"dir/**", "dir/a/b", true},
      {"dir/**", "dir2/a", false},
      {"a?c", "abc", true},
      {"a?c", "a/c", false},
      {"[a-c]x", "bx", true},
      {"[!a-c]x", "bx", false},
      {"[^a-c]x", "dx", true},
      {"\\*", "*", true},
      {"\\*", "x", false},
      {"a.b", "axb", false},  // no regular-expression meaning leaks through
      {"data\n!data/keep", "data/keep", false},
      {"data\n!data/keep", "data/keep/inner", false},
      {"data\n!data/keep", "data/other", true},
      {"*.md\n!README.md", "README.md", false},
      {"*.md\n!README.md\nREADME.md", "README.md", true},  // the last match decides
      {"!a.txt", "a.txt", false},
  };
  // ASSERT stops at the first case whose patterns fail to read or compile. EXPECT reports every
  // wrong answer.
  for (const Case& c : cases) {
    auto patterns = ReadAll(c.patterns);
    ASSERT_TRUE(patterns) << c.patterns;
    auto pm = PatternMatcher::New(*patterns);
    ASSERT_TRUE(pm) << c.patterns << ": " << pm.error().Message();
    auto got = (*pm)->MatchesOrParentMatches(c.path);
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, c.excluded) << "patterns " << c.patterns << ", path " << c.path;
  }
}

TEST(PatternMatcher, BadPatterns) {
  // The messages show the pattern quoted, with its backslash escaped as "x\\".
  for (const auto& [p, want] : std::vector<std::pair<std::string, std::string>>{
           {"[abc", R"(syntax error in pattern "[abc")"}, {"x\\", R"(syntax error in pattern "x\\")"}}) {
    // The raw pattern goes straight to New, without ReadAll.
    auto pm = PatternMatcher::New({p});
    ASSERT_FALSE(pm) << p;
    EXPECT_EQ(pm.error().Message(), want);
  }
  auto lone = PatternMatcher::New({"!"});
  ASSERT_FALSE(lone);
  EXPECT_EQ(lone.error().Message(), "illegal exclusion pattern: \"!\"");
}

}  // namespace
}  // namespace qox::ignorefile::ignorefile_test
