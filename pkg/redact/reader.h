// The redactor's token reader: the classes of characters, and the reader
// that cuts a text into tokens, each byte taken once and looked at ahead a
// few times more (the grammar is in redact.cpp's header). Internal to
// pkg/redact.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "pkg/redact/redact.h"

namespace qox::redact::internal {

// ======================= character classes =======================

enum Class : uint8_t {
  kOther,
  kLetter,
  kDigit,
  kNameMark,  // "_", ".", "-"
  kBlank,
  kLineEnd,
  kQuote,
  kBackslash,
  kColon,
  kEquals,
  kOpen,   // "[", "{", "(", "<"
  kClose,  // "]", "}", ")", ">"
  kSep,    // "&", ",", ";"
  kEscape,  // the escape character of a terminal's control sequences
};

inline constexpr std::array<Class, 256> kClasses = [] {
  std::array<Class, 256> t{};
  for (int c = 'a'; c <= 'z'; ++c) t[c] = kLetter;
  for (int c = 'A'; c <= 'Z'; ++c) t[c] = kLetter;
  for (int c = '0'; c <= '9'; ++c) t[c] = kDigit;
  t['_'] = t['.'] = t['-'] = kNameMark;
  t[' '] = t['\t'] = kBlank;
  t['\n'] = t['\r'] = kLineEnd;
  t['"'] = t['\''] = kQuote;
  t['\\'] = kBackslash;
  t[':'] = kColon;
  t['='] = kEquals;
  t['['] = t['{'] = t['('] = t['<'] = kOpen;
  t[']'] = t['}'] = t[')'] = t['>'] = kClose;
  t['&'] = t[','] = t[';'] = kSep;
  t['\x1b'] = kEscape;
  return t;
}();

inline Class ClassOf(char c) { return kClasses[static_cast<unsigned char>(c)]; }
inline bool IsLower(char c) { return c >= 'a' && c <= 'z'; }
inline bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }
inline bool IsDigit(char c) { return c >= '0' && c <= '9'; }
inline bool IsAlpha(char c) { return ClassOf(c) == kLetter; }
inline constexpr std::array<bool, 256> kNameChars = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = kClasses[c] == kLetter || kClasses[c] == kDigit || kClasses[c] == kNameMark;
  return t;
}();
inline bool IsNameChar(char c) { return kNameChars[static_cast<unsigned char>(c)]; }
inline bool IsBlank(char c) { return ClassOf(c) == kBlank; }
inline bool IsSpace(char c) { return IsBlank(c) || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
inline char LowerChar(char c) { return IsUpper(c) ? static_cast<char>(c - 'A' + 'a') : c; }

inline bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (LowerChar(a[i]) != LowerChar(b[i])) return false;
  return true;
}

// ======================= the token reader =======================

enum class Tok : uint8_t {
  Name,
  Blanks,
  LineEnd,
  Quote,
  Colon,
  Equals,
  Arrow,      // "=>"
  SchemeSep,  // "://" or ":\/\/"
  PemBegin,
  PemEnd,
  Mark,
  Escape,  // a terminal's colour or cursor sequence: "\e[36m"
  Other,
};

// Its offsets have 32 bits, as a Span's: a token is 16 bytes, which a
// function returns in two registers rather than through memory.
struct Token {
  Tok kind;
  uint32_t begin, end;
  char ch = 0;     // the quote's character; the byte of an Other
  uint8_t level = 0;  // a quote's: how many JSON strings deep it closes
  // An Other's: the dashes of a "-----BEGIN " whose label does not end in
  // dashes, which a hidden run inside it may make end so in the output.
  bool unended = false;
};
static_assert(sizeof(Token) == 16);

// The largest level of quotes told apart (\" inside \" inside "...").
inline constexpr uint8_t kMaxQuoteLevel = 3;

// Test builds count the bytes read; the release build does not.
#ifdef QOX_TEST_HOOKS
inline constexpr bool kCountReads = true;
#else
inline constexpr bool kCountReads = false;
#endif

// A span of the text, in offsets of 32 bits: half the memory a pass writes
// for its spans, which a fresh process pays for page by page (Redact hides
// a text of 4 GiB or more whole).
struct Span {
  uint32_t begin, end;
};

// A stack of at most N entries in place: the strings and brackets open
// on a line, pushed and popped at each quote of a text full of them.
template <typename T, size_t N>
class Stack {
 public:
  size_t size() const { return n_; }
  bool empty() const { return n_ == 0; }
  void clear() { n_ = 0; }
  void push_back(const T& v) {
    if (n_ < N) a_[n_++] = v;
  }
  void pop_back() { --n_; }
  void resize(size_t k) { n_ = std::min(k, n_); }
  T& operator[](size_t k) { return a_[k]; }
  const T& operator[](size_t k) const { return a_[k]; }
  T& back() { return a_[n_ - 1]; }
  const T& back() const { return a_[n_ - 1]; }
  const T* begin() const { return a_.data(); }
  const T* end() const { return a_.data() + n_; }

 private:
  std::array<T, N> a_{};
  size_t n_ = 0;
};

// The reader of a text's tokens. Spans of it known to be hidden already
// (the registered values found, in order and apart) each come as one mark,
// as our own "[REDACTED]" does: a second pass over the output reads the
// same tokens as the first read over the text.
class Reader {
 public:
  explicit Reader(std::string_view t, std::span<const Span> marks = {})
      : t_(t), n_(t.size()), end_(t.size()), marks_(marks) {
    NextMark();
  }

  bool Done() const { return i_ >= end_; }
  // Whether a mark not yet read is known. The marks may be given as the
  // reading goes: each before the reader reaches it (MoreMarks), and the
  // tokens are those of a reading given them all at once, as each token
  // reads no further than the next mark.
  bool MarkAhead() const { return mark_ < marks_.size(); }
  void MoreMarks(std::span<const Span> marks) {
    marks_ = marks;
    NextMark();
  }
  size_t Reads() const { return reads_; }
  void Count(size_t bytes) {
    if constexpr (kCountReads) reads_ += bytes;
  }

  [[gnu::always_inline]] Token Next() {
    if (i_ == n_) return Marked();
    const size_t b = i_;
    const char c = t_[i_];
    const Class cls = ClassOf(c);
    // Names first, by a test and not the switch's jump: most tokens are.
    if (cls == kLetter || cls == kDigit) return Name(b);
    switch (cls) {
      case kNameMark:
        if (c == '-' && Dashes()) return Pem(b);
        return Name(b);
      case kBlank: {
        size_t e = i_ + 1;
        while (e < n_ && IsBlank(t_[e])) ++e;
        return Take(Tok::Blanks, b, e);
      }
      case kLineEnd: {
        size_t e = i_ + 1;
        if (c == '\r' && e < n_ && t_[e] == '\n') ++e;
        return Take(Tok::LineEnd, b, e);
      }
      case kQuote:
        return Take(Tok::Quote, b, b + 1, c, 0);
      case kBackslash: {
        // A run of backslashes: before a quote, the quote's level; else
        // text ("\/" of a JSON string's slash is read by the URI rule).
        size_t e = i_ + 1;
        while (e < n_ && t_[e] == '\\') ++e;
        if (e < n_ && (t_[e] == '"' || t_[e] == '\'')) {
          const size_t run = e - b;
          uint8_t level = 0;
          if (run % 2 == 1) {
            level = 1;
            for (size_t r = run; r > 1 && level < kMaxQuoteLevel; r = (r - 1) / 2) ++level;
          }
          return Take(Tok::Quote, b, e + 1, t_[e], level);
        }
        if (e + 3 <= n_ && t_[e] == '/' && e - b == 1) return Take(Tok::Other, b, e + 1, '/');
        return Take(Tok::Other, b, e, '\\');
      }
      case kColon:
        if (b + 1 < n_ && t_[b + 1] == '/' && Match(b, "://")) return Take(Tok::SchemeSep, b, b + 3);
        if (b + 1 < n_ && t_[b + 1] == '\\' && Match(b, ":\\/\\/")) return Take(Tok::SchemeSep, b, b + 5);
        return Take(Tok::Colon, b, b + 1, ':');
      case kEquals:
        if (b + 1 < n_ && t_[b + 1] == '>') return Take(Tok::Arrow, b, b + 2);
        return Take(Tok::Equals, b, b + 1, '=');
      case kEscape: {
        // ESC "[", parameters ("0"-"9", ";", "?"), a letter: a terminal's
        // control sequence, which stands for nothing in the text.
        size_t e = b + 1;
        if (e < n_ && t_[e] == '[') {
          // Our mark right after the escape byte is a mark.
          if (e + 1 < n_ && t_[e + 1] == 'R' && Match(e, kRedacted)) return Take(Tok::Other, b, b + 1, c);
          ++e;
          while (e < n_ && (IsDigit(t_[e]) || t_[e] == ';' || t_[e] == '?')) ++e;
          if (e < n_ && IsAlpha(t_[e])) return Take(Tok::Escape, b, e + 1);
          Count(std::min(e + 1, n_) - b);
        }
        return Take(Tok::Other, b, b + 1, c);
      }
      case kOpen:
        if (c == '[' && b + 1 < n_ && t_[b + 1] == 'R' && Match(b, kRedacted)) {
          return Take(Tok::Mark, b, b + kRedacted.size());
        }
        return Take(Tok::Other, b, b + 1, c);
      default:
        return Take(Tok::Other, b, b + 1, c);
    }
  }

 private:
  // The tokens read no further than the next mark; n_ is where it starts.
  void NextMark() { n_ = mark_ < marks_.size() ? marks_[mark_].begin : end_; }

  Token Marked() {
    const Span m = marks_[mark_++];
    NextMark();
    return Take(Tok::Mark, m.begin, m.end);
  }

  // Whether `lit` is written at `at`, its matching bytes and the first
  // that differs counted as read.
  bool Match(size_t at, std::string_view lit) {
    size_t k = 0;
    while (k < lit.size() && at + k < n_ && t_[at + k] == lit[k]) ++k;
    Count(std::min(k + 1, n_ - std::min(at, n_)));
    return k == lit.size();
  }

  Token Take(Tok kind, size_t b, size_t e, char ch = 0, uint8_t level = 0) {
    Count(e - b);
    i_ = e;
    return Token{kind, static_cast<uint32_t>(b), static_cast<uint32_t>(e), ch, level};
  }

  // Whether five dashes start at i_ (a look of at most five bytes).
  bool Dashes() {
    size_t e = i_;
    while (e < n_ && e - i_ < 5 && t_[e] == '-') ++e;
    Count(e - i_);
    return e - i_ == 5;
  }

  // A name, which ends before a run of five dashes ("key-----BEGIN").
  [[gnu::always_inline]] Token Name(size_t b) {
    size_t e = b + 1;
    while (e < n_ && IsNameChar(t_[e])) {
      if (t_[e] == '-' && e + 1 < n_ && t_[e + 1] == '-' && Match(e, "-----")) break;
      ++e;
    }
    return Take(Tok::Name, b, e);
  }

  // "-----BEGIN label-----" or "-----END" at b; else the run of dashes.
  Token Pem(size_t b) {
    size_t e = b;
    while (e < n_ && t_[e] == '-') ++e;
    Count(e - b);
    if (e - b == 5 && Match(e, "BEGIN ")) {
      size_t labelEnd = e + 6;
      while (labelEnd < n_ && labelEnd - e < 70 && t_[labelEnd] != '\n' && t_[labelEnd] != '-') ++labelEnd;
      Count(labelEnd - e);
      if (Match(labelEnd, "-----")) return Untaken(Tok::PemBegin, b, labelEnd + 5);
      // No PEM line: the dashes alone, and the words after them are read
      // as any line's ("-----BEGIN x password=...").
      Token dashes = Untaken(Tok::Other, b, e, '-');
      dashes.unended = true;
      return dashes;
    }
    if (e - b == 5 && Match(e, "END")) return Untaken(Tok::PemEnd, b, e + 3);
    return Untaken(Tok::Other, b, e, '-');
  }

  // A token whose bytes were counted as they were looked at.
  Token Untaken(Tok kind, size_t b, size_t e, char ch = 0) {
    i_ = e;
    return Token{kind, static_cast<uint32_t>(b), static_cast<uint32_t>(e), ch, 0};
  }

  std::string_view t_;
  size_t n_;  // the end of the text, or the start of the next mark
  size_t end_;
  std::span<const Span> marks_;
  size_t mark_ = 0;
  size_t i_ = 0;
  size_t reads_ = 0;
};

}  // namespace qox::redact::internal
