/*
 * Turns a JSONPath text into a list of fragments in one left-to-right pass. Run reads the root
 * "$", then sends each "." step to DotMember and each "[" step to Bracket. Bracket reads quoted
 * names, indexes and slices through BracketMember, Quoted and Integer, and filter or script text
 * through Parenthesised. All these helpers share the cursor i_ and append to out_, so each one
 * leaves i_ just past what it read. Parsing stops at the first error, and no helper calls itself,
 * so nesting depth never grows the stack.
 */
#include "pkg/jsonpath/jsonpath.h"

#include <charconv>

#include "pkg/printf/printf.h"

namespace qox::jsonpath {

// A value outside the listed kinds falls out of the switch and gets "jsonpath.Unknown".
std::string_view KindName(Kind k) {
  switch (k) {
    case Kind::Root: return "jsonpath.Root";
    case Kind::Child: return "jsonpath.Child";
    case Kind::Index: return "jsonpath.Index";
    case Kind::Wildcard: return "jsonpath.Wildcard";
    case Kind::Slice: return "jsonpath.Slice";
    case Kind::Filter: return "jsonpath.Filter";
    case Kind::Script: return "jsonpath.Script";
    case Kind::RecursiveDescent: return "jsonpath.RecursiveDescent";
    case Kind::Union: return "jsonpath.Union";
  }
  return "jsonpath.Unknown";
}

namespace {

// Digits and '-' count as name bytes, so ".0" and ".x-y_z" are Child names, not indexes. Every
// byte from 0x80 up also counts, so a UTF-8 name passes whole without being decoded.
bool NameByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
         c >= 0x80;
}

bool Digit(char c) { return c >= '0' && c <= '9'; }

// A one-pass reader over the path text.
class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s) {}

  Result<std::vector<Fragment>> Run() {
    if (s_.empty()) return Fail(NewError("JSONPath: empty path"));
    if (s_[0] != '$') return Unexpected();
    out_.push_back({Kind::Root, "$", std::nullopt});
    i_ = 1;
    while (i_ < s_.size()) {
      if (s_[i_] == '.') {
        ++i_;
        // For "..[" the loop turns again and Bracket reads the selector. "..name" and "..*" go on
        // to DotMember, which reports "$.." as an unexpected end.
        if (i_ < s_.size() && s_[i_] == '.') {
          ++i_;
          out_.push_back({Kind::RecursiveDescent, "..", std::nullopt});
          // "..name", "..*" or "..[...]"
          if (i_ < s_.size() && s_[i_] == '[') continue;
        }
        if (Err e = DotMember()) return Fail(e);
      } else if (s_[i_] == '[') {
        if (Err e = Bracket()) return Fail(e);
      } else {
        return Unexpected();
      }
    }
    return std::move(out_);
  }

 private:
  std::unexpected<Err> Unexpected() const {
    if (i_ >= s_.size()) return Fail(NewError("JSONPath: unexpected end of path"));
    // The offset is the cursor's byte position. For "$x" that gives: unexpected "x" at offset 1.
    return Fail(Errorf("JSONPath: unexpected %q at offset %d", std::string(1, s_[i_]), i_));
  }
  Err UnexpectedErr() const { return Unexpected().error(); }

  void SkipBlanks() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t')) ++i_;
  }

  // After "." (or ".."): a name or "*".
  Err DotMember() {
    if (i_ < s_.size() && s_[i_] == '*') {
      ++i_;
      out_.push_back({Kind::Wildcard, "*", std::nullopt});
      return {};
    }
    size_t start = i_;
    while (i_ < s_.size() && NameByte(static_cast<unsigned char>(s_[i_]))) ++i_;
    if (i_ == start) return UnexpectedErr();
    out_.push_back({Kind::Child, std::string(s_.substr(start, i_ - start)), std::nullopt});
    return {};
  }

  // A quoted name starting at the quote; escapes resolved.
  Result<std::string> Quoted() {
    // Only the same quote character ends the name, so a ' inside "..." is kept as written.
    char q = s_[i_++];
    std::string v;
    while (i_ < s_.size() && s_[i_] != q) {
      if (s_[i_] == '\\') {
        // A backslash as the last byte leaves the loop with i_ at the end, which gives the
        // unterminated error.
        if (++i_ >= s_.size()) break;
        char c = s_[i_];
        switch (c) {
          case 'n': v += '\n'; break;
          case 't': v += '\t'; break;
          case 'r': v += '\r'; break;
          default: v += c;  // \' \" \\ and anything else stand for themselves
        }
        ++i_;
        continue;
      }
      v += s_[i_++];
    }
    if (i_ >= s_.size()) return Fail(NewError("JSONPath: unterminated quoted name"));
    ++i_;  // the closing quote
    return v;
  }

  // An optionally signed decimal integer that fits in 64 bits.
  Result<int64_t> Integer() {
    size_t start = i_;
    // Only '-' is taken as a sign. "+1" fails as an unexpected "+".
    if (i_ < s_.size() && s_[i_] == '-') ++i_;
    size_t digits = i_;
    while (i_ < s_.size() && Digit(s_[i_])) ++i_;
    // A lone "-" fails at the byte after it: "$[-]" reports "]" at offset 3.
    if (i_ == digits) return Unexpected();
    int64_t v = 0;
    auto text = s_.substr(start, i_ - start);
    // from_chars fails for values past the int64 range, such as 9223372036854775808 or any value
    // with more than 19 digits, and that becomes the out-of-range error quoting the text.
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || p != text.data() + text.size()) {
      return Fail(Errorf("JSONPath: index %q out of range", std::string(text)));
    }
    return v;
  }

  // "(" ... ")" with nested parentheses counted and quoted texts skipped;
  // returns the text from the opening to the closing parenthesis.
  Result<std::string_view> Parenthesised() {
    // The cursor is on the opening '(', so depth reaches 1 at once. Quoted texts are skipped
    // whole, so the ')' in "(@.x == ')')" is not counted.
    size_t start = i_;
    size_t depth = 0;
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (c == '\'' || c == '"') {
        auto q = Quoted();
        if (!q) return Fail(q.error());
        continue;
      }
      ++i_;
      if (c == '(') {
        ++depth;
      } else if (c == ')') {
        // The returned text runs from the outer '(' through its matching ')', both included.
        if (--depth == 0) return s_.substr(start, i_ - start);
      }
    }
    return Fail(NewError("JSONPath: unterminated expression"));
  }

  struct Member {
    Kind kind;
    std::string text;
    std::optional<int64_t> index;
  };

  // One member of a bracket: a quoted name, an index or a slice.
  Result<Member> BracketMember() {
    SkipBlanks();
    if (i_ >= s_.size()) return Unexpected();
    char c = s_[i_];
    if (c == '\'' || c == '"') {
      auto q = Quoted();
      if (!q) return Fail(q.error());
      return Member{Kind::Child, std::move(*q), std::nullopt};
    }
    size_t start = i_;
    std::optional<int64_t> first;
    // A leading ':' means a slice with no start, as in "::2".
    if (c != ':') {
      auto n = Integer();
      if (!n) return Fail(n.error());
      first = *n;
    }
    size_t end = i_;
    SkipBlanks();
    if (i_ >= s_.size() || s_[i_] != ':') {
      // The Index text is the number as written after any leading blanks, e.g. "-1" for "[ -1 ]",
      // and its value is kept alongside.
      return Member{Kind::Index, std::string(s_.substr(start, end - start)), first};
    }
    // A slice: up to three integers, each optional, separated by ":".
    for (int colons = 0; i_ < s_.size() && s_[i_] == ':'; ++colons) {
      // At most two colons are allowed. For "$[1:2:3:4]", the third ':' sits at offset 7, which is
      // what the error reports.
      if (colons == 2) return Unexpected();
      ++i_;
      SkipBlanks();
      if (i_ < s_.size() && (s_[i_] == '-' || Digit(s_[i_]))) {
        // Slice bounds are parsed only to check their form and range; their values are not kept.
        auto n = Integer();
        if (!n) return Fail(n.error());
        SkipBlanks();
      }
    }
    // Blanks inside the slice are kept as written; only trailing blanks are trimmed.
    std::string text(s_.substr(start, i_ - start));
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
    return Member{Kind::Slice, std::move(text), std::nullopt};
  }

  Err Close() {
    SkipBlanks();
    if (i_ >= s_.size() || s_[i_] != ']') return UnexpectedErr();
    ++i_;
    return {};
  }

  // From "[" to its "]".
  Err Bracket() {
    ++i_;
    SkipBlanks();
    if (i_ >= s_.size()) return UnexpectedErr();
    char c = s_[i_];
    if (c == '*') {
      ++i_;
      out_.push_back({Kind::Wildcard, "*", std::nullopt});
      return Close();
    }
    // A '(' directly after '[' is a Script. After '?', a '(' must follow, so "$[?@.a]" fails at
    // "@".
    if (c == '?' || c == '(') {
      if (c == '?') ++i_;
      if (i_ >= s_.size() || s_[i_] != '(') return UnexpectedErr();
      auto expr = Parenthesised();
      if (!expr) return expr.error();
      // A Filter's text gets the "?" prefix; a Script's text is just the parenthesised part.
      out_.push_back({c == '?' ? Kind::Filter : Kind::Script, (c == '?' ? "?" : "") + std::string(*expr),
                      std::nullopt});
      return Close();
    }
    std::vector<Member> members;
    for (;;) {
      auto m = BracketMember();
      if (!m) return m.error();
      members.push_back(std::move(*m));
      SkipBlanks();
      if (i_ < s_.size() && s_[i_] == ',') {
        ++i_;
        continue;
      }
      break;
    }
    if (Err e = Close()) return e;
    // A single member keeps its own kind, text and index.
    if (members.size() == 1) {
      out_.push_back({members[0].kind, std::move(members[0].text), members[0].index});
      return {};
    }
    // A union keeps only its members' texts, joined by ",", with names unquoted and index values
    // dropped: ['a','b'] gives "a,b".
    std::string text;
    for (size_t k = 0; k < members.size(); ++k) {
      if (k) text += ',';
      text += members[k].text;
    }
    out_.push_back({Kind::Union, std::move(text), std::nullopt});
    return {};
  }

  std::string_view s_;
  size_t i_ = 0;
  std::vector<Fragment> out_;
};

}  // namespace

Result<std::vector<Fragment>> Parse(std::string_view path) { return Parser(path).Run(); }

}  // namespace qox::jsonpath
