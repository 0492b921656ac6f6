#include "pkg/yaml/edit.h"

#include <gtest/gtest.h>

namespace qox::yaml::edit_test {
namespace {

Node Entry(const std::string& path) { return Node::Mapping({Node::Scalar("path"), Node::Scalar(path)}); }

// Each case: the text before and after the edit; every byte but the new entry's stays.
TEST(AppendToList, InsertsTheItemAndKeepsEveryOtherByte) {
  struct Case {
    const char* name;
    std::string before, after;
  } cases[] = {
      {"block list with comments",
       "# head\ninclude:\n  - a.yaml   # first\n  # - disabled.yaml\n\nservices:   # svc\n  web:\n"
       "    image: \"nginx\"   # quoted\n# end\n",
       "# head\ninclude:\n  - a.yaml   # first\n  - path: app/c.yaml\n  # - disabled.yaml\n\nservices:   # svc\n"
       "  web:\n    image: \"nginx\"   # quoted\n# end\n"},
      {"items at the key's column", "include:\n- a.yaml\nservices: {}\n",
       "include:\n- a.yaml\n- path: app/c.yaml\nservices: {}\n"},
      {"mapping items, wider indent", "include:\n    -   path: a.yaml\n        env_file: 'e.env'\nservices: {}\n",
       "include:\n    -   path: a.yaml\n        env_file: 'e.env'\n    -   path: app/c.yaml\nservices: {}\n"},
      {"last in a file without a final line break", "services: {}\ninclude:\n  - a.yaml # a",
       "services: {}\ninclude:\n  - a.yaml # a\n  - path: app/c.yaml"},
      {"flow list", "include: [a.yaml, 'b.yaml']  # two\nservices: {}\n",
       "include: [a.yaml, 'b.yaml', {path: app/c.yaml}]  # two\nservices: {}\n"},
      {"empty flow list", "services: {}\ninclude: []\n", "services: {}\ninclude: [{path: app/c.yaml}]\n"},
      {"multi-line flow list", "include: [\n    a.yaml,  # a\n    b.yaml,\n  ]\n",
       "include: [\n    a.yaml,  # a\n    b.yaml, {path: app/c.yaml},\n  ]\n"},
      {"no include", "services:\n  web:\n    image: x\n",
       "services:\n  web:\n    image: x\ninclude:\n  - path: app/c.yaml\n"},
      {"no include, no final line break", "services: {}", "services: {}\ninclude:\n  - path: app/c.yaml"},
      {"no include, comments after the last value", "services: {} # s\n\n# trailing\n#   more\n",
       "services: {} # s\ninclude:\n  - path: app/c.yaml\n\n# trailing\n#   more\n"},
      {"no include, block scalars", "x-a: |\n  keep  this\n\n  text\nx-b: >-\n  folded\n  lines\n\n",
       "x-a: |\n  keep  this\n\n  text\nx-b: >-\n  folded\n  lines\n\ninclude:\n  - path: app/c.yaml\n"},
      {"document markers", "--- # compose\nservices: {}\n...\n---\nother: 1\n",
       "--- # compose\nservices: {}\ninclude:\n  - path: app/c.yaml\n...\n---\nother: 1\n"},
      {"line ends CRLF", "services: {}\r\ninclude:\r\n  - a\r\nx: 1\r\n",
       "services: {}\r\ninclude:\r\n  - a\r\n  - path: app/c.yaml\r\nx: 1\r\n"},
      {"flow mapping", "{services: {}} # c\n", "{services: {}, include: [{path: app/c.yaml}]} # c\n"},
      {"include as an alias", "x-inc: &inc\n  - a.yaml\ninclude: *inc # shared\n",
       "x-inc: &inc\n  - a.yaml\ninclude: [a.yaml, {path: app/c.yaml}] # shared\n"},
      // The mapping's own include wins over a merged one: it is the list
      // a reader that honours merge keys sees.
      {"own include beside a merged one", "x-base: &base {include: [a.yaml]}\n<<: *base\ninclude: [b.yaml]\n",
       "x-base: &base {include: [a.yaml]}\n<<: *base\ninclude: [b.yaml, {path: app/c.yaml}]\n"},
      {"merge keys elsewhere", "x-web: &web {include: [a.yaml]}\nservices:\n  web:\n    <<: *web\n",
       "x-web: &web {include: [a.yaml]}\nservices:\n  web:\n    <<: *web\ninclude:\n  - path: app/c.yaml\n"},
      {"a quoted \"<<\" is a text key", "\"<<\": {include: [a.yaml]}\n",
       "\"<<\": {include: [a.yaml]}\ninclude:\n  - path: app/c.yaml\n"},
  };
  for (const Case& c : cases) {
    auto got = AppendToList(c.before, "include", Entry("app/c.yaml"));
    ASSERT_TRUE(got) << c.name << ": " << got.error().Message();
    EXPECT_EQ(*got, c.after) << c.name;
  }

  // Text that would not read back the same inside a flow list is quoted.
  auto quoted = AppendToList("include: []\n", "include", Entry("a b/c, d: [e].yaml"));
  ASSERT_TRUE(quoted) << quoted.error().Message();
  EXPECT_EQ(*quoted, "include: [{path: \"a b/c, d: [e].yaml\"}]\n");
}

TEST(AppendToList, Refusals) {
  struct Case {
    const char* name;
    std::string text;
    Err want;  // by identity; null: a syntax error
  } cases[] = {
      {"scalar include", "include: 5\n", ErrNotList},
      {"mapping include", "include:\n  path: x\n", ErrNotList},
      {"empty include", "include:\nservices: {}\n", ErrNotList},
      {"list document", "- a\n", ErrNotMapping},
      {"empty", "", ErrEOF()},
      {"broken", "services: [\n", nullptr},
      {"alias bomb",
       "a: &a [x, x, x, x, x, x, x, x, x, x]\nb: &b [*a, *a, *a, *a, *a, *a, *a, *a, *a, *a]\n"
       "c: &c [*b, *b, *b, *b, *b, *b, *b, *b, *b, *b]\nd: &d [*c, *c, *c, *c, *c, *c, *c, *c, *c, *c]\n"
       "e: &e [*d, *d, *d, *d, *d, *d, *d, *d, *d, *d]\nf: [*e, *e, *e, *e, *e, *e, *e, *e, *e, *e]\n",
       nullptr},
      // A new include of the mapping's own would hide the merged one.
      {"include through a merge key", "x-base: &base {include: [a.yaml]}\n<<: *base\nservices: {}\n", ErrMerged},
      {"include through a list of merge keys",
       "x-a: &a {services: {}}\nx-b: &b\n  include:\n    - b.yaml\n<<: [*a, *b]\n", ErrMerged},
      {"include through nested merge keys", "x-in: &in {include: [a.yaml]}\nx-out: &out {<<: *in}\n<<: *out\n",
       ErrMerged},
      {"include through a tagged merge key", "!!merge <<: {include: 5}\n", ErrMerged},
      // Within the reader's depth limit as written, beyond it once the
      // alias is expanded.
      {"too deep", "a: &a " + std::string(600, '[') + std::string(600, ']') + "\nb: " + std::string(600, '[') + "*a" +
                       std::string(600, ']') + "\n",
       ErrCannotEdit},
      // A tag on the line after its key, for an empty value: the new key
      // would come between them. The edit is refused, not made.
      {"would not read back", "x:\n  !!null\n", ErrCannotEdit},
  };
  for (const Case& c : cases) {
    auto got = AppendToList(c.text, "include", Entry("c.yaml"));
    if (got) {
      ADD_FAILURE() << c.name << ": " << *got;
      continue;
    }
    if (c.want) EXPECT_TRUE(Is(got.error(), c.want)) << c.name << ": " << got.error().Message();
    else EXPECT_TRUE(As<SyntaxError>(got.error())) << c.name << ": " << got.error().Message();
  }
}

// "Nested n deep": n collections one inside the other, the reader's measure
// (it takes 1000); the scalars inside the deepest do not count. Through an
// alias or a merge key the limit is the same, on the tree the aliases and
// merge keys make.
TEST(AppendToList, DepthLimitAsTheReaderCountsIt) {
  auto wrap = [](int levels, const std::string& inner) {
    return std::string(levels, '[') + inner + std::string(levels, ']');
  };
  // Each text is nested n deep once resolved, and at most 503 deep as written
  // when it holds an alias.
  auto plain = [&](int n) { return "x: " + wrap(n - 1, "y") + "\n"; };
  auto alias = [&](int n) { return "a: &a " + wrap(500, "y") + "\nx: " + wrap(n - 501, "*a") + "\n"; };
  auto merge = [&](int n) { return "a: &a {k: " + wrap(498, "y") + "}\nx: " + wrap(n - 500, "{<<: *a}") + "\n"; };
  const std::string aliasesTooDeep = "nested deeper than 1000 once aliases are expanded";
  struct Case {
    const char* name;
    std::string text;
    std::string want;  // a part of the error; empty: accepted
  } cases[] = {
      {"999 deep", plain(999), ""},
      {"1000 deep", plain(1000), ""},
      {"1001 deep", plain(1001), "exceeded max depth of 1000"},
      {"999 deep through an alias", alias(999), ""},
      {"1000 deep through an alias", alias(1000), ""},
      {"1001 deep through an alias", alias(1001), aliasesTooDeep},
      {"999 deep through a merge key", merge(999), ""},
      {"1000 deep through a merge key", merge(1000), ""},
      {"1001 deep through a merge key", merge(1001), aliasesTooDeep},
  };
  for (const Case& c : cases) {
    auto got = AppendToList(c.text, "include", Entry("c.yaml"));
    if (c.want.empty()) {
      EXPECT_TRUE(got) << c.name << ": " << got.error().Message();
      continue;
    }
    ASSERT_FALSE(got) << c.name;
    EXPECT_NE(got.error().Message().find(c.want), std::string::npos) << c.name << ": " << got.error().Message();
    if (c.want == aliasesTooDeep) EXPECT_TRUE(Is(got.error(), ErrCannotEdit)) << c.name;
    else EXPECT_EQ(got.error().Message().find("alias"), std::string::npos) << c.name << ": " << got.error().Message();
  }

  // A tree made without the reader, as deep as written: no alias to name.
  auto made = [](int n) {
    Node node = Node::Scalar("y");
    for (int i = 0; i < n; ++i) node = Node::Sequence({std::move(node)});
    return node;
  };
  EXPECT_TRUE(Merged(made(1000)));
  auto deep = Merged(made(1001));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().Message(), "nested deeper than 1000");
}

// Each case: a document and the tree a reader that honours merge keys sees, in flow form.
TEST(Merged, ResolvesMergeKeysAtEveryLevel) {
  struct Case {
    const char* name;
    std::string text, want;
  } cases[] = {
      {"own keys win, before or after the merge key", "b: &b {x: 1, w: 1, z: 1}\nm: {x: 2, <<: *b, z: 2}\n",
       "{b: {x: 1, w: 1, z: 1}, m: {x: 2, w: 1, z: 2}}"},
      {"earlier sources win", "m:\n  <<: [{x: 1}, {x: 2, w: 2}]\n  z: 3\n", "{m: {x: 1, w: 2, z: 3}}"},
      {"nested merges", "a: &a {x: 1}\nb: &b {<<: *a, w: 2}\nc: {<<: *b, s: {<<: *a}}\n",
       "{a: {x: 1}, b: {x: 1, w: 2}, c: {x: 1, w: 2, s: {x: 1}}}"},
      {"keys by their meaning", "m: {\"1\": a, <<: {1: b, '1': c}}\n", "{m: {\"1\": a, 1: b}}"},
      {"a quoted \"<<\" is text", "m: {\"<<\": {x: 1}}\n", "{m: {\"<<\": {x: 1}}}"},
      {"a merge key with another value stays", "m: {<<: 5, x: 1}\n", "{m: {<<: 5, x: 1}}"},
      {"a list with a scalar is no merge", "a: &a {x: 1}\nm: {<<: [*a, 5]}\n", "{a: {x: 1}, m: {<<: [{x: 1}, 5]}}"},
  };
  for (const Case& c : cases) {
    auto doc = ParseDocument(c.text);
    ASSERT_TRUE(doc) << c.name << ": " << doc.error().Message();
    auto merged = Merged(*doc);
    ASSERT_TRUE(merged) << c.name << ": " << merged.error().Message();
    auto flow = EmitFlow(*merged);
    ASSERT_TRUE(flow) << c.name << ": " << flow.error().Message();
    EXPECT_EQ(*flow, c.want) << c.name;
  }
}

TEST(ParseDocumentSpans, NodesAndTheirText) {
  const std::string text = "a: &x 'q'\nb:\n  - [1, 2]\n  - k: |\n      lit\n\nc: *x\nd:\n";
  std::vector<TextSpan> spans;
  auto doc = ParseDocumentSpans(text, spans);
  ASSERT_TRUE(doc) << doc.error().Message();
  auto at = [&](size_t i) {
    return spans[i].Begin == TextSpan::kNone ? std::string("none")
                                             : text.substr(spans[i].Begin, spans[i].End - spans[i].Begin);
  };
  const std::vector<std::string> want = {
      text.substr(0, text.size() - 2),  // the mapping, to its last key
      "a", "'q'", "b", "- [1, 2]\n  - k: |\n      lit\n\n", "[1, 2]", "1", "2", "k: |\n      lit\n\n", "k",
      "      lit\n\n", "c", "*x", "d", "none"};
  ASSERT_EQ(spans.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(at(i), want[i]) << i;
}

}  // namespace
}  // namespace qox::yaml::edit_test
