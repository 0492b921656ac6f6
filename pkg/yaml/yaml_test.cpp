#include "pkg/yaml/yaml.h"

#include <gtest/gtest.h>
#include <libfyaml.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <random>
#include <sstream>

#include "pkg/types/yaml.h"
#if defined(__SANITIZE_ADDRESS__)
// From the sanitizer runtime (g++ ships no header for it).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*onMalloc)(const volatile void*, size_t),
                                                        void (*onFree)(const volatile void*));
#endif

namespace qox::yaml::yaml_test {
namespace {

struct Doc {
  types::SrcInfo<std::string> Kind;
  types::SrcInfo<std::string> Version;
  types::Opt<types::Value> Definition;
  static constexpr auto Fields() {
    using R = Doc;
    return std::tuple{
        types::Field{"kind", &R::Kind},
        types::Field{"version", &R::Version},
        types::Field{"definition", &R::Definition},
    };
  }
};

TEST(Reader, PositionsCommentsAndText) {
  Doc d;
  ASSERT_FALSE(types::UnmarshalYAML("kind: Subgraph # keep\nversion: 2\n", d));
  EXPECT_EQ(d.Kind.Val, "Subgraph");
  EXPECT_EQ(d.Kind.Line, 1);
  EXPECT_EQ(d.Kind.Column, 7);
  EXPECT_EQ(d.Kind.LineComment, "# keep");
  EXPECT_EQ(d.Version.Val, "2");
  EXPECT_EQ(d.Version.Line, 2);
}

TEST(Reader, RewriteKeepsTopLevelComments) {
  Doc d;
  ASSERT_FALSE(types::UnmarshalYAML("# about kind\nkind: Subgraph # keep\nversion: v2\ndropped: 1\n", d));
  EXPECT_EQ(types::MarshalYAML(d).value(), "# about kind\nkind: Subgraph # keep\nversion: v2\n");
}

// A comment after "key:" with a block below belongs to the key's node; it is
// written back on the key's line.
TEST(Emitter, KeepsTheCommentAfterAKeyWithABlockBelow) {
  const std::string text =
      "headers: # sent along\n"
      "  Authorization: # the token\n"
      "    valueFromEnv: X # from env\n"
      "  list: # items\n"
      "    - a\n";
  Stream s = ParseStream(text);
  ASSERT_FALSE(s.Error);
  ASSERT_EQ(s.Documents.size(), 1u);
  auto out = Emit(s.Documents, {.Indent = 2});
  ASSERT_TRUE(out) << out.error().Message();
  EXPECT_EQ(*out, text);
}

TEST(Reader, Streams) {
  struct Case {
    const char* text;
    size_t docs;
  };
  const Case cases[] = {
      {"", 0}, {"# only\n", 0}, {"a: 1\n", 1}, {"a: 1\n---\nb: 2\n---\n- c\n", 3}, {"---\na: 1\n...\n", 1},
  };
  for (const auto& c : cases) {
    Stream s = ParseStream(c.text);
    EXPECT_FALSE(s.Error) << c.text;
    EXPECT_EQ(s.Documents.size(), c.docs) << c.text;
  }
  std::istringstream in("a: 1\n---\nb: 2\n---\nc: 3\n");
  Decoder dec = NewDecoder(in);
  std::vector<std::string> keys;
  types::Value v;
  Err err;
  while (!(err = types::DecodeYAML(dec, v))) keys.push_back(*v.AsMap()->front().first.AsString());
  EXPECT_TRUE(Is(err, ErrEOF()));
  EXPECT_EQ(keys, (std::vector<std::string>{"a", "b", "c"}));

  Doc d;
  EXPECT_TRUE(Is(types::UnmarshalYAML("", d), ErrEOF()));
  EXPECT_TRUE(Is(types::UnmarshalYAML("# only\n", d), ErrEOF()));
  ASSERT_FALSE(types::UnmarshalYAML("kind: first\n---\nkind: second\n---\n[", d));
  EXPECT_EQ(d.Kind.Val, "first");
}

// ParseEach hands out the documents ParseStream gives, with their spans,
// one at a time, and ends at a syntax error or at the sink's first error.
TEST(Reader, ParseEachHandsOutTheStreamsDocumentsOneAtATime) {
  const std::string text = "# c\na: &x 1\nb: *x\n---\n- !foo c\n--- |\n  d\n...\n---\ne: [\n";
  Stream whole = ParseStream(text);
  ASSERT_EQ(whole.Documents.size(), 3u);
  ASSERT_TRUE(whole.Error);
  std::vector<std::string> seen;
  size_t n = 0;
  Err err = ParseEach(text, [&](Node& doc, const DocumentSpan& span) {
    const Node& want = whole.Documents[n];
    EXPECT_EQ(Emit({doc}).value(), Emit({want}).value()) << n;
    EXPECT_EQ(span.Marker, whole.Spans[n].Marker) << n;
    EXPECT_EQ(span.ValueEnd, whole.Spans[n].ValueEnd) << n;
    EXPECT_EQ(span.ContentEnd, whole.Spans[n].ContentEnd) << n;
    ++n;
    return Err();
  });
  EXPECT_EQ(n, 3u);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), whole.Error.Message());

  n = 0;
  err = ParseEach(text, [&](Node&, const DocumentSpan&) { return ++n == 2 ? NewError("enough") : Err(); });
  EXPECT_EQ(n, 2u);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "enough");
}

// Text in an unkept range is read (syntax, nesting) but not kept: what
// starts there stays, empty, in a parent that starts outside.
TEST(Reader, UnkeptRangesAreReadButNotKept) {
  const std::string text = "a: 1\nb:\n  c: [1, 2]\n  d:\n    - e: 3\nf: {g: 4}\n";
  const size_t b = text.find("  c:"), f = text.find("f:");
  struct Case {
    std::string name;
    std::string text;
    size_t depth;  // UnkeptDepth
    std::string want;  // the tree emitted, or the error
  } cases[] = {
      {"the value of b", text, 100, "a: 1\nb: {}\nf:\n  g: 4\n"},
      {"too deep to leave", text, 1, "yaml: an unkept value nests too deep to be left undecoded"},
      {"a syntax error is still one", text.substr(0, f) + "  x: [\n", 100, "flow sequence without a closing bracket"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ParseLimits limits;
    limits.Unkept = {{b, f}};
    limits.UnkeptDepth = static_cast<int>(c.depth);
    auto doc = ParseDocument(c.text, limits);
    if (!doc) {
      EXPECT_NE(doc.error().Message().find(c.want), std::string::npos) << doc.error().Message();
      continue;
    }
    EXPECT_EQ(Emit({*doc}).value(), c.want);
  }
  ParseLimits deep;
  deep.Unkept = {{0, 10000}};
  deep.MaxDepth = 3;
  auto doc = ParseDocument("a:\n  b:\n    c:\n      d: 1\n", deep);
  ASSERT_FALSE(doc);
  EXPECT_NE(doc.error().Message().find("exceeded max depth of 3"), std::string::npos) << doc.error().Message();
}

// A node keeps what few nodes have (anchor, comments, a tag of its own) out
// of line; a copy has its own of them.
TEST(Node, RarelySetPartsAreCopiedWithTheNode) {
  static_assert(sizeof(Node) <= 80, "a node of a large tree must stay small");
  Node n = Node::Scalar("v", "!mine");
  n.SetAnchor("a");
  n.SetHeadComment("# head");
  n.SetLineComment("# line");
  n.SetFootComment("# foot");
  Node copy = n;
  copy.SetTag("!!int");
  copy.SetAnchor("b");
  copy.SetHeadComment("");
  EXPECT_EQ(n.Tag(), "!mine");
  EXPECT_EQ(n.Anchor(), "a");
  EXPECT_EQ(n.HeadComment(), "# head");
  EXPECT_EQ(copy.Tag(), "!!int");
  EXPECT_EQ(copy.Resolve(), ScalarType::Int);
  EXPECT_EQ(copy.Anchor(), "b");
  EXPECT_EQ(copy.HeadComment(), "");
  EXPECT_EQ(copy.LineComment(), "# line");
  EXPECT_EQ(copy.FootComment(), "# foot");
  n = copy;
  EXPECT_EQ(n.Tag(), "!!int");
  EXPECT_EQ(Node::Scalar("x").Tag(), "!!str");
  EXPECT_EQ(Node().Tag(), "");
  EXPECT_EQ(Node().Target(), nullptr);
}

TEST(Reader, ErrorsNameLinesAndPrintNothing) {
  struct Case {
    std::string text;
    std::string want;
  };
  std::string deep(10000, '[');
  std::string laughs = "a: &a [x, x, x, x, x, x, x, x, x]\n";
  for (char c = 'b'; c <= 'j'; ++c) {
    laughs += std::string(1, c) + ": &" + c + " [";
    for (int i = 0; i < 9; ++i) laughs += std::string(i ? ", *" : "*") + char(c - 1);
    laughs += "]\n";
  }
  const Case cases[] = {
      {"kind: a\nversion: b\nkind: c\n", "line 3: mapping key \"kind\" already defined at line 1"},
      {"kind: a\nversion: [b\n", "yaml: line 3, column 1: flow sequence without a closing bracket"},
      {"kind: a\nversion: *nope\n", "yaml: line 2, column 11: unknown anchor 'nope' referenced"},
      {"kind: a\nversion: \"open\n", "yaml: line 2, column 11: double-quoted scalar without closing quote"},
      {deep, "exceeded max depth of 1000"},
      {laughs, "document contains excessive aliasing"},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStderr();
    Doc d;
    Err err = types::UnmarshalYAML(c.text, d);
    std::string printed = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(err) << c.text.substr(0, 40);
    EXPECT_NE(err.Message().find(c.want), std::string::npos) << err.Message().substr(0, 300);
    EXPECT_EQ(printed, "");
  }
}

// Runs f in a child process and returns what it returned; a child that has
// not answered within the watchdog's bound is killed and the test fails
// (the reader must end on any input, never spin).
std::string InChild(const std::function<std::string()>& f) {
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::string out = f();
    if (write(fds[1], out.data(), out.size()) < 0) _exit(2);
    _exit(0);
  }
  close(fds[1]);
  std::string got;
  pollfd p{fds[0], POLLIN, 0};
  bool hung = false;
  while (true) {
    int r = poll(&p, 1, 10000);
    if (r == 0) {
      hung = true;
      break;
    }
    char buf[512];
    ssize_t n = r > 0 ? read(fds[0], buf, sizeof buf) : -1;
    if (n <= 0) break;
    got.append(buf, n);
  }
  if (hung) kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  close(fds[0]);
  return hung ? "hung" : got;
}

TEST(Reader, RefusesInvalidUTF8WithItsOffset) {
  struct Case {
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      // libfyaml spins on a directive followed by a byte that is not UTF-8.
      {"%\xf0\n", "yaml: line 1, column 2: invalid UTF-8 at byte offset 1"},
      {"%\xff", "yaml: line 1, column 2: invalid UTF-8 at byte offset 1"},
      {"%\x80", "yaml: line 1, column 2: invalid UTF-8 at byte offset 1"},
      {"% \xff", "yaml: line 1, column 3: invalid UTF-8 at byte offset 2"},
      {"%YAML\xf0", "yaml: line 1, column 6: invalid UTF-8 at byte offset 5"},
      {"a: 1\n%\xff", "yaml: line 2, column 2: invalid UTF-8 at byte offset 6"},
      // Truncated, overlong, surrogate; columns count characters.
      {"k: \xc3\xa9\xc3", "yaml: line 1, column 5: invalid UTF-8 at byte offset 5"},
      {"a: 1\r\nb: \xc0\xaf\n", "yaml: line 2, column 4: invalid UTF-8 at byte offset 9"},
      {"a: \xed\xa0\x80\n", "yaml: line 1, column 4: invalid UTF-8 at byte offset 3"},
      // In a later document too: the input is refused as a whole.
      {"a: 1\n---\nb: \xff\n", "yaml: line 3, column 4: invalid UTF-8 at byte offset 12"},
      // Control characters are no YAML text (a comment holding one grew on
      // every rewrite); tab and line breaks are.
      {"#\x08 x\nk: v\n", "yaml: line 1, column 2: control character U+0008 at byte offset 1"},
      {"k: a\x1b[31m\n", "yaml: line 1, column 5: control character U+001B at byte offset 4"},
      {"k: v\x7f", "yaml: line 1, column 5: control character U+007F at byte offset 4"},
      {std::string("k: \0", 4), "yaml: line 1, column 4: control character U+0000 at byte offset 3"},
  };
  for (const auto& c : cases) {
    std::string got = InChild([&] {
      Stream s = ParseStream(c.text);
      auto doc = ParseDocument(c.text);
      std::istringstream in(c.text);
      types::Value v;
      Decoder decoder = NewDecoder(in);
      Err dec = types::DecodeYAML(decoder, v);
      std::string out = s.Error ? s.Error.Message() : "no error";
      out += "|" + std::to_string(s.Documents.size());
      out += "|" + (doc ? std::string("parsed") : doc.error().Message());
      out += "|" + (dec ? dec.Message() : std::string("decoded"));
      return out;
    });
    EXPECT_EQ(got, c.want + "|0|" + c.want + "|" + c.want) << ::testing::PrintToString(c.text);
  }
  // Valid text outside ASCII still reads.
  auto n = ParseDocument("k: \"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"\n");
  ASSERT_TRUE(n);
  EXPECT_EQ(n->Content[1].Value, "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80");
}

TEST(Reader, TagsWithManyEscapesAreRefused) {
  auto escapes = [](int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += "%21";
    return s;
  };
  struct Case {
    std::string text;
    std::string want;  // empty: read
  };
  const Case cases[] = {
      {"a: !x" + escapes(256) + " v\n", ""},
      {"a: !x" + escapes(257) + " v\n", "yaml: line 1, column 4: tag has more than 256 escaped characters"},
      {"- a\n- [!<tag:" + escapes(300) + "> v]\n", "yaml: line 2, column 4: tag has more than 256 escaped characters"},
      {"%TAG !e! tag:e.org," + escapes(300) + "\n---\na: !e!x v\n",
       "yaml: line 1, column 1: tag has more than 256 escaped characters"},
      // libfyaml would take minutes over this one.
      {"a: !x" + escapes(100000) + " v\n", "yaml: line 1, column 4: tag has more than 256 escaped characters"},
      // Escapes outside tags are text.
      {"a: x!" + escapes(1000) + "\nb: '" + escapes(1000) + "'\n", ""},
  };
  for (const auto& c : cases) {
    std::string got = InChild([&] {
      auto doc = ParseDocument(c.text);
      return doc ? std::string() : doc.error().Message();
    });
    EXPECT_EQ(got, c.want) << c.text.substr(0, 40);
  }
}

// The text libfyaml itself gives the first scalar of a document; nullopt
// when it refuses the document.
std::optional<std::string> LibfyamlText(const std::string& doc) {
  fy_diag_cfg dc;
  fy_diag_cfg_default(&dc);
  dc.fp = nullptr;
  dc.output_fn = [](fy_diag*, void*, const char*, size_t) {};  // nothing on stderr
  fy_diag* diag = fy_diag_create(&dc);
  fy_parse_cfg cfg{};
  cfg.flags = FYPCF_QUIET;
  cfg.diag = diag;
  fy_parser* p = fy_parser_create(&cfg);
  fy_parser_set_string(p, doc.data(), doc.size());
  std::optional<std::string> text;
  while (fy_event* e = fy_parser_parse(p)) {
    if (e->type == FYET_SCALAR && !text) {
      size_t len = 0;
      const char* t = fy_token_get_text(e->scalar.value, &len);
      text = std::string(t ? t : "", len);
    }
    fy_parser_event_free(p, e);
  }
  if (fy_parser_get_stream_error(p)) text.reset();
  fy_parser_destroy(p);
  fy_diag_destroy(diag);
  return text;
}

// Quoted scalars are decoded from their source by the reader: the same text
// as libfyaml gives, over escapes, folded lines and their white space.
TEST(Reader, QuotedScalarsReadAsLibfyamlReadsThem) {
  const std::vector<std::string> common = {"a", "b c", " ", "\t", "\n  ", " \n  ", "\n\n  ", "\n  \n  ", "\n \t \n  ",
                                           "\r\n  ", "\r  ", "\n\t", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x98\x80", "#", ":", "-"};
  const std::vector<std::string> single = {"''", "'''' ", "\\", "\"", "\\n"};
  const std::vector<std::string> dbl = {"\\\"", "\\\\", "\\n", "\\0", "\\e", "\\/",
                                        "\\N", "\\_", "\\L", "\\P", "\\x41", "\\xe9", "\\u20AC", "\\U0001F600",
                                        "'", "\\q", "\\x4", "\\uD800"};
  std::mt19937 rng(7);
  int compared = 0;
  for (bool isDouble : {false, true}) {
    std::vector<std::string> pieces = common;
    for (const auto& p : isDouble ? dbl : single) pieces.push_back(p);
    for (int n = 0; n < 4000; ++n) {
      std::string body;
      for (int k = std::uniform_int_distribution<int>(0, 6)(rng); k > 0; --k)
        body += pieces[std::uniform_int_distribution<size_t>(0, pieces.size() - 1)(rng)];
      std::string quote = isDouble ? "\"" : "'";
      std::string doc = "- " + quote + body + quote + "\n";
      // Every kind of line break folds as LF does (libfyaml itself takes a
      // CRLF before a last line of only white space for two breaks).
      std::string lf = doc;
      for (size_t at; (at = lf.find("\r\n")) != lf.npos;) lf.erase(at, 1);
      std::replace(lf.begin(), lf.end(), '\r', '\n');
      // libfyaml misreads two escaped quotes in a row ("'x''''y'" as
      // "x'''"): such texts are checked below against what YAML says.
      if (!isDouble && body.find("''''") != body.npos) continue;
      auto want = LibfyamlText(lf);
      auto got = ParseDocument(doc);
      if (!want) {
        EXPECT_FALSE(got) << ::testing::PrintToString(doc);
        continue;
      }
      ASSERT_TRUE(got) << ::testing::PrintToString(doc) << got.error().Message();
      EXPECT_EQ(got->Content.at(0).Value, *want) << ::testing::PrintToString(doc);
      ++compared;
    }
  }
  EXPECT_GT(compared, 5000);

  struct Case {
    std::string doc, want;
  };
  const Case cases[] = {
      {"'x''''y'", "x''y"},
      {"'a'''' '", "a'' "},
      {"''''''", "''"},
      {"'a\r\n  '", "a "},
      {"'  a  \n\n  b \t\n  c  '", "  a\nb c  "},
      {"\"a  \\\n   b\"", "a  b"},
      {"\"a\\\n\n  b\\ \n c\"", "a\nb  c"},
      {"\"b c\\\n  \n \t \n   d\"", "b c\n\nd"},
      {"\"a\\t\n b\\\t\n\n c\"", "a\t b\t\nc"},
      {"\"\\x41\\u00e9\\U0001F600\\N\\_\\L\\P\\e\\0\"",
       "A\xc3\xa9\xf0\x9f\x98\x80\xc2\x85\xc2\xa0\xe2\x80\xa8\xe2\x80\xa9\x1b" + std::string(1, '\0')},
  };
  for (const auto& c : cases) {
    auto got = ParseDocument("k: " + c.doc + "\n");
    ASSERT_TRUE(got) << c.doc;
    EXPECT_EQ(got->Content.at(1).Value, c.want) << ::testing::PrintToString(c.doc);
  }
}

#if defined(__SANITIZE_ADDRESS__)
std::atomic<bool> countAllocations{false};
std::atomic<size_t> allocated{0};

// The memory a quoted scalar costs the reader follows its size, however many
// escapes it holds (libfyaml's own accessor takes tens of bytes an escape).
TEST(Reader, QuotedScalarEscapesCostNoMemoryEach) {
  static bool hooked = __sanitizer_install_malloc_and_free_hooks(
      [](const volatile void*, size_t size) {
        if (countAllocations) allocated += size;
      },
      [](const volatile void*) {});
  ASSERT_TRUE(hooked);
  std::string single = "- '", dbl = "- \"";
  for (int i = 0; i < 100000; ++i) {
    single += "x''";
    dbl += "x\\\"";
  }
  for (const std::string& doc : {single + "'\n", dbl + "\"\n"}) {
    allocated = 0;
    countAllocations = true;
    auto n = ParseDocument(doc);
    countAllocations = false;
    ASSERT_TRUE(n);
    EXPECT_EQ(n->Content.at(0).Value.size(), 200000u);
    EXPECT_LT(allocated.load(), 10 * doc.size()) << allocated.load();
  }
}
#endif

TEST(Reader, ScalarResolution) {
  struct Case {
    const char* text;
    ScalarType want;
  };
  const Case cases[] = {
      {"~", ScalarType::Null},       {"null", ScalarType::Null},     {"true", ScalarType::Bool},
      {"False", ScalarType::Bool},   {"yes", ScalarType::String},    {"12", ScalarType::Int},
      {"-0x1F", ScalarType::Int},    {"0o17", ScalarType::Int},      {"1.5", ScalarType::Float},
      {"1e6", ScalarType::Float},    {".inf", ScalarType::Float},    {"-.Inf", ScalarType::Float},
      {".nan", ScalarType::Float},   {"2024-01-01", ScalarType::Timestamp},
      {"2024-01-01T10:00:00Z", ScalarType::Timestamp},              {"'12'", ScalarType::String},
      {"\"true\"", ScalarType::String}, {"!!str 12", ScalarType::String},
      {"1.2.3", ScalarType::String}, {"-", ScalarType::String},
  };
  for (const auto& c : cases) {
    auto n = ParseDocument(c.text);
    ASSERT_TRUE(n) << c.text;
    EXPECT_EQ(n->Resolve(), c.want) << c.text;
  }
}

std::string EmitText(const std::string& s, int indent = 2) {
  return Emit({Node::Mapping({Node::Scalar("k"), Node::Scalar(s)})}, {.Indent = indent}).value();
}

TEST(Emitter, QuotesWhatWouldReadBackAsAnotherType) {
  for (const char* s : {"", "true", "123", "1.5", "2024-01-01", "yes", "Off", "~", "null", "a: b", "#x",
                        " lead", "y", "N", "0123", "0x1F", ".inf", "-", ":", "trail ", "1_000", "@at",
                        "'q'", "{x}", "- item", "a #b", "tab\tin", "<<"}) {
    std::string out = EmitText(s);
    EXPECT_TRUE(out.starts_with("k: \"")) << s << " -> " << out;
  }
  for (const char* s : {"plain", "with space", "a:b", "x-y", "über", "a#b", "Yess", "v1.2.3", "<", "<<<"}) {
    EXPECT_EQ(EmitText(s), std::string("k: ") + s + "\n") << s;
  }
  // A key "<<" would be a merge key to a reader that honours them; one
  // read plain from a document was meant as one and stays plain.
  auto merged = Emit({Node::Mapping({Node::Scalar("<<"), Node::Mapping({Node::Scalar("a"), Node::Scalar("b")})})});
  EXPECT_EQ(merged.value(), "\"<<\":\n  a: b\n");
  EXPECT_EQ(EmitFlow(Node::Mapping({Node::Scalar("<<"), Node::Scalar("b")})).value(), "{\"<<\": b}");
  auto doc = ParseDocument("x: &x\n  a: b\nm:\n  <<: *x\n  \"<<\": c\n");
  ASSERT_TRUE(doc) << doc.error().Message();
  EXPECT_EQ(Emit({*doc}).value(), "x: &x\n  a: b\nm:\n  <<: *x\n  \"<<\": c\n");
}

TEST(Emitter, LayoutAndNumbers) {
  EXPECT_EQ(EmitText("one\ntwo\n"), "k: |\n  one\n  two\n");
  EXPECT_EQ(EmitText("one\ntwo"), "k: |-\n  one\n  two\n");
  EXPECT_EQ(EmitText("one\ntwo", 4), "k: |-\n    one\n    two\n");
  EXPECT_EQ(FormatFloat(1e6), "1e+06");
  EXPECT_EQ(FormatFloat(2.0), "2");
  EXPECT_EQ(FormatFloat(1.5), "1.5");
  EXPECT_EQ(FormatFloat(123456), "123456");
  EXPECT_EQ(FormatFloat(0.0001), "0.0001");
  EXPECT_EQ(FormatFloat(0.00001), "1e-05");
  EXPECT_EQ(FormatFloat(-1.0 / 0.0), "-.inf");
  // Negative numbers stay plain, so they read back as numbers.
  EXPECT_EQ(Emit({Node::Sequence({Node::Scalar("-.inf", "!!float"), Node::Scalar("-2.5", "!!float"),
                                  Node::Scalar("-7", "!!int"), Node::Scalar("-7")})})
                .value(),
            "- -.inf\n- -2.5\n- -7\n- \"-7\"\n");

  types::Value v = types::Value::Map{
      {"item10", 1}, {"item2", 2.5}, {"Item1", types::Value::List{"a", types::Value::Map{{"x", true}, {"y", nullptr}}}},
      {"empty", types::Value::List{}}, {"none", types::Value::Map{}}};
  EXPECT_EQ(types::MarshalYAML(v).value(),
            "Item1:\n"
            "  - a\n"
            "  - x: true\n"
            "    \"y\": null\n"
            "empty: []\n"
            "item2: 2.5\n"
            "item10: 1\n"
            "none: {}\n");
  EXPECT_EQ(types::MarshalYAML(v, 4).value(),
            "Item1:\n"
            "    - a\n"
            "    - x: true\n"
            "      \"y\": null\n"
            "empty: []\n"
            "item2: 2.5\n"
            "item10: 1\n"
            "none: {}\n");
  // Padded items start their block at the indent, and read back the same.
  auto root = types::WriteYAML(types::Value(types::Value::List{v, types::Value::List{"a", "b"}})).value();
  std::string padded = Emit({root}, {.Indent = 4, .PadSequenceItems = true}).value();
  EXPECT_EQ(padded,
            "-   Item1:\n"
            "        - a\n"
            "        -   x: true\n"
            "            \"y\": null\n"
            "    empty: []\n"
            "    item2: 2.5\n"
            "    item10: 1\n"
            "    none: {}\n"
            "-   - a\n"
            "    - b\n");
  auto back = ParseDocument(padded);
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ(Emit({*back}, {.Indent = 4, .PadSequenceItems = true}).value(), padded);

  std::ostringstream out;
  Encoder enc = NewEncoder(out);
  ASSERT_FALSE(types::EncodeYAML(enc, types::Value(types::Value::Map{{"a", 1}})));
  ASSERT_FALSE(types::EncodeYAML(enc, types::Value("x")));
  ASSERT_FALSE(enc.Close());
  EXPECT_EQ(out.str(), "a: 1\n---\nx\n");
}

TEST(Emitter, RefusesTextThatIsNotUTF8) {
  // An escape such as "\xFF" would read back as U+00FF: another value.
  auto withBad = [](auto set) {
    Node v = Node::Scalar("ok");
    Node k = Node::Scalar("key");
    Node root = Node::Mapping({k, Node::Sequence({v})});
    set(root);
    return root;
  };
  const std::string bad = "a\xff" "b";
  const std::vector<Node> cases = {
      withBad([&](Node& r) { r.Content[1].Content[0].Value = bad; }),
      withBad([&](Node& r) { r.Content[0].Value = bad; }),
      withBad([&](Node& r) { r.Content[1].Content[0].SetLineComment("# " + bad); }),
      withBad([&](Node& r) { r.SetHeadComment("# " + bad); }),
      withBad([&](Node& r) { r.Content[1].SetAnchor(bad); }),
      withBad([&](Node& r) { r.Content[1].Content[0].SetTag("!" + bad); }),
  };
  for (const Node& root : cases) {
    auto text = Emit({root});
    ASSERT_FALSE(text) << *text;
    EXPECT_NE(text.error().Message().find("invalid UTF-8 at byte offset"), std::string::npos)
        << text.error().Message();
  }
  auto text = types::MarshalYAML(cases[0]);
  ASSERT_FALSE(text) << *text;
  EXPECT_EQ(text.error().Message(), "yaml: cannot encode \"a\\xffb\": invalid UTF-8 at byte offset 1");

  types::Value v = types::Value::Map{{types::Value("k"), types::Value(std::string(100, 'x') + "\xc3")}};
  std::ostringstream out;
  Encoder enc = NewEncoder(out);
  ASSERT_FALSE(types::EncodeYAML(enc, types::Value("first")));
  Err err = types::EncodeYAML(enc, v);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "yaml: cannot encode \"" + std::string(64, 'x') + "...\": invalid UTF-8 at byte offset 100");
  EXPECT_EQ(out.str(), "first\n");  // nothing of the refused document

  // Control characters and the C1 range are code points, escaped as such.
  std::string controls = "\x01\xc2\x80\xc2\x85\xe2\x80\xa8";
  auto ok = Emit({Node::Scalar(controls)});
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, "\"\\x01\\x80\\N\\L\"\n");
  EXPECT_EQ(ParseDocument(*ok)->Value, controls);
}

TEST(Emitter, LineCommentOfAMultiLineTextStaysOutOfItsText) {
  // A multi-line text is written as a literal block, unless it has a line
  // comment: after the block's last line the comment would become part of the
  // text, and after its header it would not read back. Both read back.
  Node text = Node::Scalar("first\nlast");
  text.SetLineComment("# note");
  Node explicitKey = Node::Sequence({Node::Scalar("k")});
  const Node roots[] = {
      text,
      Node::Mapping({Node::Scalar("key"), text}),
      Node::Sequence({text}),
      Node::Mapping({explicitKey, text}),
  };
  for (const Node& root : roots) {
    std::string out = Emit({root}).value();
    auto back = ParseDocument(out);
    ASSERT_TRUE(back) << out;
    const Node* n = &*back;
    while (n->Kind != NodeKind::Scalar) n = &n->Content.back();
    EXPECT_EQ(n->Value, "first\nlast") << out;
    EXPECT_EQ(n->LineComment(), "# note") << out;
  }
}

TEST(Emitter, TaggedOrAnchoredBlockScalarAsADocument) {
  // The reader refuses properties and a block header on one line at the top
  // of a document ("!t |-"): they go on lines of their own.
  Node tagged = Node::Scalar("first\nlast", "!t");
  Node anchored = Node::Scalar("first\nlast", "");
  anchored.SetAnchor("a");
  for (const Node& root : {tagged, anchored}) {
    for (const auto& docs : {std::vector<Node>{root}, std::vector<Node>{Node::Scalar("x"), root}}) {
      std::string out = Emit(docs).value();
      Stream back = ParseStream(out);
      ASSERT_FALSE(back.Error) << out << back.Error.Message();
      ASSERT_EQ(back.Documents.size(), docs.size()) << out;
      EXPECT_EQ(back.Documents.back().Value, "first\nlast") << out;
      EXPECT_EQ(back.Documents.back().Tag(), root.Tag()) << out;
      EXPECT_EQ(back.Documents.back().Anchor(), root.Anchor()) << out;
    }
  }
}

TEST(Emitter, KeepsAStandardTagTheTextAloneWouldLose) {
  struct Case {
    const char* doc;
    ScalarType want;
  };
  const Case cases[] = {
      {"!!int abc", ScalarType::Int},   {"!!int ''", ScalarType::Int},       {"!!bool yes", ScalarType::Bool},
      {"!!null x", ScalarType::Null},   {"!!float abc", ScalarType::Float},  {"!!timestamp 1", ScalarType::Timestamp},
      {"!!str 12", ScalarType::String}, {"!!int 12", ScalarType::Int},
  };
  for (const auto& c : cases) {
    auto n = ParseDocument(c.doc);
    ASSERT_TRUE(n) << c.doc;
    ASSERT_EQ(n->Resolve(), c.want) << c.doc;
    std::string out = Emit({Node::Mapping({Node::Scalar("k"), *n})}).value();
    auto back = ParseDocument(out);
    ASSERT_TRUE(back) << out;
    EXPECT_EQ(back->Content[1].Resolve(), c.want) << out;
    EXPECT_EQ(back->Content[1].Value, n->Value) << out;
  }
  // Numbers the program writes stay bare: a whole float reads back as a number.
  EXPECT_EQ(Emit({Node::Sequence({Node::Scalar("2", "!!float"), Node::Scalar("7", "!!int")})}).value(), "- 2\n- 7\n");
}

TEST(Emitter, TagsWithFlowIndicatorsReadBack) {
  // The reader takes "," "[" "]" "{" "}" into a tag written in block
  // context, but a tag before a quoted text or in a flow collection ends at
  // them: such a tag is written in the verbatim form. So is one holding "#"
  // (refused in both forms unless escaped) or a "!" after its handle.
  for (std::string tag : {"!!ma,,", "!a,b", "!x[y]", "!{z}", "!!a,b[c]{d}", "!a,%25", "!p%q", "!p%25", "!a#b",
                          "!!N-o#kind:", "!a!b", "!!a!b"}) {
    for (Node n : {Node::Scalar(""), Node::Scalar("v"), Node::Mapping({}), Node::Sequence({})}) {
      n.SetTag(tag);
      // The node as the document, as a map's value and as a list's entry.
      const Node roots[] = {n, Node::Mapping({Node::Scalar("k"), n}), Node::Sequence({n})};
      for (int at = 0; at < 3; ++at) {
        std::string out = Emit({roots[at]}).value();
        auto back = ParseDocument(out);
        ASSERT_TRUE(back) << out << back.error().Message();
        const Node& got = at == 0 ? *back : back->Content.at(at == 1 ? 1 : 0);
        EXPECT_EQ(got.Tag(), tag) << out;
        EXPECT_EQ(got.Kind, n.Kind) << out;
        EXPECT_EQ(got.Value, n.Value) << out;
      }
    }
  }
}

TEST(Emitter, NaturalOrder) {
  std::vector<std::string> keys = {"item10", "item2", "Item1", "a", "a1", "b", "x10y", "x9y", "1", "01"};
  std::stable_sort(keys.begin(), keys.end(), [](auto& a, auto& b) { return NaturalLess(a, b); });
  EXPECT_EQ(keys, (std::vector<std::string>{"1", "01", "Item1", "a", "a1", "b", "item2", "item10", "x9y", "x10y"}));
}

TEST(Emitter, EmitThenReadGivesTheSameTree) {
  const std::string awkward[] = {
      "unicode ✓ 日本", "tab\there", "quote \" and 'single'", "back\\slash", "trailing blank ", "0123", "0x1F",
      ".inf", "-", ":", "", "\n", "\n\nlead", "  indented\nsecond", "end\n\n\n", "ctl\x01\x7f", "line\r\nbreak",
      "…", "---", "...", "a: b\nc: d", "x\n  y\n", "#", "&a", "*a", "!t", "%p", "`b`", "[x]", "{y}", ",", "?",
      "|", ">", "@", "\xEF\xBB\xBF" "bom", "\u2028sep", std::string("nul\0mid", 7)};
  std::vector<Node> items;
  for (const auto& s : awkward) items.push_back(Node::Scalar(s));
  Node seq = Node::Sequence(items);
  Node map = Node::Mapping();
  for (const auto& s : awkward) {
    if (s.empty()) continue;
    map.Content.push_back(Node::Scalar(s));
    map.Content.push_back(Node::Scalar(s));
  }
  for (int indent : {2, 4}) {
    for (const Node& root : {seq, map}) {
      std::string text = Emit({root}, {.Indent = indent}).value();
      auto back = ParseDocument(text);
      ASSERT_TRUE(back) << text << "\n" << back.error().Message();
      ASSERT_EQ(back->Content.size(), root.Content.size()) << text;
      for (size_t i = 0; i < root.Content.size(); ++i) {
        EXPECT_EQ(back->Content[i].Value, root.Content[i].Value) << text;
        EXPECT_EQ(back->Content[i].Resolve(), ScalarType::String) << root.Content[i].Value;
      }
    }
  }
  // Nested collections, anchors and comments survive as well.
  const char* doc =
      "# head\n"
      "a: &x\n"
      "  - 1\n"
      "  - - nested\n"
      "    - {}\n"
      "  - k: v # line\n"
      "    l: []\n"
      "b: *x\n"
      "c: !custom tagged\n";
  auto n = ParseDocument(doc);
  ASSERT_TRUE(n);
  std::string text = Emit({*n}).value();
  EXPECT_EQ(text,
            "# head\n"
            "a: &x\n"
            "  - 1\n"
            "  - - nested\n"
            "    - {}\n"
            "  - k: v # line\n"
            "    l: []\n"
            "b: *x\n"
            "c: !custom tagged\n");
}

// Comment lines that themselves start with "#" keep their text through any
// number of rewrites.
TEST(Emitter, CommentsStayTheSameOverRewrites) {
  for (std::string text : {"&kind: #S\n#\n#W%\nr", "a: 1 ## two\n", "# #W%\na: 1\n", "a: 1\n# #x\n##y\n",
                           "#\n#\n# b\nk: 1\n", "# a\n#\n#b\n# c\nk: 1\n", "x:\n  # a\n  #\n  # #b\n  k: 1\n"}) {
    Stream s = ParseStream(text);
    if (s.Error || s.Documents.empty()) continue;
    auto once = Emit(s.Documents, {.Indent = 2});
    ASSERT_TRUE(once) << once.error().Message();
    Stream back = ParseStream(*once);
    ASSERT_FALSE(back.Error) << *once;
    auto twice = Emit(back.Documents, {.Indent = 2});
    ASSERT_TRUE(twice);
    EXPECT_EQ(*twice, *once) << "from " << text;
  }
  const std::string plain = "# a\n#\n#b\n# c\nk: 1\n";
  auto out = Emit(ParseStream(plain).Documents, {.Indent = 2});
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, plain);
}

}  // namespace
}  // namespace qox::yaml::yaml_test
