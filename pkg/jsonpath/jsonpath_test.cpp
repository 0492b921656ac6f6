/*
 * Table-driven tests of jsonpath::Parse. Well-formed paths of every kind are checked as compact
 * "Kind:Text" words. Malformed paths are checked by their exact error messages, and very large
 * inputs by whether the one-pass parser handles them.
 */
#include "pkg/jsonpath/jsonpath.h"

#include <gtest/gtest.h>

namespace qox::jsonpath::jsonpath_test {
namespace {

// The fragments as "Kind:Text" words, for compact expectations.
std::string Show(const std::vector<Fragment>& fs) {
  std::string out;
  for (const Fragment& f : fs) {
    if (!out.empty()) out += ' ';
    // substr(9) removes the nine-byte "jsonpath." prefix, so "jsonpath.Child" shows as "Child".
    out += std::string(KindName(f.kind)).substr(9) + ":" + f.Text;
  }
  return out;
}

TEST(Parse, FragmentsOfEachKind) {
  struct Case {
    const char* path;
    const char* want;
  } cases[] = {
      {"$", "Root:$"},
      {"$.subgraphs[0].objects[12].definition.name",
       "Root:$ Child:subgraphs Index:0 Child:objects Index:12 Child:definition Child:name"},
      {"$['subgraphs'][0][\"a b\"]", "Root:$ Child:subgraphs Index:0 Child:a b"},
      {R"($['it\'s']["q\"x"]['back\\slash'])", R"(Root:$ Child:it's Child:q"x Child:back\slash)"},
      {"$[ -1 ]", "Root:$ Index:-1"},
      {"$.a.*", "Root:$ Child:a Wildcard:*"},
      {"$.a[*]", "Root:$ Child:a Wildcard:*"},
      {"$.a[1:5]", "Root:$ Child:a Slice:1:5"},
      {"$.a[::2]", "Root:$ Child:a Slice:::2"},
      {"$.a[-3:]", "Root:$ Child:a Slice:-3:"},
      {"$.a[?(@.price < 10 && (@.x == ')'))]", "Root:$ Child:a Filter:?(@.price < 10 && (@.x == ')'))"},
      {"$.a[(@.length-1)]", "Root:$ Child:a Script:(@.length-1)"},
      {"$..name", "Root:$ RecursiveDescent:.. Child:name"},
      {"$..[0]", "Root:$ RecursiveDescent:.. Index:0"},
      {"$..*", "Root:$ RecursiveDescent:.. Wildcard:*"},
      {"$.a[0,2]", "Root:$ Child:a Union:0,2"},
      {"$['a','b']", "Root:$ Union:a,b"},
      {"$.subgraphs.0.x-y_z", "Root:$ Child:subgraphs Child:0 Child:x-y_z"},
  };
  for (const Case& c : cases) {
    auto got = Parse(c.path);
    // A failed parse stops the test at that case, because the message is read from the error and
    // *got would be invalid.
    ASSERT_TRUE(got) << c.path << ": " << got.error().Message();
    EXPECT_EQ(Show(*got), c.want) << c.path;
  }
  auto idx = Parse("$[7][-2]");
  ASSERT_TRUE(idx);
  // Index fragments carry their value, and fragments of other kinds, such as the root, carry none.
  EXPECT_EQ((*idx)[1].Index, 7);
  EXPECT_EQ((*idx)[2].Index, -2);
  EXPECT_FALSE((*idx)[0].Index);
}

TEST(Parse, MalformedPathsAreErrors) {
  struct Case {
    const char* path;
    const char* want;
  } cases[] = {
      {"", "JSONPath: empty path"},
      {"subgraphs", "JSONPath: unexpected \"s\" at offset 0"},
      {"$.", "JSONPath: unexpected end of path"},
      {"$.a.", "JSONPath: unexpected end of path"},
      {"$..", "JSONPath: unexpected end of path"},
      {"$x", "JSONPath: unexpected \"x\" at offset 1"},
      {"$[", "JSONPath: unexpected end of path"},
      {"$[0", "JSONPath: unexpected end of path"},
      {"$[0]]", "JSONPath: unexpected \"]\" at offset 4"},
      {"$[abc]", "JSONPath: unexpected \"a\" at offset 2"},
      {"$['abc]", "JSONPath: unterminated quoted name"},
      {"$[?(@.a]", "JSONPath: unterminated expression"},
      {"$[?@.a]", "JSONPath: unexpected \"@\" at offset 3"},
      {"$[1:2:3:4]", "JSONPath: unexpected \":\" at offset 7"},
      {"$[-]", "JSONPath: unexpected \"]\" at offset 3"},
      {"$[9223372036854775808]", "JSONPath: index \"9223372036854775808\" out of range"},
      {"$[-9223372036854775809]", "JSONPath: index \"-9223372036854775809\" out of range"},
      {"$.a[1:99999999999999999999]", "JSONPath: index \"99999999999999999999\" out of range"},
      {"$[[[[0]]]]", "JSONPath: unexpected \"[\" at offset 2"},
  };
  for (const Case& c : cases) {
    auto got = Parse(c.path);
    // When a malformed path parses, the message shows the fragments it produced.
    ASSERT_FALSE(got) << c.path << " parsed as " << Show(*got);
    EXPECT_EQ(got.error().Message(), c.want) << c.path;
  }
  // INT64_MAX, the largest value that fits, still parses; one more is the out-of-range case above.
  auto max = Parse("$[9223372036854775807]");
  ASSERT_TRUE(max);
  EXPECT_EQ((*max)[1].Index, INT64_MAX);
}

// Paths from outside can be huge: long runs of fragments and deep nesting
// are handled in one pass.
TEST(Parse, HugePathsNeverExhaustTheStack) {
  std::string many = "$";
  // 50000 "[1]" and 50000 ".a" steps, one fragment each, plus the root give 100001 fragments.
  for (int i = 0; i < 100000; ++i) many += (i % 2) ? ".a" : "[1]";
  auto got = Parse(many);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->size(), 100001u);

  // 200000 nested parentheses are only counted. The matched text forms a single Filter fragment.
  std::string parens = "$[?(" + std::string(200000, '(') + std::string(200000, ')') + ")]";
  got = Parse(parens);
  ASSERT_TRUE(got);
  EXPECT_EQ((*got)[1].kind, Kind::Filter);
  // One ')' short, so the final ')' closes only the innermost group and the expression stays
  // unterminated.
  EXPECT_FALSE(Parse("$[?(" + std::string(200000, '(') + ")]"));

  // The second '[' is not a valid bracket member, so parsing fails at offset 2 without going
  // deeper.
  EXPECT_FALSE(Parse("$" + std::string(200000, '[')));
}

}  // namespace
}  // namespace qox::jsonpath::jsonpath_test
