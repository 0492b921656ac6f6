/*
 * Exercises the rewrite path for vqd files: ReadVQDForRewrite splits a multi-document file into
 * documents with their separators, FindLink picks out a DataConnectorLink by name, and EncodeYaml
 * or RenderVQDRewrite write the file back. Untouched documents come back as their original text,
 * while a changed document is emitted again from its node tree. Further tests check that a failed
 * or refused write leaves the old file in place and that read errors name the file and the
 * position. Others check that types::YAMLPieces, which writes a large value piece by piece, gives
 * exactly the text its whole tree would.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "pkg/types/metadata/build_path.h"
#include "pkg/types/metadata/vqd_file.h"
#include "pkg/types/yaml_pieces.h"
#include "pkg/yaml/yaml.h"
#include "tests/support/harness.h"

namespace qox::metadata::vqd_rewrite_test {
namespace {

namespace fs = std::filesystem;
using qox::testing::WriteAll;

// Binary mode keeps the bytes as stored, so comparisons see exactly what the writer produced.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The leading comment line checks that text before the first key of an untouched document
// survives.
constexpr std::string_view kAuth =
    "# The project's auth\n"
    "kind: AuthConfig\n"
    "version: v2\n"
    "definition:\n"
    "  allowRoleEmulationBy: admin\n"
    "  mode:\n"
    "    noAuth:\n"
    "      role: admin\n"
    "      sessionVariables: {}\n";
// The trailing blank line must survive too, since it sits between this document's last value and
// the next "---".
constexpr std::string_view kCompat = "kind: CompatibilityConfig\ndate: 2024-06-30\n\n";
// The target document has a line comment on its kind, a key the rewrite form does not declare, and
// schema values in flow style. The rewrite emits those schema values in block style, as the
// expected text in OnlyTheTargetChanges shows.
constexpr std::string_view kLink =
    "kind: DataConnectorLink # the link\n"
    "version: v1\n"
    "definition:\n"
    "  name: db\n"
    "  url:\n"
    "    singleUrl:\n"
    "      value: http://old\n"
    "  colour: red # not a key of the rewrite form\n"
    "  schema:\n"
    "    version: v0.1\n"
    "    schema: {scalar_types: {}, object_types: {}, collections: [], functions: [], procedures: []}\n"
    "    capabilities: {version: 0.1.0, capabilities: {query: {}, mutation: {}}}\n";
// The irregular spacing inside the flow sequence and the quoted scalar can only come back
// unchanged if untouched documents are copied as text.
constexpr std::string_view kOther =
    "kind: Thing\n"
    "whatever: [1,   2]\n"
    "definition:\n"
    "  name: keep\n"
    "  odd:   'spacing'\n";

// Four documents (auth, compatibility, link, other), the last separator carrying its own comment.
std::string FileText() {
  return std::string(kAuth) + "---\n" + std::string(kCompat) + "---\n" + std::string(kLink) + "---   # more\n" +
         std::string(kOther);
}

// FindLink is called on a non-const rewrite, hence the const_cast. The link "db" must exist in
// file, because doc is dereferenced unchecked. The returned record, with its single URL replaced,
// is what GetUpdatedSubgraphObjects merges into the file read from disk.
DataConnectorLinkV1 UpdatedLink(const VQDRewrite& file, std::string url) {
  // What the connector build hands over: the link as a typed record, changed.
  const KavrelDocument* doc = const_cast<VQDRewrite&>(file).FindLink("db");
  auto link = types::Cast<DataConnectorLinkV1>(doc->Object.Definition.Val);
  EXPECT_TRUE(link);
  link->URL.Val.SingleURL->Val->Value = types::SrcInfoPtr(std::move(url));
  return *link;
}

TEST(VQDRewrite, OnlyTheTargetChanges) {
  qox::testing::TempDir dir;
  std::string path = (dir.path() / "db.vqd").string();
  WriteAll(path, FileText());
  // A non-default mode, so the later stat can show that the rewrite keeps the file's permission
  // bits.
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);

  auto read = ReadVQDForRewrite(path);
  ASSERT_TRUE(read) << read.error().Message();
  // The four documents of FileText.
  ASSERT_EQ(read->Documents.size(), 4u);
  // GetUpdatedSubgraphObjects rereads path and returns a rewrite in which the link named like the
  // given record is replaced by it.
  auto file = GetUpdatedSubgraphObjects(path, UpdatedLink(*read, "http://new"));
  ASSERT_TRUE(file) << file.error().Message();
  // EncodeYaml returns an Err that is empty on success; 2 is the indent for documents emitted from
  // their tree.
  ASSERT_FALSE(EncodeYaml(*file, 2));

  // The target is written from its node tree (block style), with only the
  // URL's value replaced.
  std::string want = std::string(kAuth) + "---\n" + std::string(kCompat) + "---\n" +
                     "kind: DataConnectorLink # the link\n"
                     "version: v1\n"
                     "definition:\n"
                     "  name: db\n"
                     "  url:\n"
                     "    singleUrl:\n"
                     "      value: http://new\n"
                     "  colour: red # not a key of the rewrite form\n"
                     "  schema:\n"
                     "    version: v0.1\n"
                     "    schema:\n"
                     "      scalar_types: {}\n"
                     "      object_types: {}\n"
                     "      collections: []\n"
                     "      functions: []\n"
                     "      procedures: []\n"
                     "    capabilities:\n"
                     "      version: \"0.1.0\"\n"
                     "      capabilities:\n"
                     "        query: {}\n"
                     "        mutation: {}\n"
                     "---   # more\n" + std::string(kOther);
  std::string got = ReadText(path);
  EXPECT_EQ(got, want);
  // The untouched documents and the separators come back byte for byte.
  EXPECT_EQ(got.substr(0, kAuth.size() + 4 + kCompat.size() + 4), want.substr(0, kAuth.size() + 4 + kCompat.size() + 4));
  EXPECT_TRUE(got.ends_with("---   # more\n" + std::string(kOther))) << got;
  // The target keeps its kind comment and undeclared keys; only the URL changed.
  EXPECT_NE(got.find("kind: DataConnectorLink # the link\n"), std::string::npos) << got;
  EXPECT_NE(got.find("  colour: red # not a key of the rewrite form\n"), std::string::npos) << got;
  EXPECT_NE(got.find("value: http://new\n"), std::string::npos) << got;
  EXPECT_EQ(got.find("http://old"), std::string::npos) << got;

  // Reading the written text back must give the same typed link that was handed over, so the
  // rewrite round-trips.
  auto again = ReadVQDForRewrite(path);
  ASSERT_TRUE(again);
  auto link = types::Cast<DataConnectorLinkV1>(again->FindLink("db")->Object.Definition.Val);
  EXPECT_TRUE(types::Equal(*link, UpdatedLink(*read, "http://new")));

  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // Only the permission bits are compared, masked with 0777.
  EXPECT_EQ(st.st_mode & 0777, 0640u);

  // Nothing changed: the file is written back exactly as it was.
  auto same = ReadVQDForRewrite(path);
  // With nothing changed, even a different indent (4 instead of 2) reproduces the file, since no
  // document is emitted from its tree.
  ASSERT_FALSE(EncodeYaml(*same, 4));
  EXPECT_EQ(ReadText(path), got);
}

// Assigns a new schema directly to the link found in the rewrite, instead of going through
// GetUpdatedSubgraphObjects.
TEST(VQDRewrite, ReplacingOnlyTheSchema) {
  qox::testing::TempDir dir;
  std::string path = (dir.path() / "db.vqd").string();
  WriteAll(path, std::string(kLink));
  auto file = ReadVQDForRewrite(path);
  ASSERT_TRUE(file);
  SchemaAndCapabilitiesV01 snap;
  // ReadJSON returns an empty Err on success.
  ASSERT_FALSE(types::ReadJSON(
      R"({"version":"v0.1","schema":{"scalar_types":{"Int":{"aggregate_functions":{},"comparison_operators":{}}},"object_types":{},"collections":[],"functions":[],"procedures":[]},"capabilities":{"version":"0.2.0","capabilities":{"query":{},"mutation":{}}}})",
      snap));
  file->FindLink("db")->Object.Definition.Val.Schema = types::SrcInfoPtr(std::move(snap));
  ASSERT_FALSE(EncodeYaml(*file, 4));
  std::string got = ReadText(path);
  // With indent 4 the whole changed document is reindented: definition's keys at 4 spaces, the
  // schema's at 8 and the capabilities' version at 12. The kind's line comment is still kept.
  EXPECT_TRUE(got.starts_with("kind: DataConnectorLink # the link\nversion: v1\ndefinition:\n    name: db\n")) << got;
  EXPECT_NE(got.find("    colour: red # not a key of the rewrite form\n"), std::string::npos) << got;
  EXPECT_NE(got.find("            version: \"0.2.0\"\n"), std::string::npos) << got;
}

TEST(VQDRewrite, AFailedWriteLeavesTheOldFile) {
  qox::testing::TempDir dir;
  std::string path = (dir.path() / "db.vqd").string();
  std::string before = FileText();
  WriteAll(path, before);
  auto read = ReadVQDForRewrite(path);
  ASSERT_TRUE(read);
  auto file = GetUpdatedSubgraphObjects(path, UpdatedLink(*read, "http://new"));
  ASSERT_TRUE(file);

  // The file system refuses the new text part way through.
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // Going past RLIMIT_FSIZE raises SIGXFSZ, which by default ends the process. With the signal
  // ignored, the write fails with an error instead.
  auto oldHandler = signal(SIGXFSZ, SIG_IGN);
  // A 64-byte soft limit, smaller than the new text, with the hard limit unchanged so that the old
  // limit can be set again.
  rlimit small{64, old.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  Err err = EncodeYaml(*file, 2);
  // The limit and the handler are restored before any assertion, so a failing assertion cannot
  // leave them in place for later tests.
  setrlimit(RLIMIT_FSIZE, &old);
  signal(SIGXFSZ, oldHandler);

  ASSERT_TRUE(err);
  // The message must start with the "Error opening file" prefix followed by the quoted path.
  EXPECT_EQ(err.Message().rfind("Error opening file \"" + path + "\": ", 0), 0u) << err.Message();
  EXPECT_EQ(ReadText(path), before);
  // The directory holds only db.vqd, so the failed write left no other file behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(VQDRewrite, ReadFailures) {
  qox::testing::TempDir dir;
  std::string path = (dir.path() / "db.vqd").string();
  auto missing = ReadVQDForRewrite(path);
  ASSERT_FALSE(missing);
  // The message nests the open error for the missing file inside the read error.
  EXPECT_EQ(missing.error().Message(), "Unable to read DataConnectorLink file \"" + path + "\": open " + path +
                                           ": no such file or directory");
  // The second document gives kind a sequence value, which decodes to an error even though the
  // text is valid YAML.
  WriteAll(path, "kind: A\n---\nkind: [x]\n");
  auto bad = ReadVQDForRewrite(path);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message().rfind("Unable to decode file \"" + path + "\": ", 0), 0u) << bad.error().Message();
  // Text that is not YAML, in any document: the file and the place, never a
  // partial read.
  struct Case {
    std::string text;
    std::string want;
  };
  const Case cases[] = {
      {"kind: A\n---\nkind: [x\n", "yaml: line 4, column 1: flow sequence without a closing bracket"},
      {"kind: [x\n---\nkind: A\n", "flow sequence"},
      {"kind: A\nkind: B\n", "mapping key \"kind\" already defined at line 1"},
      {"kind: \"\xff\"\n", "invalid UTF-8 at byte offset 7"},
  };
  for (const auto& c : cases) {
    WriteAll(path, c.text);
    auto broken = ReadVQDForRewrite(path);
    ASSERT_FALSE(broken) << c.text;
    const std::string msg = broken.error().Message();
    EXPECT_EQ(msg.rfind("Unable to decode file \"" + path + "\": ", 0), 0u) << msg;
    EXPECT_NE(msg.find(c.want), std::string::npos) << msg;
  }
  // A rewrite whose Path names no existing file cannot be encoded.
  EXPECT_TRUE(EncodeYaml(VQDRewrite{.Path = path + ".gone"}, 2));
}

TEST(VQDRewrite, DocumentRegionsOfOddStreams) {
  qox::testing::TempDir dir;
  std::string path = (dir.path() / "x.vqd").string();
  // A leading comment and "---", an end marker, a document after it.
  std::string text =
      "# top\n--- # first\nkind: DataConnectorLink\ndefinition: {name: a}\n...\n"
      "kind: B # b\n---\nkind: C\n";
  // The stream has a comment and "---" with a comment before the first document, a "..." end
  // marker, and then a document that has no "---" of its own.
  WriteAll(path, text);
  auto file = ReadVQDForRewrite(path);
  ASSERT_TRUE(file) << file.error().Message();
  ASSERT_EQ(file->Documents.size(), 3u);
  // A document's Separator holds everything before its first key, including leading comments.
  EXPECT_EQ(file->Documents[0].Separator, "# top\n--- # first\n");
  // The "..." end marker becomes the separator of the document after it.
  EXPECT_EQ(file->Documents[1].Separator, "...\n");
  EXPECT_EQ(file->Documents[1].Text, "kind: B # b\n");
  EXPECT_EQ(file->Documents[2].Separator, "---\n");
  // This sets a version on a link that had none, which forces that document to be emitted from its
  // tree.
  file->FindLink("a")->Object.Version.Val = "v1";
  // RenderVQDRewrite returns the text without writing the file.
  auto out = RenderVQDRewrite(*file, 2);
  ASSERT_TRUE(out);
  // The flow mapping under definition comes out in block style, and the new version key follows
  // definition. The other documents and all separators stay as they were.
  EXPECT_EQ(*out,
            "# top\n--- # first\nkind: DataConnectorLink\ndefinition:\n  name: a\nversion: v1\n"
            "...\nkind: B # b\n---\nkind: C\n");
}

// The comments after a changed document's last value (up to "---" or the
// end of the file) stay where they were, once.
TEST(VQDRewrite, CommentsAfterAChangedDocumentStay) {
  // A link prefix whose version line the expected text rewrites; each case appends the
  // definition's name and comments after it.
  const std::string link = "kind: DataConnectorLink\nversion: v1\ndefinition:\n";
  struct Case {
    const char* name;
    std::string text;
  };
  const Case cases[] = {
      {"before the next document", link + "  name: a # the name\n# after a\n\n  # indented too\n---\nkind: B\n# end\n"},
      {"at the end of the file", "kind: X\n---\n" + link + "  name: a\n# last words\n"},
      {"two changed documents in a row",
       link + "  name: a\n# after a\n--- # b next\n" + link + "  name: b\n# after b\n"},
      {"after a literal block", link + "  name: a\n  notes: |\n    text\n# after the block\n"},
  };
  qox::testing::TempDir dir;
  const std::string path = (dir.path() / "x.vqd").string();
  for (const Case& c : cases) {
    WriteAll(path, c.text);
    auto file = ReadVQDForRewrite(path);
    ASSERT_TRUE(file) << c.name << ": " << file.error().Message();
    // Only the links present in a case are changed; FindLink gives null for a missing name.
    for (const char* name : {"a", "b"})
      if (KavrelDocument* d = file->FindLink(name)) d->Object.Version.Val = "v2";
    ASSERT_FALSE(EncodeYaml(*file, 2)) << c.name;
    std::string want = c.text;
    // Replaces every "version: v1" (11 bytes) in the input, so the expected text differs from the
    // input only in the versions.
    for (size_t at; (at = want.find("version: v1")) != std::string::npos;) want.replace(at, 11, "version: v2");
    EXPECT_EQ(ReadText(path), want) << c.name;
  }
}

// A change that the reader would refuse to read back (nesting deeper than
// it takes, a file larger than a document may be) is not written.
// A large new value is written piece by piece; the text must be the one its
// whole tree gives, wherever the value stands and whatever it holds.
TEST(VQDRewrite, APieceByPieceValueWritesAsItsWholeTree) {
  // The snapshot holds values that need care when written as YAML. These include a multi-line
  // description, a description reading "0.5", text with ": #" and a non-ASCII letter, an empty
  // description, a key with a space and a key spelled yes, and names that order differently by
  // bytes and by number (t10, t2, T1).
  SchemaAndCapabilitiesV01 snap;
  ASSERT_FALSE(types::ReadJSON(R"({"version":"v0.1","schema":{
      "scalar_types":{"Int":{"aggregate_functions":{"max":{"result_type":{"type":"named","name":"Int"}}},
                             "comparison_operators":{"_eq":{"type":"equal"}}},
                      "Text":{"representation":{"type":"string"},"aggregate_functions":{},"comparison_operators":{}}},
      "object_types":{
        "t10":{"description":"two lines\nof text\n","fields":{"id":{"type":{"type":"named","name":"Int"}}}},
        "t2":{"description":"0.5","fields":{"name":{"description":"h\u00e9llo: #1","type":{"type":"nullable",
              "underlying_type":{"type":"named","name":"Text"}}}}},
        "T1":{"fields":{}},
        "yes":{"description":"","fields":{"a b":{"type":{"type":"named","name":"Int"}}}}},
      "collections":[{"name":"t2","arguments":{},"type":"t2","uniqueness_constraints":{"pk":{"unique_columns":["id","name"]}},
                      "foreign_keys":{}}],
      "functions":[],"procedures":[]},
    "capabilities":{"version":"0.1.6","capabilities":{"query":{"aggregates":{}},"mutation":{}}}})",
                               snap));
  // The whole tree, emitted normally, is the reference text.
  auto whole = types::WriteYAML(snap);
  ASSERT_TRUE(whole) << whole.error().Message();

  // The value as a mapping's value (keeping the old value's comments), and
  // as an item of a sequence.
  constexpr std::string_view kParent =
      "# about the parent\n"
      "first: 1\n"
      "# about the schema\n"
      "schema: # fetched\n"
      "  old: value\n"
      "items:\n"
      "  - old\n"
      "last: [1, 2]\n";
  // Builds the parent in which the value is placed twice. In kParent's mapping, Content[3] is the
  // value of "schema" and Content[5] is the "items" sequence. The item is copied before the value
  // is moved, and the old node's head and line comments are moved onto the new value, so both emit
  // paths print "# about the schema" and "# fetched".
  auto place = [](std::string_view text, yaml::Node value) {
    auto root = yaml::ParseDocument(text);
    EXPECT_TRUE(root);
    yaml::Node& old = root->Content[3];
    value.SetHeadComment(old.HeadComment());
    value.SetLineComment(old.LineComment());
    yaml::Node item = value;
    old = std::move(value);
    root->Content[5].Content[0] = std::move(item);
    return std::move(*root);
  };
  for (int indent : {2, 4}) {
    for (bool pad : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "indent " << indent << (pad ? ", padded items" : ""));
      // Reference text with the whole tree in both places, for each indent and item padding.
      auto want = yaml::Emit({place(kParent, *whole)}, {.Indent = indent, .PadSequenceItems = pad});
      ASSERT_TRUE(want);
      types::YAMLPieces pieces;
      // The placeholder is a node standing for snap; during Emit the writer from pieces.Writer()
      // supplies its content piece by piece.
      auto ph = pieces.Placeholder(snap);
      ASSERT_TRUE(ph);
      // Emit records the byte range of each piece-written value here, in output order.
      std::vector<std::pair<size_t, size_t>> spans;
      auto got = yaml::Emit({place(kParent, std::move(*ph))}, {.Indent = indent,
                                                              .PadSequenceItems = pad,
                                                              .Pieces = &pieces.Writer(),
                                                              .PieceSpans = &spans});
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_EQ(*got, *want);
      // Where the pieces went: the entries below "schema:", and the item.
      ASSERT_EQ(spans.size(), 2u);
      // The 10 is the length of "# fetched\n". So the first span runs from just after the schema
      // line to "items:", and the second from just after "items:\n" (7 bytes) to "last:".
      size_t below = got->find("# fetched\n") + 10, items = got->find("items:\n");
      EXPECT_EQ(spans[0], std::make_pair(below, items));
      EXPECT_EQ(spans[1].first, items + 7);
      EXPECT_EQ(spans[1].second, got->find("last:"));
    }
  }

  // A value with nothing to write in pieces stands for itself.
  types::YAMLPieces pieces;
  // No placeholder for an empty map, a plain string, or a value that carries its own comment; each
  // of these is written whole.
  EXPECT_FALSE(pieces.Placeholder(types::Map<std::string>{}));
  EXPECT_FALSE(pieces.Placeholder(std::string("text")));
  types::SrcInfo<SchemaAndCapabilitiesV01> commented{.Val = snap};
  commented.LineComment = "# mine";
  EXPECT_FALSE(pieces.Placeholder(commented));

  // Text that cannot be encoded fails the writing as it fails the whole tree.
  types::Map<types::Map<std::string>> invalid;
  invalid.Set("ok", {});
  types::Map<std::string> inner;
  // Invalid UTF-8 nested under key "zz", so the bad text is reached only after "ok" is written.
  inner.Set("k", std::string("\xff"));
  invalid.Set("zz", inner);
  auto wholeErr = yaml::Emit({*types::WriteYAML(invalid)});
  ASSERT_FALSE(wholeErr);
  auto ph = pieces.Placeholder(invalid);
  ASSERT_TRUE(ph);
  auto got = yaml::Emit({*ph}, {.Pieces = &pieces.Writer()});
  ASSERT_FALSE(got);
  // Emitting piece by piece must fail with exactly the message the whole-tree emit gives.
  EXPECT_EQ(got.error().Message(), wholeErr.error().Message());
}

// Lists are written in pieces as well, one item at a time (an item that is
// a record, map or list in pieces of its own); the text is the one the whole
// tree gives, as a mapping's value and as a sequence's item, with items that
// carry comments (written whole), scalars, empty and nested lists.
TEST(VQDRewrite, APieceByPieceListWritesAsItsWholeTree) {
  // Collections with arguments, keys and a name containing ": ", and a function with a two-line
  // description and an array result type.
  SchemaResponse schema;
  Err read = types::ReadJSON(R"({"scalar_types":{},"object_types":{},
      "collections":[{"name":"a","arguments":{"x":{"type":{"type":"named","name":"Int"}}},"type":"a",
                      "uniqueness_constraints":{"pk":{"unique_columns":["id","name"]}},"foreign_keys":{}},
                     {"name":"b: c","arguments":{},"type":"b","uniqueness_constraints":{},
                      "foreign_keys":{"fk":{"column_mapping":{"x":"y"},"foreign_collection":"a"}}}],
      "functions":[{"name":"f","description":"two\nlines","arguments":{},
                    "result_type":{"type":"array","element_type":{"type":"named","name":"a"}}}],
      "procedures":[]})",
                             schema);
  ASSERT_FALSE(read) << read.Message();
  // A commented item must be written whole inside an otherwise piece-written list.
  schema.Collections.Val.Items->at(1).LineComment = "# the second";
  types::List<types::List<std::string>> nested;
  nested.Items.emplace();
  // Nested lists with items that look like a sequence entry ("- y") and a boolean ("true"), an
  // empty inner list, and an inner list with a head comment.
  for (auto inner : {std::vector<std::string>{"x", "- y", "true"}, {}, {"z"}})
    nested.Items->push_back(types::SrcInfoVal(types::List<std::string>::Of(inner)));
  nested.Items->at(2).HeadComment = "# about z";

  // Generic over the value type. Each value is compared against its whole tree at both indents,
  // with and without padded items.
  auto check = [](const auto& value) {
    auto whole = types::WriteYAML(value);
    ASSERT_TRUE(whole) << whole.error().Message();
    for (int indent : {2, 4}) {
      for (bool pad : {false, true}) {
        SCOPED_TRACE(::testing::Message() << "indent " << indent << (pad ? ", padded items" : ""));
        // The value goes under key "value" and again as the second item of "items", so both a
        // mapping value and a sequence item are written in pieces.
        auto place = [](yaml::Node v) {
          yaml::Node item = v;
          return yaml::Node::Mapping({yaml::Node::Scalar("value"), std::move(v), yaml::Node::Scalar("items"),
                                      yaml::Node::Sequence({yaml::Node::Scalar("first"), std::move(item)})});
        };
        auto want = yaml::Emit({place(*whole)}, {.Indent = indent, .PadSequenceItems = pad});
        ASSERT_TRUE(want);
        types::YAMLPieces pieces;
        auto ph = pieces.Placeholder(value);
        ASSERT_TRUE(ph);
        // A list gives a sequence placeholder.
        EXPECT_EQ(ph->Kind, yaml::NodeKind::Sequence);
        std::vector<std::pair<size_t, size_t>> spans;
        auto got = yaml::Emit({place(std::move(*ph))}, {.Indent = indent,
                                                       .PadSequenceItems = pad,
                                                       .Pieces = &pieces.Writer(),
                                                       .PieceSpans = &spans});
        ASSERT_TRUE(got) << got.error().Message();
        EXPECT_EQ(*got, *want);
        // One span for the mapping value and one for the sequence item.
        EXPECT_EQ(spans.size(), 2u);
      }
    }
  };
  {
    SCOPED_TRACE("collections");
    check(schema.Collections);
  }
  {
    SCOPED_TRACE("functions");
    // Functions is passed through its Val, and Collections as a whole, so both forms reach
    // Placeholder.
    check(schema.Functions.Val);
  }
  {
    SCOPED_TRACE("nested lists");
    check(nested);
  }
  types::YAMLPieces pieces;
  // An empty list gives no placeholder and is written whole as "[]".
  EXPECT_FALSE(pieces.Placeholder(schema.Procedures));  // empty: "[]"
}

// The check leaves a member written in pieces undecoded, but not the rest
// of its document.
TEST(VQDRewrite, TheCheckStillDecodesWhatWasNotWrittenInPieces) {
  qox::testing::TempDir dir;
  const std::string path = (dir.path() / "db.vqd").string();
  // The read form refuses a list for "allowRoleEmulationBy"; the rewrite form
  // has no such key and keeps it as it stands.
  const std::string before = std::string(kLink) + "  allowRoleEmulationBy: [a, b]\n";
  WriteAll(path, before);
  auto file = ReadVQDForRewrite(path);
  ASSERT_TRUE(file) << file.error().Message();
  SchemaAndCapabilitiesV01 snap;
  ASSERT_FALSE(types::ReadJSON(
      R"({"version":"v0.1","schema":{"scalar_types":{},"object_types":{"T":{"fields":{}}},"collections":[],"functions":[],"procedures":[]},"capabilities":{"version":"0.2.0","capabilities":{"query":{},"mutation":{}}}})",
      snap));
  file->FindLink("db")->Object.Definition.Val.Schema = types::SrcInfoPtr(std::move(snap));
  // The new schema is written in pieces and left undecoded by the check, but the rest of the
  // document is decoded with the read form and fails. So the write is refused and the file stays
  // as it was.
  Err err = EncodeYaml(std::move(*file), 2);
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("the new content would not read back"), std::string::npos) << err.Message();
  EXPECT_NE(err.Message().find("cannot unmarshal !!seq into string"), std::string::npos) << err.Message();
  EXPECT_EQ(ReadText(path), before);
}

TEST(VQDRewrite, AChangeThatWouldNotReadBackIsRefused) {
  qox::testing::TempDir dir;
  const std::string path = (dir.path() / "db.vqd").string();
  WriteAll(path, std::string(kLink));
  std::string type = R"({"type":"named","name":"Int"})";
  // Wraps the named type in 900 nullable levels, which nests deeper than the YAML reader accepts.
  for (int i = 0; i < 900; ++i) type = R"({"type":"nullable","underlying_type":)" + type + "}";
  SchemaAndCapabilitiesV01 deep;
  ASSERT_FALSE(types::ReadJSON(R"({"version":"v0.1","schema":{"scalar_types":{},"object_types":{"T":{"fields":{"f":{"type":)" +
                                   type + R"(}}}},"collections":[],"functions":[],"procedures":[]}})",
                               deep));
  auto file = ReadVQDForRewrite(path);
  ASSERT_TRUE(file);
  // The schema itself is short; only its nesting depth makes the new text unreadable.
  file->FindLink("db")->Object.Definition.Val.Schema = types::SrcInfoPtr(deep);
  Err err = EncodeYaml(*file, 2);
  ASSERT_TRUE(err);
  // The error names the path and states that the new content would not read back, followed by the
  // reader's depth error.
  EXPECT_TRUE(err.Message().starts_with("Error writing vqd config for " + path + ": the new content would not read back: "))
      << err.Message();
  EXPECT_NE(err.Message().find("exceeded max depth"), std::string::npos) << err.Message();
  EXPECT_EQ(ReadText(path), kLink);

  file = ReadVQDForRewrite(path);
  ASSERT_TRUE(file);
  file->FindLink("db")->Object.Version.Val = "v2";
  ::setenv("TRELVO_QOX_MAX_DOCUMENT_SIZE", std::to_string(kLink.size()).c_str(), 1);
  err = EncodeYaml(*file, 2);
  ::unsetenv("TRELVO_QOX_MAX_DOCUMENT_SIZE");
  ASSERT_TRUE(err);
  EXPECT_NE(err.Message().find("more than the document size limit of " + std::to_string(kLink.size()) + " bytes"),
            std::string::npos)
      << err.Message();
  EXPECT_EQ(ReadText(path), kLink);
}

}  // namespace
}  // namespace qox::metadata::vqd_rewrite_test
