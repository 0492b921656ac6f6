// The lines of a netrc file and of a ".pgpass" file, wherever they are
// printed: each hides its passwords at its line's end, when the whole line
// read so. Internal to pkg/redact.
#pragma once

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/redact/reader.h"

namespace qox::redact::internal {

// The netrc keywords.
inline bool IsNetrcKeyword(std::string_view w) {
  return w == "machine" || w == "default" || w == "login" || w == "password" || w == "passwd" || w == "account" ||
         w == "port" || w == "macdef";
}

// The netrc lines of a text.
class NetrcLines {
 public:
  NetrcLines(std::string_view t, Reader& r, std::vector<Span>& hidden) : t_(t), r_(r), hidden_(hidden) {}

  // Every token of a line but its end.
  void Read(const Token& tok) {
    if (n_.on) {
      ReadToken(tok);
    } else if (tok.kind == Tok::Name) {
      // Outside an entry, a name of seven bytes ("machine", "default") or
      // a keyword first on a line after an entry's may start one: any
      // other is passed over here.
      const size_t len = tok.end - tok.begin;
      if (len == 7 || (len <= 8 && !lineHadToken_ && prevLine_)) {
        ReadToken(tok);
      } else {
        lineHadToken_ = true;
      }
    } else if (tok.kind != Tok::Blanks) {
      lineHadToken_ = true;
    }
  }

  // A netrc line: "machine" or "default" anywhere, or a keyword first on a
  // line that follows a netrc line (blank lines between). Its passwords are
  // hidden at the line's end if every word pair read as netrc's.
  void ReadToken(const Token& tok) {
    if (tok.kind == Tok::Blanks) {
      if (n_.on && n_.inValue) n_.inValue = false, n_.afterValue = true;
      if (n_.on && n_.afterKeyword) n_.afterKeyword = false, n_.expectValue = true;
      return;
    }
    if (tok.kind == Tok::LineEnd) return;
    const bool first = !lineHadToken_;
    lineHadToken_ = true;
    if (!n_.on) {
      if (tok.kind != Tok::Name) return;
      const std::string_view w(t_.data() + tok.begin, tok.end - tok.begin);
      // Only "machine" and "default" start an entry, or a keyword right
      // after an entry's line.
      if (w.size() > 8 || (w.size() != 7 && !(first && prevLine_))) return;
      r_.Count(w.size());
      const bool starts = w == "machine" || w == "default" || (first && prevLine_ && IsNetrcKeyword(w));
      if (!starts) return;
      Reset();
      n_.on = true;
      seen_ = true;
      KeywordToken(w);
      return;
    }
    if (n_.broken) return;
    if (n_.expectValue || n_.inValue) {
      if (n_.expectValue) {
        n_.expectValue = false;
        n_.inValue = true;
        n_.valueBegin = tok.begin;
      }
      n_.valueEnd = tok.end;
      return;
    }
    if (n_.afterKeyword || n_.afterValue || n_.expectKeyword) {
      if (tok.kind != Tok::Name) {
        n_.broken = true;
        return;
      }
      const std::string_view w(t_.data() + tok.begin, tok.end - tok.begin);
      r_.Count(std::min<size_t>(w.size(), 9));
      if (w.size() > 8 || !IsNetrcKeyword(w)) {
        n_.broken = true;
        return;
      }
      CloseValue();
      KeywordToken(w);
      return;
    }
    n_.broken = true;
  }

  void KeywordToken(std::string_view w) {
    CloseValue();
    n_.afterValue = false;
    n_.afterKeyword = w != "default";
    n_.expectKeyword = w == "default";
    n_.secretValue = w == "password" || w == "passwd" || w == "account";
    n_.valueBegin = n_.valueEnd = 0;
  }

  void CloseValue() {
    if (n_.valueEnd > n_.valueBegin) {
      if (t_[n_.valueEnd - 1] == ':') {
        n_.broken = true;
      } else if (n_.secretValue) {
        n_.hidden.push_back({static_cast<uint32_t>(n_.valueBegin), static_cast<uint32_t>(n_.valueEnd)});
      }
      n_.secretValue = false;
      n_.valueBegin = n_.valueEnd = 0;
      n_.inValue = false;
      n_.afterValue = true;
    }
  }

  void EndLine() {
    const bool hadToken = lineHadToken_;
    lineHadToken_ = false;
    if (n_.on) {
      CloseValue();
      const bool ok = !n_.broken && !n_.afterKeyword && !n_.expectValue;
      if (ok) {
        for (const Span& s : n_.hidden) Hide(s.begin, s.end);
      }
      prevLine_ = ok;
      Reset();
      return;
    }
    if (hadToken) prevLine_ = false;  // a blank line keeps an entry going
  }

  // Whether a netrc line started since the last call.
  bool TakeSeen() { return std::exchange(seen_, false); }

  // A netrc line's state made anew, its list's room kept.
  void Reset() {
    std::vector<Span> hidden = std::move(n_.hidden);
    hidden.clear();
    n_ = Netrc{};
    n_.hidden = std::move(hidden);
  }

 private:
  struct Netrc {
    bool on = false, broken = false;
    bool afterKeyword = false, expectValue = false, inValue = false, afterValue = false, expectKeyword = false;
    bool secretValue = false;
    size_t valueBegin = 0, valueEnd = 0;
    std::vector<Span> hidden;
  };


  void Hide(size_t b, size_t e) {
    if (b < e) hidden_.push_back({static_cast<uint32_t>(b), static_cast<uint32_t>(e)});
  }

  std::string_view t_;
  Reader& r_;
  std::vector<Span>& hidden_;
  Netrc n_;
  bool lineHadToken_ = false;
  bool prevLine_ = false;
  bool seen_ = false;
};

// A ".pgpass" line.
class PgpassLine {
 public:
  PgpassLine(std::string_view t, std::vector<Span>& hidden) : t_(t), hidden_(hidden) {}
  bool Broken() const { return p_.broken; }

  // A line of five fields split by ":" (host, port, database, user,
  // password), none of the first four empty, no blanks between (blanks may
  // end the line), a field's own ":" and "\\" escaped ("pa\\:ss"): its last
  // field is a password.
  [[gnu::always_inline]] void Read(const Token& tok) {
    if (p_.broken) return;
    if (p_.trailing && tok.kind != Tok::Blanks) {
      p_.broken = true;
      return;
    }
    switch (tok.kind) {
      case Tok::Blanks:
        if (p_.colons == 4 && p_.field) {
          p_.trailing = true;
        } else if (p_.field || p_.colons > 0) {
          p_.broken = true;
        }
        return;
      case Tok::Colon:
        if (p_.escapedAt == tok.begin) {
          p_.field = true;
          return;
        }
        if (!p_.field || ++p_.colons > 4) p_.broken = true;
        p_.field = false;
        if (p_.colons == 4) p_.last = tok.end;
        return;
      case Tok::SchemeSep:
      case Tok::Quote:
        p_.broken = true;
        return;
      case Tok::Other:
        // An odd run of backslashes escapes the byte after it.
        if (tok.ch == '\\' && (tok.end - tok.begin) % 2 == 1) p_.escapedAt = tok.end;
        p_.field = true;
        return;
      default:
        p_.field = true;
        return;
    }
  }

  // Whether the line read as a .pgpass line.
  bool EndLine(size_t at) {
    const Pgpass p = p_;
    p_ = Pgpass{};
    if (p.broken || p.colons != 4 || p.last >= at) return false;
    size_t e = at;
    while (e > p.last && IsBlank(t_[e - 1])) --e;
    if (e > p.last) Hide(p.last, e);
    return e > p.last;
  }

 private:
  struct Pgpass {
    bool broken = false, field = false;
    bool trailing = false;  // blanks after the password
    int colons = 0;
    size_t last = 0;
    size_t escapedAt = SIZE_MAX;  // the byte after a "\\"
  };


  void Hide(size_t b, size_t e) {
    if (b < e) hidden_.push_back({static_cast<uint32_t>(b), static_cast<uint32_t>(e)});
  }

  std::string_view t_;
  std::vector<Span>& hidden_;
  Pgpass p_;
};

}  // namespace qox::redact::internal
