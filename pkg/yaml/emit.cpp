// The YAML emitter: block style, our own layout rules.
#include <algorithm>

#include "pkg/printf/printf.h"
#include "pkg/utf8/utf8.h"
#include "pkg/yaml/node.h"

namespace qox::yaml {

namespace {

// The YAML 1.1 booleans that older readers still take for true/false.
bool IsOldBoolWord(std::string_view s) {
  static constexpr std::string_view kWords[] = {"y",  "Y",  "n",   "N",   "yes", "Yes", "YES", "no",
                                                "No", "NO", "on",  "On",  "ON",  "off", "Off", "OFF"};
  return std::find(std::begin(kWords), std::end(kWords), s) != std::end(kWords);
}

// "<<" is a merge key to readers that honour them: the value's entries are
// merged into the parent mapping. A text "<<" is quoted; one read plain from
// a document stays plain, as its author meant it.
bool IsUnmeantMergeKey(const Node& n) { return n.Value == "<<" && n.Style != NodeStyle::Plain; }

// Text that some reader might take for a number or a date: a sign, digit or
// point first and nothing but number characters after it.
bool LooksNumeric(std::string_view s) {
  if (s.empty()) return false;
  char c = s[0];
  if (!(c >= '0' && c <= '9') && c != '-' && c != '+' && c != '.') return false;
  bool digit = false;
  for (char ch : s) {
    if (ch >= '0' && ch <= '9') digit = true;
    else if (!std::string_view("abcdefABCDEFxXoO_.:+-").contains(ch)) return false;
  }
  return digit;
}


// Decodes the code point at s[i]; returns 0 length for an invalid sequence.
char32_t RuneAt(std::string_view s, size_t i, size_t& len) {
  auto d = utf8::DecodeAt(s, i);
  len = d.len;
  return d.rune;
}

// Code points that must be escaped in any scalar.
bool Unprintable(char32_t r) {
  if (r == '\t' || r == '\n') return false;
  if (r < 0x20 || r == 0x7f) return true;
  if (r >= 0x80 && r <= 0x9f) return true;
  return r == 0x2028 || r == 0x2029 || r == 0xfeff || (r >= 0xd800 && r <= 0xdfff) || r == 0xfffe ||
         r == 0xffff;
}

// Whether the text has only printable characters (tab and newline aside).
bool Printable(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t len = 0;
    char32_t r = RuneAt(s, i, len);
    if (len == 0 || Unprintable(r)) return false;
    i += len;
  }
  return true;
}

bool PlainAllowed(std::string_view s) {
  if (s.empty() || s.size() > 1000) return false;
  if (std::string_view("-?:,[]{}#&*!|>'\"%@`").contains(s[0])) return false;
  if (s.starts_with("...")) return false;
  if (s.front() == ' ' || s.back() == ' ') return false;
  if (s.back() == ':') return false;
  if (s.find(": ") != s.npos || s.find(" #") != s.npos) return false;
  if (s.find_first_of("\t\n\r") != s.npos) return false;
  return Printable(s);
}

std::string DoubleQuoted(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    size_t len = 0;
    char32_t r = RuneAt(s, i, len);
    if (len == 0) {  // not reached: Emit refuses text that is not UTF-8
      out += "\\uFFFD";
      ++i;
      continue;
    }
    switch (r) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case 0: out += "\\0"; break;
      case 0x07: out += "\\a"; break;
      case 0x08: out += "\\b"; break;
      case 0x0b: out += "\\v"; break;
      case 0x0c: out += "\\f"; break;
      case 0x1b: out += "\\e"; break;
      case 0x85: out += "\\N"; break;
      case 0x2028: out += "\\L"; break;
      case 0x2029: out += "\\P"; break;
      default:
        if (Unprintable(r)) {
          char buf[16];
          if (r <= 0xff) snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned>(r));
          else snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(r));
          out += buf;
        } else {
          out.append(s.substr(i, len));
        }
    }
    i += len;
  }
  return out + "\"";
}

// A multi-line text that a literal block can carry exactly.
bool LiteralAllowed(std::string_view s) {
  if (s.find('\n') == s.npos || !Printable(s)) return false;
  // Trailing spaces before a line break are fine, but a text that ends in
  // blanks after its last line break would be taken for indentation.
  size_t last = s.find_last_not_of('\n');
  if (last == s.npos) return false;  // only line breaks
  for (size_t i = 0; i < s.size(); ++i)
    if (s[i] == '\t' && (i == 0 || s[i - 1] == '\n')) return false;  // tab-indented line
  return true;
}

// Whether a text scalar needs quotes to read back as the same text, by
// this reader and by older or merging ones.
bool NeedsQuotes(const Node& n) {
  const std::string& s = n.Value;
  return !PlainAllowed(s) || ResolvePlain(s) != ScalarType::String || IsOldBoolWord(s) || IsUnmeantMergeKey(n) ||
         LooksNumeric(s);
}

bool IsStdTag(const std::string& t) {
  return t.empty() || t == "!" || t == "!!str" || t == "!!int" || t == "!!float" || t == "!!bool" ||
         t == "!!null" || t == "!!map" || t == "!!seq" || t == "!!timestamp";
}

// YAML text is UTF-8, and a byte that is not would have to be written as an
// escape that reads back as another character: such text is refused.
Err CheckText(const Node& n) {
  for (const std::string* s :
       {&n.Value, &n.Tag(), &n.Anchor(), &n.HeadComment(), &n.LineComment(), &n.FootComment()}) {
    size_t bad = utf8::FirstInvalid(*s);
    if (bad == std::string::npos) continue;
    constexpr size_t kShown = 64;
    std::string shown = s->size() > kShown ? s->substr(0, kShown) + "..." : *s;
    return Errorf("yaml: cannot encode %q: invalid UTF-8 at byte offset %d", shown, bad);
  }
  for (const Node& c : n.Content)
    if (Err e = CheckText(c)) return e;
  return nullptr;
}

class Emitter {
 public:
  explicit Emitter(const EmitOptions& o)
      : ind_(std::max(1, std::min(o.Indent, 9))),
        item_(o.PadSequenceItems ? std::max(2, ind_) : 2),
        pieces_(o.Pieces && *o.Pieces ? o.Pieces : nullptr),
        spans_(o.PieceSpans) {}

  // Where the text Document returns will stand in the whole output.
  void SetOffset(size_t at) { base_ = at; }

  // What stopped the writing: a piece's failure, or text it brought that
  // cannot be encoded.
  const Err& Error() const { return err_; }

  std::string Document(const Node& root) {
    out_.clear();
    Comments(root.HeadComment(), 0);
    if (IsBlock(root)) {
      if (!root.LineComment().empty()) Line(0, Props(root) + root.LineComment());
      else if (!Props(root).empty()) Line(0, Props(root).substr(0, Props(root).size() - 1));
      Block(root, 0);
    } else {
      std::string props = Props(root), text = Inline(root, 0);
      // The reader refuses properties before a block header on the first
      // line of a document ("!t |-"): they get a line of their own.
      if (!props.empty() && text.starts_with("|")) {
        Line(0, props.substr(0, props.size() - 1));
        props.clear();
      }
      out_ += WithLineComment(props + text, root.LineComment()) + "\n";
    }
    Comments(root.FootComment(), 0);
    return std::move(out_);
  }

 private:
  static bool IsBlock(const Node& n) {
    return (n.Kind == NodeKind::Mapping || n.Kind == NodeKind::Sequence) && !n.Content.empty();
  }

  std::string Props(const Node& n) {
    std::string p;
    if (!n.Anchor().empty()) p += "&" + n.Anchor() + " ";
    if (!IsStdTag(n.Tag()) || KeepsStdTag(n)) p += TagText(n.Tag()) + " ";
    return p;
  }

  // A tag as written. The reader ends a tag in the short form at a flow
  // indicator ("!a,b" before a quoted text or inside a flow collection),
  // refuses a "%" that starts no escape and a "#" in either form, and takes
  // "!a!b" for a named handle, so such a tag is written whole in the
  // verbatim form, which decodes "%" escapes and does not take "{", "}" or
  // "#": those are escaped.
  static std::string TagText(const std::string& tag) {
    auto uriChar = [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
             (c != '\0' && std::string_view("-;/?:@&=+$,_.!~*'()[]").find(c) != std::string_view::npos);
    };
    std::string_view suffix = std::string_view(tag).substr(tag.starts_with("!!") ? 2 : 1);
    bool shortForm = tag.starts_with("!") && tag.find_first_of(",[]{}%") == std::string::npos &&
                     suffix.find('!') == std::string_view::npos && std::all_of(tag.begin(), tag.end(), uriChar);
    if (shortForm) return tag;
    // A byte that is no URI character (a control character or blank decoded
    // from an escape, a byte of a multi-byte character) is written as its
    // escape, which the reader decodes back to the same byte.
    std::string full = tag.starts_with("!!") ? "tag:yaml.org,2002:" + tag.substr(2) : tag, out = "!<";
    for (char c : full) {
      if (uriChar(c)) {
        out += c;
      } else {
        static constexpr char kHex[] = "0123456789ABCDEF";
        auto b = static_cast<unsigned char>(c);
        out += '%';
        out += kHex[b >> 4];
        out += kHex[b & 15];
      }
    }
    return out + ">";
  }

  // A standard tag that the text alone would not give back ("!!int" on
  // "abc" would read back as text). A whole number under "!!float" reads back
  // as a number either way and stays bare.
  static bool KeepsStdTag(const Node& n) {
    if (n.Kind != NodeKind::Scalar || n.Tag().empty() || n.Tag() == "!" || n.Tag() == "!!str") return false;
    ScalarType want = n.Resolve(), plain = ResolvePlain(n.Value);
    return want != plain && !(want == ScalarType::Float && plain == ScalarType::Int);
  }

  // A value's text with its line comment at the end of its line. (Text with
  // a line comment is never a literal block, whose last line the comment
  // would join.)
  static std::string WithLineComment(std::string text, const std::string& comment) {
    return comment.empty() ? text : text + " " + comment;
  }

  void Line(int indent, std::string_view text) {
    out_.append(indent, ' ');
    out_.append(text);
    out_ += '\n';
  }

  void Comments(const std::string& c, int indent) {
    if (c.empty()) return;
    size_t start = 0;
    while (start <= c.size()) {
      size_t nl = c.find('\n', start);
      std::string_view line = std::string_view(c).substr(start, nl == c.npos ? c.npos : nl - start);
      if (line.starts_with("#")) Line(indent, line);
      else Line(indent, "# " + std::string(line));
      if (nl == c.npos) break;
      start = nl + 1;
    }
  }

  // A scalar's text in flow position, or "[]"/"{}"/alias. Literal blocks
  // continue on the following lines at indent + ind_.
  std::string Inline(const Node& n, int indent) {
    switch (n.Kind) {
      case NodeKind::Alias: return "*" + n.Value;
      case NodeKind::Sequence: return "[]";
      case NodeKind::Mapping: return "{}";
      case NodeKind::Scalar: break;
    }
    ScalarType t = n.Resolve();
    if (t != ScalarType::String) {
      // Non-text scalars are written as they are (they are valid plain
      // scalars by construction); a text that happens to need quoting is not.
      // A negative number ("-5", "-.inf") is plain too: a "-" not followed by
      // a space starts a plain scalar.
      bool negative = (t == ScalarType::Int || t == ScalarType::Float) && n.Value.size() > 1 &&
                      n.Value[0] == '-' && PlainAllowed(std::string_view(n.Value).substr(1));
      if (PlainAllowed(n.Value) || negative || t == ScalarType::Null) return n.Value.empty() ? "null" : n.Value;
    }
    const std::string& s = n.Value;
    // A comment after a block's header does not read back: a text with a
    // line comment stays on its line, quoted.
    bool wantLiteral = (n.Style == NodeStyle::Literal || n.Style == NodeStyle::Folded || s.find('\n') != s.npos) &&
                       n.LineComment().empty();
    if (wantLiteral && LiteralAllowed(s)) return LiteralBlock(s, indent);
    bool quote = n.Style == NodeStyle::DoubleQuoted || n.Style == NodeStyle::SingleQuoted || NeedsQuotes(n);
    return quote ? DoubleQuoted(s) : s;
  }

  std::string LiteralBlock(std::string_view s, int indent) {
    size_t trailing = 0;
    while (trailing < s.size() && s[s.size() - 1 - trailing] == '\n') ++trailing;
    std::string head = "|";
    if (s[0] == ' ' || s[0] == '\n') head += std::to_string(ind_);
    head += trailing == 0 ? "-" : trailing == 1 ? "" : "+";
    std::string body = head;
    std::string_view content = s.substr(0, s.size() - trailing);
    size_t start = 0;
    while (true) {
      size_t nl = content.find('\n', start);
      std::string_view line = content.substr(start, nl == content.npos ? content.npos : nl - start);
      body += '\n';
      if (!line.empty()) body += std::string(indent + ind_, ' ') + std::string(line);
      if (nl == content.npos) break;
      start = nl + 1;
    }
    for (size_t i = 1; i < trailing; ++i) body += '\n';
    return body;  // the caller ends the last line
  }

  // A piece's entries or items, each written where the placeholder's would be.
  class PieceEntries : public EntryWriter {
   public:
    PieceEntries(Emitter& e, int indent) : e_(e), indent_(indent) {}
    Err Entry(const Node& key, const Node& value) override {
      if (e_.err_) return e_.err_;
      if (Err err = CheckText(key); err || (err = CheckText(value))) return err;
      e_.Pair(key, value, indent_);
      return e_.err_;
    }
    Err Item(const Node& value) override {
      if (e_.err_) return e_.err_;
      if (Err err = CheckText(value)) return err;
      e_.Item(value, indent_);
      return e_.err_;
    }

   private:
    Emitter& e_;
    int indent_;
  };

  // A non-empty mapping or sequence whose lines start at `indent`.
  void Block(const Node& n, int indent) {
    if (err_) return;
    if (pieces_) {
      PieceEntries entries(*this, indent);
      const size_t at = out_.size();
      ++inPiece_;
      std::optional<Err> done = (*pieces_)(n, entries);
      --inPiece_;
      if (done) {
        if (*done && !err_) err_ = *done;
        if (spans_ && inPiece_ == 0) spans_->emplace_back(base_ + at, base_ + out_.size());
        return;
      }
    }
    if (n.Kind == NodeKind::Mapping) {
      for (size_t i = 0; i + 1 < n.Content.size() && !err_; i += 2) Pair(n.Content[i], n.Content[i + 1], indent);
    } else {
      for (size_t i = 0; i < n.Content.size() && !err_; ++i) Item(n.Content[i], indent);
    }
  }

  std::string Key(const Node& k) {
    if (k.Kind == NodeKind::Scalar || k.Kind == NodeKind::Alias) {
      std::string text = Inline(k, 0);
      if (text.starts_with("|")) text = DoubleQuoted(k.Value);
      std::string key = Props(k) + text;
      if (k.Kind == NodeKind::Alias) key += " ";  // "*a :" keeps the colon off the alias name
      if (key.size() <= 1000) return key;
    }
    return {};  // needs the explicit "? " form
  }

  void Pair(const Node& k, const Node& v, int indent) {
    Comments(k.HeadComment(), indent);
    Comments(v.HeadComment(), indent);
    std::string key = Key(k);
    if (key.empty()) {  // complex or very long key
      ExplicitEntry("? ", k, indent);
      ExplicitEntry(": ", v, indent);
      return;
    }
    std::string lead = key + ":";
    Value(lead, v, indent, k.LineComment());
  }

  void ExplicitEntry(const std::string& marker, const Node& n, int indent) {
    if (IsBlock(n)) {
      // The block's anchor and tag stay on the marker's line, as after "key:".
      std::string first = marker.substr(0, 1), props = Props(n);
      if (!props.empty()) first += " " + props.substr(0, props.size() - 1);
      if (!n.LineComment().empty()) first += " " + n.LineComment();
      Line(indent, first);
      Block(n, indent + ind_);
    } else {
      Line(indent, WithLineComment(marker + Props(n) + Inline(n, indent), n.LineComment()));
    }
    Comments(n.FootComment(), indent);
  }

  // Writes "lead value" where lead is "key:" at `indent`. A comment after
  // "key:" whose value is a block below is read as the key's: keyComment,
  // written there unless the value brings its own.
  void Value(const std::string& lead, const Node& v, int indent, const std::string& keyComment) {
    std::string props = Props(v);
    const std::string& comment = v.LineComment().empty() ? keyComment : v.LineComment();
    if (IsBlock(v)) {
      std::string first = lead;
      if (!props.empty()) first += " " + props.substr(0, props.size() - 1);
      if (!comment.empty()) first += " " + comment;
      Line(indent, first);
      Block(v, indent + ind_);
    } else {
      std::string text = Inline(v, indent);
      // A key's comment cannot follow a literal block (it would join its
      // last line): such a text stays on the line, quoted.
      if (!comment.empty() && text.starts_with("|")) text = DoubleQuoted(v.Value);
      Line(indent, WithLineComment(lead + " " + props + text, comment));
    }
    Comments(v.FootComment(), indent);
  }

  void Item(const Node& v, int indent) {
    Comments(v.HeadComment(), indent);
    std::string props = Props(v);
    if (!IsBlock(v)) {
      Line(indent, WithLineComment("- " + props + Inline(v, indent), v.LineComment()));
      Comments(v.FootComment(), indent);
      return;
    }
    // Render the nested block item_ columns in, then put "-" and blanks up
    // to it on its first line. The block is written in place: its first
    // line's leading blanks become the "-", or a line of its own goes
    // before it.
    const size_t at = out_.size(), lead = size_t(indent + item_);
    Block(v, indent + item_);
    bool startsWithComment = out_.size() - at > lead && out_[at + lead] == '#';
    if (!props.empty() || !v.LineComment().empty() || startsWithComment) {
      std::string first(size_t(indent), ' ');
      first += '-';
      if (!props.empty()) first += " " + props.substr(0, props.size() - 1);
      if (!v.LineComment().empty()) first += " " + v.LineComment();
      first += '\n';
      out_.insert(at, first);
      if (spans_) {  // the pieces written in the block moved down with it
        for (auto& [from, to] : *spans_) {
          if (from < base_ + at) continue;
          from += first.size();
          to += first.size();
        }
      }
    } else {
      // The block's first line starts with `lead` blanks.
      std::string first(size_t(indent), ' ');
      first += '-';
      first.append(size_t(item_ - 1), ' ');
      out_.replace(at, std::min(lead, out_.size() - at), first);
    }
    Comments(v.FootComment(), indent);
  }

  int ind_;
  int item_;  // where an item's nested block starts, counted from its "-"
  const PieceWriter* pieces_;
  std::vector<std::pair<size_t, size_t>>* spans_;
  size_t base_ = 0;
  int inPiece_ = 0;  // how many pieces are being written around this point
  Err err_;
  std::string out_;
};

// A node in flow form on one line; false when it has what the flow form
// does not carry here (an anchor, a tag of its own kind).
bool AppendFlow(const Node& n, std::string& out) {
  if (!n.Anchor().empty() || !IsStdTag(n.Tag())) return false;
  switch (n.Kind) {
    case NodeKind::Alias:
      out += "*" + n.Value;
      return true;
    case NodeKind::Sequence:
    case NodeKind::Mapping: {
      bool map = n.Kind == NodeKind::Mapping;
      out += map ? '{' : '[';
      for (size_t i = 0; i < n.Content.size(); ++i) {
        if (i > 0) out += map && i % 2 == 1 ? ": " : ", ";
        if (!AppendFlow(n.Content[i], out)) return false;
      }
      out += map ? '}' : ']';
      return true;
    }
    case NodeKind::Scalar: break;
  }
  const std::string& s = n.Value;
  ScalarType t = n.Resolve();
  if (t != ScalarType::String) {
    // Written as it is, when that reads back as the same kind of scalar.
    if (s.empty() && t == ScalarType::Null) out += "null";
    else if (ResolvePlain(s) == t && PlainAllowed(s)) out += s;
    else return false;
    return true;
  }
  // Flow indicators end a plain scalar inside a flow collection.
  bool plain = !NeedsQuotes(n) && s.find_first_of(",[]{}") == std::string::npos;
  out += plain ? s : DoubleQuoted(s);
  return true;
}

}  // namespace

Result<std::string> EmitFlow(const Node& n) {
  if (Err e = CheckText(n)) return Fail(e);
  std::string out;
  if (!AppendFlow(n, out)) return Fail(NewError("yaml: an anchor or a tag of its own cannot be written in flow form"));
  return out;
}

Result<std::string> Emit(const std::vector<Node>& documents, const EmitOptions& opts) {
  for (const Node& d : documents)
    if (Err e = CheckText(d)) return Fail(e);
  Emitter e(opts);
  std::string out;
  for (size_t i = 0; i < documents.size(); ++i) {
    if (i > 0) out += "---\n";
    e.SetOffset(out.size());
    if (out.empty()) out = e.Document(documents[i]);
    else out += e.Document(documents[i]);
    if (e.Error()) return Fail(e.Error());
  }
  return out;
}

}  // namespace qox::yaml
