/*
 * Resolves plain scalar text to a type by checking its characters by hand, and implements the Node
 * members: deep copies, a small tag code with a side record made only when a rarer field is set,
 * alias following and tag reporting. Resolve, IsNull and ShortTag call Deref first, so an alias
 * answers for its target. ShortTag falls back to Resolve when the tag is empty or "!". The file
 * also formats doubles as shortest round-trip text, builds the two error messages, and orders keys
 * naturally by code point and digit-run value.
 */
#include "pkg/yaml/node.h"

#include <charconv>
#include <iterator>
#include <cmath>
#include <cstring>

#include "pkg/printf/printf.h"

namespace qox::yaml {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// [-+]?digits with optional "_" separators (not leading), in the given base.
bool IsIntText(std::string_view s) {
  // One sign is dropped before the base prefix is checked, so "-0x1F" and "+0b101" count as
  // integers, while a bare sign leaves s empty and fails.
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  if (s.empty()) return false;
  auto all = [](std::string_view d, auto pred) {
    // The digits must be non-empty and must not start with '_'; later underscores may repeat, so
    // "1__2" passes and "_1" fails.
    if (d.empty() || d[0] == '_') return false;
    for (char c : d)
      if (c != '_' && !pred(c)) return false;
    return true;
  };
  // A prefix needs at least one more character, so "0x" alone falls through to the decimal check,
  // where 'x' fails it.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X'))
    return all(s.substr(2), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'o' || s[1] == 'O'))
    return all(s.substr(2), [](char c) { return c >= '0' && c <= '7'; });
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'b' || s[1] == 'B'))
    return all(s.substr(2), [](char c) { return c == '0' || c == '1'; });
  return all(s, IsDigit);
}

bool IsFloatText(std::string_view s) {
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  // Only these spellings count, after an optional sign: "-.inf" is a float, ".Nan" is not.
  if (s == ".inf" || s == ".Inf" || s == ".INF" || s == ".nan" || s == ".NaN" || s == ".NAN")
    return true;
  size_t i = 0, intDigits = 0, fracDigits = 0;
  // '_' counts only after the first integer digit, so "_1.0" stops at once and fails the
  // digit-count check below.
  while (i < s.size() && (IsDigit(s[i]) || (s[i] == '_' && intDigits > 0))) {
    intDigits += IsDigit(s[i]);
    ++i;
  }
  // Either side of the dot may be empty ("1." or ".5"), but a lone "." has no digits and fails.
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && (IsDigit(s[i]) || s[i] == '_')) {
      fracDigits += IsDigit(s[i]);
      ++i;
    }
  }
  if (intDigits + fracDigits == 0) return false;
  // An exponent needs a digit: "1e" and "1e+" fail and "1e5" passes. Plain "12" also passes, which
  // is why ResolvePlain tries integers first.
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) ++i;
    size_t expDigits = 0;
    while (i < s.size() && IsDigit(s[i])) ++i, ++expDigits;
    if (expDigits == 0) return false;
  }
  // Any leftover character fails the text, e.g. "1.2.3" stops at the second dot.
  return i == s.size();
}

// yyyy-m-d, optionally followed by a time of day and a zone.
bool IsTimestampText(std::string_view s) {
  size_t i = 0;
  // digits and lit share the cursor i. digits reads at most max digits and succeeds if it read at
  // least min; lit advances only on a match.
  auto digits = [&](size_t min, size_t max) {
    size_t n = 0;
    while (i < s.size() && IsDigit(s[i]) && n < max) ++i, ++n;
    return n >= min;
  };
  auto lit = [&](char c) {
    if (i < s.size() && s[i] == c) return ++i, true;
    return false;
  };
  // A date alone, such as "2001-2-3", is a timestamp.
  if (!digits(4, 4) || !lit('-') || !digits(1, 2) || !lit('-') || !digits(1, 2)) return false;
  if (i == s.size()) return true;
  // The time follows a 'T' or 't', or one or more spaces or tabs.
  if (!lit('T') && !lit('t')) {
    if (!(i < s.size() && (s[i] == ' ' || s[i] == '\t'))) return false;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  }
  if (!digits(1, 2) || !lit(':') || !digits(2, 2) || !lit(':') || !digits(2, 2)) return false;
  // The fraction takes up to 64 digits; any beyond that remain and fail the end checks.
  if (lit('.')) digits(0, 64);
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  if (i == s.size()) return true;
  if (lit('Z')) return i == s.size();
  // A zone is "Z" or a sign, one or two hour digits and an optional ":mm", e.g.
  // "2001-12-14t21:59:43.10-05".
  if (!lit('+') && !lit('-')) return false;
  if (!digits(1, 2)) return false;
  if (lit(':') && !digits(2, 2)) return false;
  return i == s.size();
}

}  // namespace

// Order matters: empty text and the null words come first (so s[0] is safe), and integers are
// tried before floats. For example, "1_000" is Int, "1.5e3" is Float, "2001-12-14" is Timestamp
// and "-" is String.
ScalarType ResolvePlain(std::string_view s) {
  if (s.empty() || s == "~" || s == "null" || s == "Null" || s == "NULL") return ScalarType::Null;
  if (s == "true" || s == "True" || s == "TRUE" || s == "false" || s == "False" || s == "FALSE")
    return ScalarType::Bool;
  char c = s[0];
  if (!IsDigit(c) && c != '-' && c != '+' && c != '.') return ScalarType::String;
  if (IsIntText(s)) return ScalarType::Int;
  if (IsFloatText(s)) return ScalarType::Float;
  if (IsTimestampText(s)) return ScalarType::Timestamp;
  return ScalarType::String;
}

namespace {

// The tags most nodes carry, by code; code 0 is no tag.
constexpr std::string_view kStdTags[] = {"",       "!",      "!!str",  "!!int",       "!!float", "!!bool",
                                         "!!null", "!!map",  "!!seq",  "!!timestamp", "!!binary"};
// Each code is the index of its text in kStdTags, and kOtherTag, equal to the table size, marks a
// tag kept in the record.
enum TagCode : uint8_t { kNoTag, kBang, kStr, kInt, kFloat, kBool, kNullTag, kMap, kSeq, kTimestamp, kBinary, kOtherTag };
static_assert(std::size(kStdTags) == kOtherTag);

// A static copy built once lets Tag() return a reference; code must be below kOtherTag.
const std::string& StdTag(uint8_t code) {
  static const std::vector<std::string> tags(std::begin(kStdTags), std::end(kStdTags));
  return tags[code];
}

const std::string& NoText() {
  static const std::string empty;
  return empty;
}

}  // namespace

// The record is copied into a new one, so copies share no record, though an alias's Target pointer
// is shared.
Node::Node(const Node& o)
    : Kind(o.Kind), Style(o.Style), tag_(o.tag_), Line(o.Line), Column(o.Column), Value(o.Value),
      Content(o.Content), extra_(o.extra_ ? std::make_unique<Extra>(*o.extra_) : nullptr) {}

Node& Node::operator=(const Node& o) {
  // Builds a full copy, then move-assigns it through the defaulted move.
  if (this != &o) *this = Node(o);
  return *this;
}

Node::Extra& Node::Ensure() {
  if (!extra_) extra_ = std::make_unique<Extra>();
  return *extra_;
}

// tag_ is kOtherTag only after SetTag has made the record, so extra_ is set here.
const std::string& Node::Tag() const { return tag_ == kOtherTag ? extra_->Tag : StdTag(tag_); }

// A standard tag, including "" for none, is kept only as its code, and stale custom text is
// cleared. For example, "!!int" gives code 3, while "!foo" goes to the record.
void Node::SetTag(std::string tag) {
  for (uint8_t i = 0; i < kOtherTag; ++i) {
    if (tag == kStdTags[i]) {
      tag_ = i;
      if (extra_) extra_->Tag.clear();
      return;
    }
  }
  Ensure().Tag = std::move(tag);
  tag_ = kOtherTag;
}

const std::string& Node::Anchor() const { return extra_ ? extra_->Anchor : NoText(); }
const std::string& Node::HeadComment() const { return extra_ ? extra_->HeadComment : NoText(); }
const std::string& Node::LineComment() const { return extra_ ? extra_->LineComment : NoText(); }
const std::string& Node::FootComment() const { return extra_ ? extra_->FootComment : NoText(); }

const std::shared_ptr<const Node>& Node::Target() const {
  static const std::shared_ptr<const Node> none;
  return extra_ ? extra_->Target : none;
}

// Setting an empty value on a node without the record leaves it without one.
void Node::SetAnchor(std::string anchor) {
  if (extra_ || !anchor.empty()) Ensure().Anchor = std::move(anchor);
}
void Node::SetHeadComment(std::string c) {
  if (extra_ || !c.empty()) Ensure().HeadComment = std::move(c);
}
void Node::SetLineComment(std::string c) {
  if (extra_ || !c.empty()) Ensure().LineComment = std::move(c);
}
void Node::SetFootComment(std::string c) {
  if (extra_ || !c.empty()) Ensure().FootComment = std::move(c);
}
void Node::SetTarget(std::shared_ptr<const Node> target) {
  if (extra_ || target) Ensure().Target = std::move(target);
}

Node Node::Scalar(std::string text, std::string tag) {
  Node n;
  n.Kind = NodeKind::Scalar;
  n.Value = std::move(text);
  n.SetTag(std::move(tag));
  return n;
}

Node Node::Null() { return Scalar("null", "!!null"); }

Node Node::Sequence(std::vector<Node> items) {
  Node n;
  n.Kind = NodeKind::Sequence;
  n.Content = std::move(items);
  return n;
}

Node Node::Mapping(std::vector<Node> kv) {
  Node n;
  n.Kind = NodeKind::Mapping;
  n.Content = std::move(kv);
  return n;
}

// An explicit tag wins. Untagged quoted, block or flow scalars are strings, and only Any or Plain
// text goes through ResolvePlain: "12" is Int when plain but String when single-quoted.
// Non-scalars report String.
ScalarType Node::Resolve() const {
  const Node& n = Deref();
  if (n.Kind != NodeKind::Scalar) return ScalarType::String;
  switch (n.tag_) {
    case kNoTag: break;  // the style or the text decides
    case kInt: return ScalarType::Int;
    case kFloat: return ScalarType::Float;
    case kBool: return ScalarType::Bool;
    case kNullTag: return ScalarType::Null;
    case kTimestamp: return ScalarType::Timestamp;
    default: return ScalarType::String;  // "!", "!!str", "!!binary", any other tag
  }
  if (n.Style != NodeStyle::Any && n.Style != NodeStyle::Plain) return ScalarType::String;
  return ResolvePlain(n.Value);
}

const Node& Node::Deref() const {
  const Node* n = this;
  // Aliases never point at aliases once parsed; the bound keeps a
  // hand-built cycle from looping.
  for (int i = 0; i < 64 && n->Kind == NodeKind::Alias && n->Target(); ++i) n = n->Target().get();
  return *n;
}

bool Node::IsNull() const {
  const Node& n = Deref();
  return n.Kind == NodeKind::Scalar && n.Resolve() == ScalarType::Null;
}

std::string Node::ShortTag() const {
  const Node& n = Deref();
  // Collections report their kind whatever their tag; "!!alias" appears only when Deref stopped on
  // an alias.
  switch (n.Kind) {
    case NodeKind::Sequence: return "!!seq";
    case NodeKind::Mapping: return "!!map";
    case NodeKind::Alias: return "!!alias";
    case NodeKind::Scalar: break;
  }
  // Tag "!" falls through to Resolve, which gives String for it, so "3.0" tagged "!" reports
  // "!!str".
  if (!n.Tag().empty() && n.Tag() != "!") return n.Tag();
  switch (n.Resolve()) {
    case ScalarType::Null: return "!!null";
    case ScalarType::Bool: return "!!bool";
    case ScalarType::Int: return "!!int";
    case ScalarType::Float: return "!!float";
    case ScalarType::Timestamp: return "!!timestamp";
    case ScalarType::String: return "!!str";
  }
  return "!!str";
}

std::string SyntaxError::Message() const {
  return Sprintf("yaml: line %d, column %d: %s", Line, Column, Msg);
}

std::string TypeError::Message() const {
  std::string s = "yaml: unmarshal errors:";
  // Each collected error goes on its own line, indented two spaces.
  for (const auto& e : Errors) s += "\n  " + e;
  return s;
}

const Err& ErrEOF() {
  // Made on the first call and then shared by every caller.
  static const Err e = NewError("EOF");
  return e;
}

const Err& ErrUnkeptTooDeep() {
  static const Err e = NewError("yaml: an unkept value nests too deep to be left undecoded");
  return e;
}

namespace {

// Shortest digits of |v| and its decimal exponent (v = 0.d1d2... * 10^dp).
void ShortestDigits(double v, std::string& digits, int& dp) {
  char buf[64];
  // Scientific form without a precision gives the shortest round-trip digits. For example, 1234.5
  // gives "1.2345e+03", so digits are "12345" and dp is 4.
  auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::scientific);
  std::string_view s(buf, r.ptr - buf);
  size_t e = s.find('e');
  std::string_view mant = s.substr(0, e);
  int exp = 0;
  // A '+' is skipped by hand because from_chars does not read one.
  std::from_chars(s.data() + e + 1 + (s[e + 1] == '+'), s.data() + s.size(), exp);
  digits.clear();
  for (char c : mant)
    if (c != '.') digits += c;
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  dp = exp + 1;
  // Zero yields digits "0" with dp 1, so it prints as "0".
  if (digits == "0") dp = 1;
}

}  // namespace

std::string FormatFloat(double v) {
  if (std::isnan(v)) return ".nan";
  if (std::isinf(v)) return v > 0 ? ".inf" : "-.inf";
  std::string d;
  int dp = 0;
  ShortestDigits(v, d, dp);
  // signbit keeps the sign of -0.0, which prints "-0".
  std::string out = std::signbit(v) ? "-" : "";
  int exp = dp - 1;
  // Decimal exponents below -4 or from 6 up use the exponent form: 1e6 gives "1e+06" and 1.5e-7
  // gives "1.5e-07".
  if (exp < -4 || exp >= 6) {
    out += d[0];
    if (d.size() > 1) out += "." + d.substr(1);
    out += exp < 0 ? "e-" : "e+";
    int a = exp < 0 ? -exp : exp;
    if (a < 10) out += '0';
    out += std::to_string(a);
    return out;
  }
  // For example, 0.00012 has digits "12" and dp -3, giving "0.00012".
  if (dp <= 0) return out + "0." + std::string(-dp, '0') + d;
  // For example, 1200 has digits "12" and dp 4, giving "1200"; 1234.5 takes the last branch and
  // gives "1234.5".
  if (static_cast<size_t>(dp) >= d.size()) return out + d + std::string(dp - d.size(), '0');
  return out + d.substr(0, dp) + "." + d.substr(dp);
}

namespace {

// Decodes one UTF-8 code point (invalid bytes stand for themselves).
char32_t NextRune(std::string_view s, size_t& i) {
  unsigned char c = s[i];
  // The lead byte sets the length (0xxxxxxx 1, 110xxxxx 2, 1110xxxx 3, 11110xxx 4, else 1). A
  // sequence cut off by the end is read as one byte.
  int n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
  if (i + n > s.size()) n = 1;
  char32_t r = n == 1 ? c : n == 2 ? (c & 0x1f) : n == 3 ? (c & 0x0f) : (c & 0x07);
  // Each following byte adds its low six bits: C3 A9 gives (0x03<<6)|0x29 = 0xE9.
  for (int k = 1; k < n; ++k) r = (r << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
  i += n;
  return r;
}

bool RuneIsLetter(char32_t r) {
  if (r < 0x80) return (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z');
  return r >= 0xAA;  // outside ASCII, letters far outnumber everything else
}
bool RuneIsDigit(char32_t r) { return r >= '0' && r <= '9'; }

}  // namespace

bool NaturalLess(std::string_view a, std::string_view b) {
  std::vector<char32_t> ar, br;
  for (size_t i = 0; i < a.size();) ar.push_back(NextRune(a, i));
  for (size_t i = 0; i < b.size();) br.push_back(NextRune(b, i));
  // digits records whether the last equal rune was a digit, i.e. whether the first difference lies
  // inside a number.
  bool digits = false;
  for (size_t i = 0; i < ar.size() && i < br.size(); ++i) {
    if (ar[i] == br[i]) {
      digits = RuneIsDigit(ar[i]);
      continue;
    }
    bool al = RuneIsLetter(ar[i]), bl = RuneIsLetter(br[i]);
    // Letters compare by code point, so 'I' sorts before 'i'.
    if (al && bl) return ar[i] < br[i];
    // Against a non-letter, a letter sorts first inside a number ("a1b" < "a12") and last
    // elsewhere ("a_" < "ab").
    if (al || bl) return digits ? al : bl;
    // Two non-letters: compare the digit runs that start here by value.
    size_t ai = i, bi = i;
    while (ai < ar.size() && RuneIsDigit(ar[ai])) ++ai;
    while (bi < br.size() && RuneIsDigit(br[bi])) ++bi;
    auto value = [](const std::vector<char32_t>& r, size_t from, size_t to) {
      // Compare long runs without overflow: strip leading zeros, then by length.
      while (from < to && r[from] == '0') ++from;
      return std::u32string(r.begin() + from, r.begin() + to);
    };
    std::u32string av = value(ar, i, ai), bv = value(br, i, bi);
    // The runs start at the differing rune: "item2" against "item10" compares "2" with "10", so
    // "item2" comes first.
    if (av.size() != bv.size()) return av.size() < bv.size();
    if (av != bv) return av < bv;
    // Runs of equal value order by run length, so "a1" sorts before "a01"; two non-digits end with
    // a plain code point comparison.
    if (ai != bi) return ai < bi;
    return ar[i] < br[i];
  }
  // When one text is a prefix of the other, the shorter one comes first.
  return ar.size() < br.size();
}

}  // namespace qox::yaml
