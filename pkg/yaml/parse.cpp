// The YAML reader: libfyaml's event parser feeding our node tree.
#include <libfyaml.h>

#include <algorithm>
#include <array>
#include <limits>
#include <map>

#include "pkg/gofmt/gofmt.h"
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

// libfyaml hands out comment text without the markers; put them back.
std::string Comment(fy_token* t, fy_comment_placement where) {
  if (!t) return {};
  // One buffer per thread: asked for every token, it must cost nothing to set up.
  thread_local std::array<char, 64 * 1024> buf;
  buf[0] = '\0';
  const char* c = fy_token_get_comment(t, buf.data(), buf.size(), where);
  if (!c || !*c) return {};
  std::string out;
  std::string_view s(c);
  while (true) {
    size_t nl = s.find('\n');
    std::string_view line = s.substr(0, nl);
    if (!out.empty()) out += '\n';
    out += line.empty() ? "#" : "# " + std::string(line);
    if (nl == std::string_view::npos) break;
    s.remove_prefix(nl + 1);
  }
  return out;
}

std::string NormalTag(fy_token* t) {
  std::string tag = TokenText(t);
  constexpr std::string_view kStd = "tag:yaml.org,2002:";
  if (tag.starts_with(kStd)) return "!!" + tag.substr(kStd.size());
  return tag;
}

void TakeComments(Node& n, fy_token* t) {
  n.HeadComment = Comment(t, fycp_top);
  n.LineComment = Comment(t, fycp_right);
  n.FootComment = Comment(t, fycp_bottom);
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
Err CheckEncoding(std::string_view text) {
  size_t bad = utf8::FirstInvalid(text);
  if (bad == std::string_view::npos) return nullptr;
  int line = 1, column = 1;
  for (size_t i = 0; i < bad;) {
    char c = text[i];
    if (c == '\n' || (c == '\r' && (i + 1 == bad || text[i + 1] != '\n'))) {
      ++line;
      column = 1;
      ++i;
      continue;
    }
    ++column;
    i += std::max<size_t>(1, utf8::DecodeAt(text, i).len);
  }
  return Err(std::make_shared<SyntaxError>(line, column, Sprintf("invalid UTF-8 at byte offset %d", bad)));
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
};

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

  Stream Run(size_t maxDocs) {
    Stream out;
    if (Err err = CheckEncoding(text_)) {
      out.Error = err;
      return out;
    }
    if (!parser_ || fy_parser_set_string(parser_, text_.data(), text_.size()) != 0) {
      out.Error = NewError("yaml: cannot create the parser");
      return out;
    }
    while (fy_event* e = fy_parser_parse(parser_)) {
      Err err = Handle(e, out);
      fy_parser_event_free(parser_, e);
      if (err) {
        out.Error = err;
        return out;
      }
      if (out.Documents.size() >= maxDocs && docDone_) return out;
    }
    if (fy_parser_get_stream_error(parser_)) out.Error = DiagError();
    return out;
  }

 private:
  Err DiagError() {
    void* it = nullptr;
    if (fy_diag_error* de = fy_diag_errors_iterate(diag_, &it))
      return Err(std::make_shared<SyntaxError>(de->line, de->column, de->msg ? de->msg : "syntax error"));
    return NewError("yaml: invalid document");
  }

  Err Fail(fy_event* e, std::string msg) {
    const fy_mark* m = fy_event_start_mark(e);
    return Err(std::make_shared<SyntaxError>(m ? m->line + 1 : 0, m ? m->column + 1 : 0, std::move(msg)));
  }

  // Attaches a finished node to its parent, or makes it the document root.
  void Finish(Node n, uint64_t expanded, Stream& out) {
    if (!n.Anchor.empty()) anchors_[n.Anchor] = Anchored{std::make_shared<const Node>(n), expanded};
    if (stack_.empty()) {
      root_ = std::move(n);
      haveRoot_ = true;
      docExpanded_ = expanded;
      (void)out;
      return;
    }
    stack_.back().node.Content.push_back(std::move(n));
    stack_.back().expanded = SatAdd(stack_.back().expanded, expanded);
  }

  Err Handle(fy_event* e, Stream& out) {
    switch (e->type) {
      case FYET_DOCUMENT_START:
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
        out.Documents.push_back(std::move(root_));
        root_ = Node();
        docDone_ = true;
        return nullptr;
      }
      case FYET_SCALAR: {
        Node n;
        n.Kind = NodeKind::Scalar;
        n.Value = TokenText(e->scalar.value);
        n.Tag = NormalTag(e->scalar.tag);
        n.Anchor = TokenText(e->scalar.anchor);
        switch (fy_token_scalar_style(e->scalar.value)) {
          case FYSS_SINGLE_QUOTED: n.Style = NodeStyle::SingleQuoted; break;
          case FYSS_DOUBLE_QUOTED: n.Style = NodeStyle::DoubleQuoted; break;
          case FYSS_LITERAL: n.Style = NodeStyle::Literal; break;
          case FYSS_FOLDED: n.Style = NodeStyle::Folded; break;
          default: n.Style = NodeStyle::Plain; break;
        }
        SetMark(n, e);
        TakeComments(n, e->scalar.value);
        ++literal_;
        Finish(std::move(n), 1, out);
        return nullptr;
      }
      case FYET_ALIAS: {
        Node n;
        n.Kind = NodeKind::Alias;
        n.Value = TokenText(e->alias.anchor);
        SetMark(n, e);
        auto it = anchors_.find(n.Value);
        if (it == anchors_.end()) return Fail(e, Sprintf("unknown anchor '%s' referenced", n.Value));
        n.Target = it->second.node;
        ++literal_;
        uint64_t expanded = it->second.expanded;
        Finish(std::move(n), expanded, out);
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
        f.node.Tag = NormalTag(isMap ? e->mapping_start.tag : e->sequence_start.tag);
        f.node.Anchor = TokenText(isMap ? e->mapping_start.anchor : e->sequence_start.anchor);
        if (fy_event_get_node_style(e) == FYNS_FLOW) f.node.Style = NodeStyle::Flow;
        SetMark(f.node, e);
        TakeComments(f.node, start);
        ++literal_;
        stack_.push_back(std::move(f));
        return nullptr;
      }
      case FYET_SEQUENCE_END:
      case FYET_MAPPING_END: {
        if (stack_.empty()) return Fail(e, "unbalanced collection end");
        Frame f = std::move(stack_.back());
        stack_.pop_back();
        fy_token* end = e->type == FYET_MAPPING_END ? e->mapping_end.mapping_end : e->sequence_end.sequence_end;
        if (std::string c = Comment(end, fycp_right); !c.empty() && f.node.LineComment.empty())
          f.node.LineComment = c;
        Finish(std::move(f.node), f.expanded, out);
        return nullptr;
      }
      default:
        return nullptr;
    }
  }

  std::string_view text_;
  ParseLimits limits_;
  fy_diag* diag_ = nullptr;
  fy_parser* parser_ = nullptr;
  std::vector<Frame> stack_;
  std::map<std::string, Anchored> anchors_;
  Node root_;
  bool haveRoot_ = false;
  bool docDone_ = false;
  uint64_t docExpanded_ = 0;
  uint64_t literal_ = 0;
};

}  // namespace

Stream ParseStream(std::string_view text, const ParseLimits& limits) {
  Parser p(text, limits);
  return p.Run(std::numeric_limits<size_t>::max());
}

Result<Node> ParseDocument(std::string_view text, const ParseLimits& limits) {
  Parser p(text, limits);
  Stream s = p.Run(1);
  if (!s.Documents.empty()) return std::move(s.Documents.front());
  if (s.Error) return Fail(s.Error);
  return Fail(ErrEOF());
}

}  // namespace qox::yaml
