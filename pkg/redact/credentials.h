// Credentials and where they stand: the forms of a credential (a Bearer's,
// a Basic's, a token's), connection URIs and their passwords, and the rule
// that watches a line's URIs. Internal to pkg/redact.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/redact/reader.h"

namespace qox::redact::internal {

inline std::string PercentDecoded(std::string_view s) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Standard base64 (padding optional); nothing for any other text.
inline std::optional<std::string> Base64Decoded(std::string_view s) {
  while (!s.empty() && s.back() == '=') s.remove_suffix(1);
  if (s.empty() || s.size() % 4 == 1) return std::nullopt;
  std::string out;
  uint32_t bits = 0;
  int count = 0;
  for (char c : s) {
    const int v = IsUpper(c)   ? c - 'A'
                  : IsLower(c) ? c - 'a' + 26
                  : IsDigit(c) ? c - '0' + 52
                  : c == '+'   ? 62
                  : c == '/'   ? 63
                               : -1;
    if (v < 0) return std::nullopt;
    bits = (bits << 6) | static_cast<uint32_t>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return out;
}

inline bool IsTokenMark(char c) { return std::string_view("_-.+/=~").find(c) != std::string_view::npos; }

// The lengths from which a word reads as a credential rather than as a word
// of a sentence: with a digit or a mark, or without.
inline constexpr size_t kCredentialWithMarks = 8;
inline constexpr size_t kCredentialAlone = 20;

// A word that reads as a credential ("token expired" does not): a letter,
// and eight characters or more with a digit or one of the marks tokens are
// made of, or twenty characters or more.
inline bool LooksLikeCredential(std::string_view word) {
  if (word.size() < kCredentialWithMarks) return false;
  if (std::none_of(word.begin(), word.end(), IsAlpha)) return false;
  if (word.size() >= kCredentialAlone) return true;
  return std::any_of(word.begin(), word.end(), [](char c) { return IsDigit(c) || IsTokenMark(c); });
}

// "user:password" in base64: the credentials of a Basic scheme ("Basic
// plan" names a plan).
inline bool IsBasicCredential(std::string_view word) {
  auto decoded = Base64Decoded(word);
  return decoded && decoded->find(':') != std::string::npos;
}

enum class Scheme : uint8_t { None, Bearer, Basic, Token, Pat };

inline Scheme SchemeOf(std::string_view word) {
  switch (word.size()) {
    case 6: return EqualFold(word, "bearer") ? Scheme::Bearer : Scheme::None;
    case 5:
      if (EqualFold(word, "basic")) return Scheme::Basic;
      return EqualFold(word, "token") ? Scheme::Token : Scheme::None;
    case 3: return EqualFold(word, "pat") ? Scheme::Pat : Scheme::None;
    default: return Scheme::None;
  }
}

// An authority that is a plain host and port ("localhost:8080", "h:"): its
// colon is no password's.
inline bool IsHostAndPort(std::string_view authority, size_t colon) {
  if (authority.find('@') != std::string_view::npos) return false;
  const std::string_view port = authority.substr(colon + 1);
  return std::all_of(port.begin(), port.end(), IsDigit);
}

// The password of a URI's text after "://" ("user:PASSWORD@host/db"), as
// offsets in it. People write passwords unencoded, so a password may hold
// "@", "/", "?" and "#": it ends at the last "@" of the authority (the text
// before the first "/", "?" or "#"); when the authority has none and is not
// a plain host and port, at the URI's last "@" ("u:pa/ss@db/app"). A user
// name holds none of ":/?#@[", so a bracketed host ("[::1]:8080") has none.
inline std::optional<std::pair<size_t, size_t>> UriPassword(std::string_view uri) {
  const size_t colon = uri.find(':');
  if (colon == std::string_view::npos || uri.substr(0, colon).find_first_of("/?#@[") != std::string_view::npos) {
    return std::nullopt;
  }
  const std::string_view authority = uri.substr(0, uri.find_first_of("/?#"));
  size_t userEnd = authority.rfind('@');
  if (userEnd == std::string_view::npos) {
    if (colon < authority.size() && IsHostAndPort(authority, colon)) return std::nullopt;
    userEnd = uri.rfind('@');
  }
  if (userEnd == std::string_view::npos || userEnd < colon) return std::nullopt;
  return std::make_pair(colon + 1, userEnd);
}

// Where a URI that starts at `start` (after "://") ends: at a blank, a
// quote, an angle bracket, the next "://", or `limit`.
inline size_t UriEnd(std::string_view text, size_t start, size_t limit) {
  for (size_t i = start; i < limit; ++i) {
    const char c = text[i];
    if (IsSpace(c) || c == '"' || c == '\'' || c == '<' || c == '>' || c == '`') return i;
    if (c == ':' && text.substr(i, 3) == "://") return i;
  }
  return limit;
}

// The connection URIs' passwords in a text ("postgresql://u:PW@h/db"): one
// URI ends at a blank or where the next one starts.
inline std::vector<std::string_view> UriPasswords(std::string_view text) {
  std::vector<std::string_view> found;
  for (size_t at = text.find("://"); at != std::string_view::npos; at = text.find("://", at + 3)) {
    const size_t start = at + 3;
    const std::string_view uri = text.substr(start, UriEnd(text, start, text.size()) - start);
    if (auto pw = UriPassword(uri)) found.push_back(uri.substr(pw->first, pw->second - pw->first));
  }
  return found;
}

// The credential of an Authorization header's value: "Bearer TOKEN",
// "token TOKEN" (when TOKEN reads as a credential) and "Basic CREDENTIALS"
// where CREDENTIALS is the base64 of "user:password" (so "Basic plan" is a
// plan's name). The scheme is matched in any case.
inline std::optional<std::string_view> HeaderCredential(std::string_view value) {
  const size_t blank = value.find_first_of(" \t");
  if (blank == std::string_view::npos) return std::nullopt;
  const Scheme scheme = SchemeOf(value.substr(0, blank));
  if (scheme == Scheme::None || scheme == Scheme::Pat) return std::nullopt;
  std::string_view credential = value.substr(blank);
  credential.remove_prefix(std::min(credential.find_first_not_of(" \t"), credential.size()));
  if (credential.empty() || credential.find_first_of(" \t\r\n\v\f") != std::string_view::npos) return std::nullopt;
  if (scheme == Scheme::Token && !LooksLikeCredential(credential)) return std::nullopt;
  if (scheme == Scheme::Basic && !IsBasicCredential(credential)) return std::nullopt;
  return credential;
}

// The URIs of a line: "scheme://" starts one, a blank, a quote, an angle
// bracket or the line's end ends it. At its end its password is hidden
// ("x://u:PASSWORD@h"; people write passwords unencoded, so one may hold
// "@", "/", "?" and "#": see UriPassword), or a user name that reads as a
// credential ("https://ghp_x@host").
class UriRule {
 public:
  UriRule(std::string_view t, Reader& r, std::vector<Span>& hidden) : t_(t), r_(r), hidden_(hidden) {}
  bool On() const { return u_.on; }
  // Whether a URI started since the last call.
  bool TakeSeen() { return std::exchange(seen_, false); }


  void Read(const Token& tok) {
    if (tok.kind == Tok::SchemeSep) {
      End(tok.begin);
      seen_ = true;
      u_ = Uri{};
      u_.on = true;
      u_.start = tok.end;
      return;
    }
    if (!u_.on) return;
    switch (tok.kind) {
      case Tok::Blanks:
      case Tok::LineEnd:
      case Tok::Quote:
      case Tok::PemBegin:
      case Tok::PemEnd:
        End(tok.begin);
        return;
      case Tok::Colon:
        if (u_.colon == SIZE_MAX) u_.colon = tok.begin;
        return;
      case Tok::Other: {
        const char c = tok.ch;
        if (c == '<' || c == '>' || c == '`') {
          End(tok.begin);
          return;
        }
        if (c == '@') {
          u_.lastAt = tok.begin;
          if (u_.authorityEnd == SIZE_MAX) u_.lastAtInAuthority = tok.begin;
        }
        if (c == '/' || c == '?' || c == '#' || c == '\\') {
          if (u_.authorityEnd == SIZE_MAX) u_.authorityEnd = tok.begin;
        }
        if (u_.colon == SIZE_MAX && (c == '/' || c == '?' || c == '#' || c == '@' || c == '[' || c == '\\'))
          u_.userBroken = true;
        return;
      }
      default:
        return;
    }
  }

  void End(size_t end) {
    if (!u_.on) return;
    const Uri u = u_;
    u_ = Uri{};
    const size_t authorityEnd = std::min(u.authorityEnd, end);
    // A user name that reads as a credential, with no password.
    if (u.lastAtInAuthority != SIZE_MAX && (u.colon == SIZE_MAX || u.colon > u.lastAtInAuthority)) {
      const std::string_view user = t_.substr(u.start, u.lastAtInAuthority - u.start);
      r_.Count(user.size());
      const bool digit = std::any_of(user.begin(), user.end(), IsDigit);
      if ((LooksLikeCredential(user) && digit) || user.size() >= kCredentialAlone) Hide(u.start, u.lastAtInAuthority);
      return;
    }
    if (u.colon == SIZE_MAX || u.userBroken || u.colon >= end) return;
    size_t userEnd = u.lastAtInAuthority;
    if (userEnd == SIZE_MAX) {
      if (u.colon < authorityEnd) {
        // A plain host and port keeps its ":" and everything after it.
        bool port = true;
        r_.Count(authorityEnd - u.colon);
        for (size_t i = u.colon + 1; i < authorityEnd && port; ++i) port = IsDigit(t_[i]);
        if (port) return;
      }
      userEnd = u.lastAt;
    }
    if (userEnd == SIZE_MAX || userEnd < u.colon) return;
    Hide(u.colon + 1, userEnd);
  }

 private:
  struct Uri {
    bool on = false;
    size_t start = 0;
    size_t colon = SIZE_MAX;       // the first ":"
    bool userBroken = false;       // "/?#@[" before it
    size_t authorityEnd = SIZE_MAX;
    size_t lastAtInAuthority = SIZE_MAX;
    size_t lastAt = SIZE_MAX;
  };

  void Hide(size_t b, size_t e) {
    if (b < e) hidden_.push_back({static_cast<uint32_t>(b), static_cast<uint32_t>(e)});
  }

  std::string_view t_;
  Reader& r_;
  std::vector<Span>& hidden_;
  Uri u_;
  bool seen_ = false;
};

// An Oracle JDBC address, "jdbc:oracle:thin:scott/PASSWORD@host:1521/db":
// after "jdbc:oracle:<driver>:", the user to the first "/", the password to
// the last "@" before the address's end (a blank, a quote, an angle
// bracket or the line's end).
class JdbcOracleRule {
 public:
  JdbcOracleRule(std::string_view t, Reader& r, std::vector<Span>& hidden) : t_(t), r_(r), hidden_(hidden) {}

  // Whether an address's "jdbc" came since the last call.
  bool TakeSeen() { return std::exchange(seen_, false); }

  void Read(const Token& tok) {
    // Only "jdbc" starts an address.
    if (step_ == 0 && (tok.kind != Tok::Name || tok.end - tok.begin != 4)) return;
    if (step_ < kBody) {
      Prefix(tok);
      return;
    }
    switch (tok.kind) {
      case Tok::Blanks:
      case Tok::LineEnd:
      case Tok::Quote:
        End();
        Prefix(tok);
        return;
      case Tok::Other:
        if (tok.ch == '<' || tok.ch == '>') {
          End();
        } else if (tok.ch == '/' && slash_ == SIZE_MAX && at_ == SIZE_MAX) {
          // The password starts after the slash, also after a JSON
          // string's "\/".
          slash_ = tok.end - 1;
        } else if (tok.ch == '@') {
          at_ = tok.begin;
        }
        return;
      default:
        return;
    }
  }

  void End() {
    if (step_ == kBody && slash_ != SIZE_MAX && at_ != SIZE_MAX && slash_ + 1 < at_) {
      hidden_.push_back({static_cast<uint32_t>(slash_ + 1), static_cast<uint32_t>(at_)});
    }
    step_ = 0;
  }

 private:
  // "jdbc", ":", "oracle", ":", the driver, ":", and the body.
  static constexpr int kBody = 6;

  void Prefix(const Token& tok) {
    const std::string_view word(t_.data() + tok.begin, tok.end - tok.begin);
    bool next = false;
    switch (step_) {
      case 0:
      case 2:
        next = tok.kind == Tok::Name && word.size() == (step_ == 0 ? 4u : 6u) &&
               (r_.Count(word.size()), EqualFold(word, step_ == 0 ? "jdbc" : "oracle"));
        break;
      case 4: next = tok.kind == Tok::Name; break;
      default: next = tok.kind == Tok::Colon; break;
    }
    step_ = next ? step_ + 1 : (tok.kind == Tok::Name && word.size() == 4 && EqualFold(word, "jdbc") ? 1 : 0);
    if (step_ == kBody) slash_ = at_ = SIZE_MAX;
    seen_ |= step_ > 0;
  }

  std::string_view t_;
  Reader& r_;
  std::vector<Span>& hidden_;
  int step_ = 0;
  size_t slash_ = SIZE_MAX, at_ = SIZE_MAX;
  bool seen_ = false;
};

}  // namespace qox::redact::internal
