#include "pkg/yaml/edit.h"

#include <gtest/gtest.h>

namespace qox::yaml {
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
      // A tag on the line after its key, for an empty value: the new key
      // would come between them. The edit is refused, not made.
      {"would not read back", "x:\n  !!null\n", ErrCannotEdit},
  };
  for (const Case& c : cases) {
    auto got = AppendToList(c.text, "include", Entry("c.yaml"));
    ASSERT_FALSE(got) << c.name << ": " << *got;
    if (c.want) EXPECT_TRUE(Is(got.error(), c.want)) << c.name << ": " << got.error().Message();
    else EXPECT_TRUE(As<SyntaxError>(got.error())) << c.name << ": " << got.error().Message();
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
}  // namespace qox::yaml
