// The YAML reader: libfyaml's event parser feeding our node tree.
#include <libfyaml.h>

#include <algorithm>
#include <array>
#include <limits>
#include <map>

#include "pkg/printf/printf.h"
#include "pkg/utf8/utf8.h"
#include "pkg/yaml/node.h"

namespace qox::yaml {

namespace {

std::string TokenText(fy_token* t) {
  if (!t) return {};
  size_t len = 0;
  const char* s = fy_token_get_text(t, &len);
  return s ? std::string(s, len) : std::string();
}

bool IsWhite(char c) { return c == ' ' || c == '\t'; }
bool IsBreak(char c) { return c == '\n' || c == '\r'; }

using utf8::Append;

// The text of a quoted scalar decoded from its source s (between the
// quotes): escapes resolved, line breaks folded. libfyaml's own accessor
// allocates for every escape and holds it all until the event is freed
// (tens of bytes an escape), which a file of escapes turns into gigabytes.
// Returns false for what it leaves to libfyaml: the line breaks of older
// YAML versions (NEL, LS, PS) and escapes of code points that are not
// characters (the parser has refused malformed escapes already).
bool DecodeQuoted(std::string_view s, bool dbl, std::string& out) {
  if (s.find("\xC2\x85") != s.npos || s.find("\xE2\x80\xA8") != s.npos || s.find("\xE2\x80\xA9") != s.npos)
    return false;
  out.clear();
  out.reserve(s.size());
  size_t keep = 0;  // out[0, keep) is content; white space after it ends the line so far
  size_t i = 0;
  auto skipBreak = [&] { i += (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ? 2 : 1; };
  // Consumes the line break at i and the empty lines after it, up to the
  // next line's content; returns how many empty lines there were.
  auto fold = [&] {
    skipBreak();
    size_t empty = 0;
    while (true) {
      size_t j = i;
      while (j < s.size() && IsWhite(s[j])) ++j;
      i = j;
      if (j == s.size() || !IsBreak(s[j])) return empty;
      skipBreak();
      ++empty;
    }
  };
  while (i < s.size()) {
    char c = s[i];
    if (IsBreak(c)) {  // trailing white space goes; one break is a space, empty lines are breaks
      out.resize(keep);
      size_t empty = fold();
      if (empty == 0) out += ' ';
      else out.append(empty, '\n');
      keep = out.size();
      continue;
    }
    if (IsWhite(c)) {
      out += c;
      ++i;
      continue;
    }
    if (!dbl && c == '\'') {
      if (i + 1 == s.size() || s[i + 1] != '\'') return false;
      out += '\'';
      i += 2;
    } else if (dbl && c == '\\') {
      if (i + 1 == s.size()) return false;
      char e = s[i + 1];
      if (IsBreak(e)) {  // an escaped line break: white space before it stays, no space for it
        i += 1;
        keep = out.size();
        out.append(fold(), '\n');
        keep = out.size();
        continue;
      }
      i += 2;
      int hex = 0;
      switch (e) {
        case '0': out += '\0'; break;
        case 'a': out += '\a'; break;
        case 'b': out += '\b'; break;
        case 't': case '\t': out += '\t'; break;
        case 'n': out += '\n'; break;
        case 'v': out += '\v'; break;
        case 'f': out += '\f'; break;
        case 'r': out += '\r'; break;
        case 'e': out += '\x1b'; break;
        case ' ': case '"': case '/': case '\\': out += e; break;
        case 'N': Append(out, 0x85); break;
        case '_': Append(out, 0xA0); break;
        case 'L': Append(out, 0x2028); break;
        case 'P': Append(out, 0x2029); break;
        case 'x': hex = 2; break;
        case 'u': hex = 4; break;
        case 'U': hex = 8; break;
        default: return false;
      }
      if (hex) {
        if (i + hex > s.size()) return false;
        char32_t r = 0;
        for (int k = 0; k < hex; ++k) {
          char h = s[i + k];
          int d = h >= '0' && h <= '9' ? h - '0' : h >= 'a' && h <= 'f' ? h - 'a' + 10 : h >= 'A' && h <= 'F' ? h - 'A' + 10 : -1;
          if (d < 0) return false;
          r = (r << 4) | static_cast<char32_t>(d);
        }
        if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return false;
        Append(out, r);
        i += hex;
      }
    } else {
      out += c;
      ++i;
    }
    keep = out.size();
  }
  return true;
}

// libfyaml hands out comment text without the markers; put them back. It
// strips the marker of every line but one that follows an empty comment line:
// that one comes back whole, "#" included, and is kept as it is, so that a
// comment reads back the same however often it is rewritten.
std::string Comment(fy_token* t, fy_comment_placement where) {
  if (!t) return {};
  // One buffer per thread: asked for every token, it must cost nothing to set up.
  thread_local std::array<char, 64 * 1024> buf;
  buf[0] = '\0';
  const char* c = fy_token_get_comment(t, buf.data(), buf.size(), where);
  if (!c || !*c) return {};
  std::string out;
  std::string_view s(c);
  bool first = true, afterEmpty = false;
  while (true) {
    size_t nl = s.find('\n');
    std::string_view line = s.substr(0, nl);
    if (!first) out += '\n';
    if (line.empty()) out += '#';
    else if (afterEmpty && line.starts_with('#')) out += line;
    else out += "# " + std::string(line);
    afterEmpty = line.empty();
    first = false;
    if (nl == std::string_view::npos) break;
    s.remove_prefix(nl + 1);
  }
  return out;
}

// A "%00" escape decodes to a NUL byte, which no tag can be written back
// with: such a tag is refused where it is read.
constexpr const char* kNulInTag = "tag holds a NUL byte (\"%00\")";

std::string NormalTag(fy_token* t) {
  std::string tag = TokenText(t);
  constexpr std::string_view kStd = "tag:yaml.org,2002:";
  if (tag.starts_with(kStd)) return "!!" + tag.substr(kStd.size());
  return tag;
}

void TakeComments(Node& n, fy_token* t) {
  n.SetHeadComment(Comment(t, fycp_top));
  n.SetLineComment(Comment(t, fycp_right));
  n.SetFootComment(Comment(t, fycp_bottom));
}

void SetMark(Node& n, fy_event* e) {
  if (const fy_mark* m = fy_event_start_mark(e)) {
    n.Line = m->line + 1;
    n.Column = m->column + 1;
  }
}

// Input that is not UTF-8 never reaches libfyaml, which loops for ever on
// some of it (a directive followed by a stray byte). The error points at the
// first bad byte.
Err SyntaxErrorAt(std::string_view text, size_t at, std::string msg) {
  int line = 1, column = 1;
  for (size_t i = 0; i < at;) {
    char c = text[i];
    if (c == '\n' || (c == '\r' && (i + 1 == at || text[i + 1] != '\n'))) {
      ++line;
      column = 1;
      ++i;
      continue;
    }
    ++column;
    i += std::max<size_t>(1, utf8::DecodeAt(text, i).len);
  }
  return Err(std::make_shared<SyntaxError>(line, column, std::move(msg)));
}

// Control characters other than tab and line breaks are no YAML text either;
// libfyaml takes some of them (in comments, plain scalars), and what it makes
// of them does not read back the same once written.
Err CheckEncoding(std::string_view text) {
  size_t bad = utf8::FirstInvalid(text);
  if (bad != std::string_view::npos) return SyntaxErrorAt(text, bad, Sprintf("invalid UTF-8 at byte offset %d", bad));
  for (size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7f)
      return SyntaxErrorAt(text, i, Sprintf("control character U+%04X at byte offset %d", static_cast<int>(c), i));
  }
  return nullptr;
}

// libfyaml takes time that grows with the square of the escaped characters
// ("%21") of one tag: 40,000 of them take seconds, a megabyte of them
// minutes. Tags are short names, so one with more than a few hundred is
// refused before parsing. A tag starts with "!" at the start of a word (or
// after a flow indicator); a "%TAG" directive's prefix counts too. The
// count runs to the end of the word, or of the directive's line.
constexpr size_t kMaxTagEscapes = 256;
Err CheckTags(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    bool lineStart = i == 0 || text[i - 1] == '\n' || text[i - 1] == '\r';
    bool tag = text[i] == '!' && (lineStart || std::string_view(" \t[{,").contains(text[i - 1]));
    bool directive = lineStart && text.substr(i, 4) == "%TAG";
    if (!tag && !directive) continue;
    size_t escapes = 0, j = i + 1;
    for (; j < text.size() && text[j] != '\n' && text[j] != '\r'; ++j) {
      if (!directive && (text[j] == ' ' || text[j] == '\t')) break;
      escapes += text[j] == '%';
    }
    if (escapes > kMaxTagEscapes)
      return SyntaxErrorAt(text, i, Sprintf("tag has more than %d escaped characters", kMaxTagEscapes));
    i = j - 1;
  }
  return nullptr;
}

uint64_t SatAdd(uint64_t a, uint64_t b) {
  return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

struct Anchored {
  std::shared_ptr<const Node> node;
  uint64_t expanded = 0;  // nodes it stands for once aliases are expanded
};

struct Frame {
  Node node;
  uint64_t expanded = 1;
  bool unkept = false;  // started in an unkept range: its items are read, not kept
  size_t span = 0;      // its entry in the spans, when they are recorded
};

constexpr size_t kNoPos = TextSpan::kNone;

// Where a token lies in the text; none for one the parser made up (the
// empty scalar of a missing value).
TextSpan TokenSpan(fy_token* t) {
  const fy_mark* from = t ? fy_token_start_mark(t) : nullptr;
  const fy_mark* to = t ? fy_token_end_mark(t) : nullptr;
  if (!from || !to || from->line < 0 || to->input_pos < from->input_pos) return {};
  return {from->input_pos, to->input_pos};
}

class Parser {
 public:
  Parser(std::string_view text, const ParseLimits& limits) : text_(text), limits_(limits) {
    fy_diag_cfg dc;
    fy_diag_cfg_default(&dc);
    dc.fp = nullptr;
    dc.output_fn = [](fy_diag*, void*, const char*, size_t) {};  // nothing on stderr
    dc.colorize = false;
    diag_ = fy_diag_create(&dc);
    if (diag_) fy_diag_set_collect_errors(diag_, true);
    fy_parse_cfg cfg{};
    cfg.flags = static_cast<fy_parse_cfg_flags>(FYPCF_QUIET | FYPCF_PARSE_COMMENTS |
                                                FYPCF_ALLOW_DUPLICATE_KEYS |
                                                FYPCF_DISABLE_DEPTH_LIMIT | FYPCF_JSON_NONE);
    cfg.diag = diag_;
    parser_ = diag_ ? fy_parser_create(&cfg) : nullptr;
  }
  ~Parser() {
    if (parser_) fy_parser_destroy(parser_);
    if (diag_) fy_diag_destroy(diag_);
  }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  // Where each node lies, in the order the nodes are met (see ParseDocumentSpans).
  void RecordSpans(std::vector<TextSpan>* spans) { spans_ = spans; }

  // Hands each document to sink as soon as it is read, the tree then
  // dropped; stops after the first one when firstOnly. Returns the first
  // error: the stream's, or the sink's.
  Err Run(const DocumentSink& sink, bool firstOnly) {
    if (Err err = CheckEncoding(text_); err || (err = CheckTags(text_))) return err;
    if (!parser_ || fy_parser_set_string(parser_, text_.data(), text_.size()) != 0)
      return NewError("yaml: cannot create the parser");
    while (fy_event* e = fy_parser_parse(parser_)) {
      Err err = Handle(e);
      fy_parser_event_free(parser_, e);
      if (err) return err;
      if (docDone_) {
        docDone_ = false;
        Node doc = std::move(root_);
        root_ = Node();
        if (Err serr = sink(doc, span_)) return serr;
        if (firstOnly) return nullptr;
      }
    }
    if (fy_parser_get_stream_error(parser_)) return DiagError();
    return nullptr;
  }

 private:
  Err DiagError() {
    void* it = nullptr;
    if (fy_diag_error* de = fy_diag_errors_iterate(diag_, &it))
      return Err(std::make_shared<SyntaxError>(de->line, de->column, de->msg ? de->msg : "syntax error"));
    return NewError("yaml: invalid document");
  }

  // A scalar's text; quoted ones decoded here from the source.
  std::string ScalarText(fy_token* t) {
    fy_scalar_style style = fy_token_scalar_style(t);
    if (style == FYSS_SINGLE_QUOTED || style == FYSS_DOUBLE_QUOTED) {
      const fy_mark* from = fy_token_start_mark(t);
      const fy_mark* to = fy_token_end_mark(t);
      char quote = style == FYSS_SINGLE_QUOTED ? '\'' : '"';
      if (from && to && from->input_pos > 0 && from->input_pos <= to->input_pos && to->input_pos < text_.size() &&
          text_[from->input_pos - 1] == quote && text_[to->input_pos] == quote) {
        std::string out;
        if (DecodeQuoted(text_.substr(from->input_pos, to->input_pos - from->input_pos),
                         style == FYSS_DOUBLE_QUOTED, out))
          return out;
      }
    }
    return TokenText(t);
  }

  Err Fail(fy_event* e, std::string msg) {
    const fy_mark* m = fy_event_start_mark(e);
    return Err(std::make_shared<SyntaxError>(m ? m->line + 1 : 0, m ? m->column + 1 : 0, std::move(msg)));
  }

  // Notes where a node that is not a collection lies.
  void Span(TextSpan span) {
    if (!spans_) return;
    spans_->push_back(span);
    ExtendParent(span.End);
  }
  // A block collection ends where its last item does.
  void ExtendParent(size_t end) {
    if (!spans_ || stack_.empty() || end == kNoPos) return;
    size_t& parentEnd = (*spans_)[stack_.back().span].End;
    if (parentEnd == kNoPos || end > parentEnd) parentEnd = end;
  }

  // Attaches a finished node to its parent, or makes it the document root.
  void Finish(Node n, uint64_t expanded) {
    if (!n.Anchor().empty()) anchors_[n.Anchor()] = Anchored{std::make_shared<const Node>(n), expanded};
    if (stack_.empty()) {
      root_ = std::move(n);
      haveRoot_ = true;
      docExpanded_ = expanded;
      return;
    }
    if (!stack_.back().unkept) stack_.back().node.Content.push_back(std::move(n));
    stack_.back().expanded = SatAdd(stack_.back().expanded, expanded);
  }

  bool Unkept(const fy_mark* m) const {
    if (!m) return false;
    for (const auto& [from, to] : limits_.Unkept)
      if (m->input_pos >= from && m->input_pos < to) return true;
    return false;
  }

  Err Handle(fy_event* e) {
    if (e->type != FYET_DOCUMENT_START && e->type != FYET_DOCUMENT_END && e->type != FYET_STREAM_START &&
        e->type != FYET_STREAM_END) {
      if (const fy_mark* m = fy_event_end_mark(e)) span_.ContentEnd = std::max<size_t>(span_.ContentEnd, m->input_pos);
    }
    // A block collection ends where the next token starts, past the
    // comments between; a value or a flow collection ends where it does.
    bool blockEnd = (e->type == FYET_MAPPING_END || e->type == FYET_SEQUENCE_END) && !stack_.empty() &&
                    stack_.back().node.Style != NodeStyle::Flow;
    if (!blockEnd && (e->type == FYET_SCALAR || e->type == FYET_ALIAS || e->type == FYET_MAPPING_END ||
                      e->type == FYET_SEQUENCE_END)) {
      if (const fy_mark* m = fy_event_end_mark(e)) span_.ValueEnd = std::max<size_t>(span_.ValueEnd, m->input_pos);
    }
    switch (e->type) {
      case FYET_DOCUMENT_START:
        span_ = DocumentSpan();
        if (!e->document_start.implicit)
          if (const fy_mark* m = fy_event_start_mark(e)) span_.Marker = m->input_pos;
        anchors_.clear();
        haveRoot_ = false;
        docDone_ = false;
        literal_ = 0;
        return nullptr;
      case FYET_DOCUMENT_END: {
        if (!haveRoot_) root_ = Node::Scalar("", "");
        uint64_t budget = std::max(limits_.MinAliasBudget, literal_ * limits_.AliasRatio);
        if (docExpanded_ > budget)
          return Err(std::make_shared<SyntaxError>(root_.Line, root_.Column,
                                                   "document contains excessive aliasing"));
        docDone_ = true;  // Run hands root_ and span_ on
        return nullptr;
      }
      case FYET_SCALAR: {
        Node n;
        n.Kind = NodeKind::Scalar;
        n.Value = ScalarText(e->scalar.value);
        std::string tag = NormalTag(e->scalar.tag);
        if (tag.find('\0') != std::string::npos) return Fail(e, kNulInTag);
        n.SetTag(std::move(tag));
        n.SetAnchor(TokenText(e->scalar.anchor));
        switch (fy_token_scalar_style(e->scalar.value)) {
          case FYSS_SINGLE_QUOTED: n.Style = NodeStyle::SingleQuoted; break;
          case FYSS_DOUBLE_QUOTED: n.Style = NodeStyle::DoubleQuoted; break;
          case FYSS_LITERAL: n.Style = NodeStyle::Literal; break;
          case FYSS_FOLDED: n.Style = NodeStyle::Folded; break;
          default: n.Style = NodeStyle::Plain; break;
        }
        SetMark(n, e);
        TakeComments(n, e->scalar.value);
        if (spans_) {
          TextSpan span = TokenSpan(e->scalar.value);
          // The token is the text between the quotes.
          char quote = n.Style == NodeStyle::SingleQuoted ? '\'' : n.Style == NodeStyle::DoubleQuoted ? '"' : 0;
          if (quote && span.Begin != kNoPos && span.Begin > 0 && span.End < text_.size() &&
              text_[span.Begin - 1] == quote && text_[span.End] == quote) {
            --span.Begin;
            ++span.End;
          }
          Span(span);
        }
        ++literal_;
        Finish(std::move(n), 1);
        return nullptr;
      }
      case FYET_ALIAS: {
        Node n;
        n.Kind = NodeKind::Alias;
        n.Value = TokenText(e->alias.anchor);
        SetMark(n, e);
        auto it = anchors_.find(n.Value);
        if (it == anchors_.end()) return Fail(e, Sprintf("unknown anchor '%s' referenced", n.Value));
        n.SetTarget(it->second.node);
        if (spans_) {
          const fy_mark* from = fy_event_start_mark(e);
          const fy_mark* to = fy_event_end_mark(e);
          TextSpan span;
          if (from && to && from->input_pos <= to->input_pos) span = {from->input_pos, to->input_pos};
          if (span.Begin != kNoPos && span.Begin > 0 && text_[span.Begin - 1] == '*') --span.Begin;
          Span(span);
        }
        ++literal_;
        uint64_t expanded = it->second.expanded;
        Finish(std::move(n), expanded);
        return nullptr;
      }
      case FYET_SEQUENCE_START:
      case FYET_MAPPING_START: {
        if (static_cast<int>(stack_.size()) >= limits_.MaxDepth)
          return Fail(e, Sprintf("exceeded max depth of %d", limits_.MaxDepth));
        bool isMap = e->type == FYET_MAPPING_START;
        Frame f;
        f.node.Kind = isMap ? NodeKind::Mapping : NodeKind::Sequence;
        fy_token* start = isMap ? e->mapping_start.mapping_start : e->sequence_start.sequence_start;
        std::string tag = NormalTag(isMap ? e->mapping_start.tag : e->sequence_start.tag);
        if (tag.find('\0') != std::string::npos) return Fail(e, kNulInTag);
        f.node.SetTag(std::move(tag));
        f.node.SetAnchor(TokenText(isMap ? e->mapping_start.anchor : e->sequence_start.anchor));
        if (fy_event_get_node_style(e) == FYNS_FLOW) f.node.Style = NodeStyle::Flow;
        SetMark(f.node, e);
        TakeComments(f.node, start);
        f.unkept = !limits_.Unkept.empty() && Unkept(fy_event_start_mark(e));
        if (f.unkept && static_cast<int>(stack_.size()) >= limits_.UnkeptDepth) return ErrUnkeptTooDeep();
        ++literal_;
        if (spans_) {
          const fy_mark* from = fy_event_start_mark(e);
          f.span = spans_->size();
          spans_->push_back({from ? from->input_pos : kNoPos, kNoPos});
        }
        stack_.push_back(std::move(f));
        return nullptr;
      }
      case FYET_SEQUENCE_END:
      case FYET_MAPPING_END: {
        if (stack_.empty()) return Fail(e, "unbalanced collection end");
        Frame f = std::move(stack_.back());
        stack_.pop_back();
        fy_token* end = e->type == FYET_MAPPING_END ? e->mapping_end.mapping_end : e->sequence_end.sequence_end;
        if (std::string c = Comment(end, fycp_right); !c.empty() && f.node.LineComment().empty())
          f.node.SetLineComment(std::move(c));
        f.node.Content.shrink_to_fit();  // items came one by one: give back what the growth reserved
        if (spans_) {
          TextSpan& span = (*spans_)[f.span];
          // A flow collection ends with its bracket; a block one where its
          // last item does (its end event stands at the next token).
          const fy_mark* to = fy_event_end_mark(e);
          if (f.node.Style == NodeStyle::Flow && to && (span.End == kNoPos || to->input_pos > span.End)) {
            span.End = to->input_pos;
          }
          ExtendParent(span.End);
        }
        Finish(std::move(f.node), f.expanded);
        return nullptr;
      }
      default:
        return nullptr;
    }
  }

  std::string_view text_;
  ParseLimits limits_;
  std::vector<TextSpan>* spans_ = nullptr;
  fy_diag* diag_ = nullptr;
  fy_parser* parser_ = nullptr;
  std::vector<Frame> stack_;
  std::map<std::string, Anchored> anchors_;
  Node root_;
  DocumentSpan span_;
  bool haveRoot_ = false;
  bool docDone_ = false;
  uint64_t docExpanded_ = 0;
  uint64_t literal_ = 0;
};

}  // namespace

Stream ParseStream(std::string_view text, const ParseLimits& limits) {
  Stream out;
  Parser p(text, limits);
  out.Error = p.Run(
      [&](Node& doc, const DocumentSpan& span) {
        out.Documents.push_back(std::move(doc));
        out.Spans.push_back(span);
        return Err();
      },
      false);
  return out;
}

Err ParseEach(std::string_view text, const DocumentSink& sink, const ParseLimits& limits) {
  Parser p(text, limits);
  return p.Run(sink, false);
}

namespace {

Result<Node> FirstDocument(std::string_view text, const ParseLimits& limits, std::vector<TextSpan>* spans) {
  Node first;
  bool found = false;
  Parser p(text, limits);
  p.RecordSpans(spans);
  Err err = p.Run(
      [&](Node& doc, const DocumentSpan&) {
        first = std::move(doc);
        found = true;
        return Err();
      },
      true);
  if (found) return first;
  if (err) return Fail(err);
  return Fail(ErrEOF());
}

}  // namespace

Result<Node> ParseDocument(std::string_view text, const ParseLimits& limits) {
  return FirstDocument(text, limits, nullptr);
}

Result<Node> ParseDocumentSpans(std::string_view text, std::vector<TextSpan>& spans) {
  spans.clear();
  return FirstDocument(text, {}, &spans);
}

}  // namespace qox::yaml
