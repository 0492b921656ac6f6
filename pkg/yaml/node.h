// The YAML node tree: what the reader builds from a document and what the
// emitter writes. Records are not known here; pkg/types converts between
// records and nodes, and pkg/yaml/yaml.h offers Marshal/Unmarshal on top.
//
//   auto docs = yaml::ParseStream(text);   // every document of a stream
//   auto root = yaml::ParseDocument(text); // the first one (ErrEOF if none)
//   auto text = yaml::Emit({root}, {.Indent = 2}); // Result<std::string>
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/errs/errs.h"

namespace qox::yaml {

enum class NodeKind : uint8_t { Scalar, Sequence, Mapping, Alias };

// How a node was written. The emitter treats Any and Plain alike: it picks
// the style itself (plain where the text reads back as the same scalar).
enum class NodeStyle : uint8_t { Any, Plain, SingleQuoted, DoubleQuoted, Literal, Folded, Flow };

// What a scalar means after tag resolution.
enum class ScalarType { Null, Bool, Int, Float, Timestamp, String };

// A node holds inline only what most nodes have (kind, style, position,
// text, items); the tag is a code for the standard ones. Anchors, comments,
// a tag of another kind and an alias's target live in one small record made
// only when one of them is set, so a large tree costs a few dozen bytes a
// node. Copies are deep (the record is copied too).
struct Node {
  NodeKind Kind = NodeKind::Scalar;
  NodeStyle Style = NodeStyle::Any;

 private:
  uint8_t tag_ = 0;  // index into the standard tags; kOtherTag: the record holds it

 public:
  int Line = 0;  // 1-based; 0 for nodes built by the program
  int Column = 0;
  std::string Value;  // scalar text, or the anchor name an alias refers to
  // Sequence: the items. Mapping: key, value, key, value...
  std::vector<Node> Content;

  Node() = default;
  Node(const Node& o);
  Node& operator=(const Node& o);
  Node(Node&&) noexcept = default;
  Node& operator=(Node&&) noexcept = default;
  ~Node() = default;

  // The tag as written ("!!str", "!foo"), the standard ones in short form;
  // empty when the node has none (the reader resolves plain scalars).
  const std::string& Tag() const;
  void SetTag(std::string tag);
  // The anchor defined on this node ("" when none).
  const std::string& Anchor() const;
  void SetAnchor(std::string anchor);
  // Comments with their "#" markers, one comment line per text line.
  const std::string& HeadComment() const;
  const std::string& LineComment() const;
  const std::string& FootComment() const;
  void SetHeadComment(std::string c);
  void SetLineComment(std::string c);
  void SetFootComment(std::string c);
  // Alias: the anchored node (shared, never null for a parsed alias).
  const std::shared_ptr<const Node>& Target() const;
  void SetTarget(std::shared_ptr<const Node> target);

  // Shorthands for building trees.
  static Node Scalar(std::string text, std::string tag = "!!str");
  static Node Null();
  static Node Sequence(std::vector<Node> items = {});
  static Node Mapping(std::vector<Node> keysAndValues = {});

  // The resolved meaning of a scalar (explicit tag, quoting, or the plain
  // text: null, bool, int, float, timestamp, else string).
  ScalarType Resolve() const;
  // The node an alias stands for (itself for other nodes).
  const Node& Deref() const;
  bool IsNull() const;  // a scalar (or alias of one) that resolves to null
  // The tag in short form for messages: "!!str", "!!int", "!!map", "!!seq"...
  std::string ShortTag() const;

 private:
  struct Extra {
    std::string Tag, Anchor, HeadComment, LineComment, FootComment;
    std::shared_ptr<const Node> Target;
  };
  Extra& Ensure();
  std::unique_ptr<Extra> extra_;
};

// Resolution of a plain scalar's text.
ScalarType ResolvePlain(std::string_view text);

// A syntax error with its 1-based position.
class SyntaxError : public ErrorBase {
 public:
  SyntaxError(int line, int column, std::string msg)
      : Line(line), Column(column), Msg(std::move(msg)) {}
  std::string Message() const override;
  int Line, Column;
  std::string Msg;
};

// Mismatches collected while decoding one document ("line 3: cannot
// unmarshal !!seq into string"), reported together.
class TypeError : public ErrorBase {
 public:
  explicit TypeError(std::vector<std::string> errors) : Errors(std::move(errors)) {}
  std::string Message() const override;
  std::vector<std::string> Errors;
};

// End of input: a single-document read of a stream without documents, or a
// stream decoder that has handed out its last document.
const Err& ErrEOF();

struct ParseLimits {
  int MaxDepth = 1000;               // nesting of collections
  uint64_t MinAliasBudget = 100000;  // expanded nodes always allowed...
  uint64_t AliasRatio = 10;          // ...and up to this many per written node
  // Byte ranges [first, second) of the text whose nodes are read (syntax,
  // limits) but not kept: a collection that starts in one stays in its
  // parent, empty. For text known to decode, such as what EmitOptions::Pieces
  // wrote (PieceSpans); it must hold no anchor. A collection in one nested
  // more than UnkeptDepth deep fails the reading with ErrUnkeptTooDeep: a
  // decoder's own nesting limit could refuse it, so read it again whole.
  std::vector<std::pair<size_t, size_t>> Unkept;
  int UnkeptDepth = 100;
};

// See ParseLimits::Unkept.
const Err& ErrUnkeptTooDeep();

// Where a document lies in the text of its stream.
struct DocumentSpan {
  size_t Marker = std::string::npos;  // offset of its explicit "---"; npos when implicit
  size_t ContentEnd = 0;              // end of its last token
  // End of its last value (scalar, alias or flow collection): what follows
  // on later lines up to the next document is comments and blank lines.
  size_t ValueEnd = 0;
};

// The documents of a stream, up to the first syntax error (Error).
// Empty or comment-only input has no documents. Spans[i] is where
// Documents[i] lies.
struct Stream {
  std::vector<Node> Documents;
  std::vector<DocumentSpan> Spans;
  Err Error;
};
Stream ParseStream(std::string_view text, const ParseLimits& limits = {});
// The documents of a stream one at a time: each goes to sink as soon as it is
// read (the sink may move it away), so that only one document's tree is held.
// Stops at the first syntax error or the first error the sink returns, and
// returns it.
using DocumentSink = std::function<Err(Node& document, const DocumentSpan& span)>;
Err ParseEach(std::string_view text, const DocumentSink& sink, const ParseLimits& limits = {});
// The first document of the stream; ErrEOF when there is none.
Result<Node> ParseDocument(std::string_view text, const ParseLimits& limits = {});

// Where a node lies in the text it was read from: byte offsets [Begin, End).
// A scalar's span holds its quotes (a block scalar's starts at its first
// content line and holds the line breaks its chomping reads); an alias's its
// "*"; a flow collection's its brackets; a block collection's runs from its
// first item (a sequence's first "-") to the end of its last key or item,
// so the comments after that are not part of it. None (kNone) for the empty
// scalar of a missing value. Anchors and tags are outside the spans.
struct TextSpan {
  static constexpr size_t kNone = static_cast<size_t>(-1);
  size_t Begin = kNone, End = kNone;
};
// The first document, as ParseDocument reads it, with where its nodes lie:
// spans[i] belongs to the i-th node met in a depth-first walk of the tree
// (a collection before its items, a mapping's key before its value, an
// alias as one node). For editing a document's text in place.
Result<Node> ParseDocumentSpans(std::string_view text, std::vector<TextSpan>& spans);

// Where a block mapping's entries, or a block sequence's items, go when
// they are written one at a time (see EmitOptions::Pieces).
class EntryWriter {
 public:
  virtual ~EntryWriter() = default;
  // Writes key and value as the mapping's next entry, exactly as Emit would
  // write that entry there; the nodes can go as soon as it returns.
  virtual Err Entry(const Node& key, const Node& value) = 0;
  // Writes value as the sequence's next item, likewise.
  virtual Err Item(const Node& value) = 0;
};

// A block mapping or sequence whose entries or items are made only while it
// is written, so that a large value never has to be held as one tree. It
// stands in the tree as a placeholder; given the placeholder, the writer
// hands the entries (of a mapping) or the items (of a sequence) to w one by
// one and returns, else returns nullopt for a block of its own.
using PieceWriter = std::function<std::optional<Err>(const Node& block, EntryWriter& w)>;

struct EmitOptions {
  int Indent = 2;
  // A mapping or sequence that is an item of a sequence starts at the indent
  // ("-   key: v" with four) rather than two columns in ("- key: v").
  bool PadSequenceItems = false;
  // Asked at each non-empty block mapping or sequence before it is written.
  const PieceWriter* Pieces = nullptr;
  // Given, where the outermost pieces' entries went: byte ranges of the text.
  std::vector<std::pair<size_t, size_t>>* PieceSpans = nullptr;
};
// Block-style YAML for the documents, "---" between them. Text that is not
// valid UTF-8 (a value, key, tag, anchor or comment) is refused.
Result<std::string> Emit(const std::vector<Node>& documents, const EmitOptions& opts = {});
// A node in flow form on one line ("[a, {k: v}]"): text quoted where it
// would not read back the same inside a flow collection; comments left out.
// A node with an anchor or a tag other than the standard ones is refused.
Result<std::string> EmitFlow(const Node& n);

// Number forms: shortest text that reads back as the same double,
// exponent form below 1e-4 and from 1e6 up ("1e+06"), ".inf"/"-.inf"/".nan".
std::string FormatFloat(double v);

// Natural key order of mappings: "Item1" < "item2" < "item10".
bool NaturalLess(std::string_view a, std::string_view b);

}  // namespace qox::yaml
