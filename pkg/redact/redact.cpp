// The redactor: which texts are secrets, and one pass over a text that
// replaces them by "[REDACTED]".
//
// The whole grammar is in this file, beside the rule for names:
//
//   name      letters, digits, "_", ".", "-" starting with a letter or "_"
//             ("DB_PASSWORD", "X-Api-Key", "app.secret", "access_token")
//   secret?   IsSecretName(name), below
//   pair      name "=" value           anywhere (env lines, flags, query
//                                      strings, "Executing the command")
//             name ":" value           a header or YAML line: anywhere for an
//                                      HTTP header name (Authorization,
//                                      Proxy-Authorization, Cookie,
//                                      Set-Cookie, a hyphenated secret name)
//                                      or a name of several parts; a lone
//                                      word ("token:") only at a line's start
//                                      or before a credential scheme
//             quoted ":" value         a JSON member, "name" or 'name', also
//                                      inside a JSON string (\"name\")
//   value     quoted                   to its closing quote
//             "{" or "[" ...           a JSON value, to its closing bracket
//             scheme credential        "Bearer X", "Basic X", "token X",
//                                      "pat X": the header form keeps the
//                                      scheme, the other forms hide both
//             PEM block                to its END line
//             "|" or ">"               a YAML block: its more indented lines
//             word                     to a blank, "&", ",", ";" or the end
//                                      of the string it stands in; a quote
//                                      inside it runs to its closing quote
//   uri       scheme "://" user ":" password "@" host ...
//   scheme    ("bearer" | "basic" | "token") credential, under any name or
//             none; "password" X on a netrc line
//   PEM       "-----BEGIN ... PRIVATE KEY-----" ... "-----END"
//   registered values (env files, qox's own environment, "-e" values, the
//             stored token) in every form they may be written in
//
// Redact reads its input once, left to right: the scanner never moves back
// but over the blanks before a name, and each look ahead ends at a
// position the scanner then moves past, so its time is linear in the text.
// The registered values are matched in the same pass by one automaton
// (Aho-Corasick) over all their forms. What is to be hidden is gathered as
// spans of the input, and each run of hidden text is written once as
// "[REDACTED]". A value that already reads "[REDACTED]" is left alone, so
// redacting a redacted text changes nothing.
#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include "pkg/jsontext/jsontext.h"
#include "pkg/printf/printf.h"
#include "pkg/redact/redact.h"
#include "pkg/strutil/strutil.h"

extern char** environ;

namespace qox::redact {

namespace {

bool IsLower(char c) { return c >= 'a' && c <= 'z'; }
bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlpha(char c) { return IsLower(c) || IsUpper(c); }
bool IsAlnum(char c) { return IsAlpha(c) || IsDigit(c); }
bool IsNameChar(char c) { return IsAlnum(c) || c == '_' || c == '.' || c == '-'; }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsSpace(char c) { return IsBlank(c) || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
char LowerChar(char c) { return IsUpper(c) ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (LowerChar(a[i]) != LowerChar(b[i])) return false;
  return true;
}

// ======================= the rule for names =======================

using WordSet = std::set<std::string, std::less<>>;

bool InWithPlural(const WordSet& words, std::string_view part) {
  if (words.contains(part)) return true;
  return part.size() > 1 && part.back() == 's' && words.contains(part.substr(0, part.size() - 1));
}

// The words that, as a part of a name (with or without a plural "s"), say
// that its value is a secret.
bool IsSecretWord(std::string_view part) {
  static const WordSet words = {"token", "secret", "password", "passwd", "pass", "pwd", "passphrase", "passcode",
                                "pat", "key", "apikey", "privkey", "auth", "authorization", "credential", "cred",
                                "cookie", "private", "jwt"};
  return InWithPlural(words, part);
}

// The words that say so wherever they stand in a part ("PGPASSWORD",
// "MYSECRETVALUE", "NPMTOKEN").
constexpr std::array<std::string_view, 4> kSecretInfixes = {"password", "passwd", "secret", "token"};

// A key named by what it is for, written as one word: "AUTHKEY",
// "ACCESSKEY", "PRIVATEKEY", "SIGNINGKEY" ("MONKEY" and "HOCKEY" are not).
bool IsJoinedKey(std::string_view part) {
  static const WordSet uses = {"access", "account", "api", "app", "auth", "client", "crypt", "deploy",
                               "encrypt", "encryption", "hmac", "licence", "license", "master", "priv", "private",
                               "secret", "service", "session", "sign", "signing", "ssh"};
  if (part.ends_with('s')) part.remove_suffix(1);
  if (!part.ends_with("key")) return false;
  return uses.contains(part.substr(0, part.size() - 3));
}

// The words that name a plain property of a secret rather than the secret
// itself ("AUTH_URL", "TOKEN_TTL", "PASSWORD_MIN_LENGTH", "JWT_EXPIRES_IN"):
// where it is, how it is named, sent or checked, how long it lives, how many
// there are. A few words that only follow such a word ("in", a unit) count
// with them.
bool IsPropertyWord(std::string_view part) {
  static const WordSet words = {
      "url", "uri", "endpoint", "domain", "provider", "name", "region", "prefix", "ttl", "subnet", "file",
      "path", "count", "limit", "length", "lifetime", "timeout", "expiry", "expiration", "expire", "issuer",
      "audience", "algorithm", "alg", "method", "scope", "header", "tokenizer", "type", "mode",
      // what follows an expiry or a length
      "in", "at", "after", "day", "hour", "minute", "sec", "second", "ms", "byte", "char", "character"};
  return part == "prefixes" || InWithPlural(words, part);
}

// The names of the headers that carry credentials, as parts of a name.
bool IsHeaderWord(std::string_view part) { return part == "authorization" || part == "auth" || part == "cookie"; }

// A word before a secret word that makes the name a number of them
// ("MAX_TOKENS", "NUM_KEYS").
bool IsQuantifier(std::string_view part) { return part == "max" || part == "min" || part == "num"; }

// The key files of ssh ("ID_RSA", "ID_ECDSA").
bool IsKeyFileAlgorithm(std::string_view part) { return part == "rsa" || part == "dsa" || part == "ecdsa"; }

bool IsSecretPart(std::string_view part) {
  for (std::string_view infix : kSecretInfixes) {
    if (part.find(infix) != std::string_view::npos) return true;
  }
  return IsSecretWord(part) || IsJoinedKey(part);
}

// Whether a name holds, in any case, a text that every secret word holds:
// most names hold none, and are ordinary without being taken apart.
bool MayBeSecretName(std::string_view name) {
  static constexpr std::array<std::string_view, 13> kStems = {"pas", "pwd", "secret", "token", "pat", "key", "auth",
                                                              "cred", "cookie", "priv", "jwt", "rsa", "dsa"};
  for (size_t i = 0; i + 3 <= name.size(); ++i) {
    const char c = LowerChar(name[i]);
    if (std::string_view("pstkacjrd").find(c) == std::string_view::npos) continue;
    for (std::string_view stem : kStems) {
      if (stem[0] == c && i + stem.size() <= name.size() && EqualFold(name.substr(i, stem.size()), stem)) return true;
    }
  }
  return false;
}

// Calls f with each part of a name, in lower case: parts end at every
// character that is not a letter or digit, between a letter and a digit,
// where a lower-case letter meets an upper-case one, and before the last
// capital of a run followed by a lower-case letter ("DBPass": "db", "pass").
template <class F>
void ForEachPart(std::string_view name, F&& f) {
  std::array<char, 256> small;
  std::string large;
  char* lowered = small.data();
  if (name.size() > small.size()) {
    large.resize(name.size());
    lowered = large.data();
  }
  size_t start = 0;
  bool open = false;
  for (size_t i = 0; i <= name.size(); ++i) {
    const char c = i < name.size() ? name[i] : '\0';
    const char prev = i > 0 ? name[i - 1] : '\0';
    const char next = i + 1 < name.size() ? name[i + 1] : '\0';
    const bool alnum = IsAlnum(c);
    const bool split = !alnum || (IsUpper(c) && IsLower(prev)) || (IsUpper(c) && IsUpper(prev) && IsLower(next)) ||
                       (IsDigit(c) != IsDigit(prev));
    if (split && open) {
      f(std::string_view(lowered + start, i - start));
      open = false;
    }
    if (alnum) {
      lowered[i] = LowerChar(c);
      if (!open) start = i, open = true;
    }
  }
}

// The value of a switch ("COOKIE_SECURE=true", "AUTH_ENABLED=false") holds
// no secret, and hiding such a word would hide it in every line.
bool IsSwitchWord(std::string_view value) {
  for (std::string_view word : {"true", "false", "null", "none", "enabled", "disabled"})
    if (EqualFold(value, word)) return true;
  return false;
}

// The names of HTTP headers that carry credentials; such a name hides its
// value wherever it stands in a line ("curl -H Authorization:tok").
bool IsHeaderName(std::string_view name) {
  if (name.find('.') != std::string_view::npos) return false;
  if (EqualFold(name, "authorization") || EqualFold(name, "proxy-authorization") || EqualFold(name, "cookie") ||
      EqualFold(name, "set-cookie")) {
    return true;
  }
  return name.find('-') != std::string_view::npos && IsSecretName(name);
}

// A cookie header's value is the rest of its line ("a=1; b=2").
bool IsCookieHeader(std::string_view name) { return EqualFold(name, "cookie") || EqualFold(name, "set-cookie"); }

// A name of one part ("token", "Password"): in a sentence it is a word, not
// a key.
bool IsLoneWord(std::string_view name) {
  if (name.find_first_of("_.-") != std::string_view::npos) return false;
  for (size_t i = 1; i < name.size(); ++i)
    if (IsDigit(name[i]) != IsDigit(name[i - 1]) || (IsUpper(name[i]) && !IsUpper(name[i - 1]))) return false;
  return true;
}

// ======================= values =======================

std::string PercentDecoded(std::string_view s) {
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
std::optional<std::string> Base64Decoded(std::string_view s) {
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

// A word that reads as a credential rather than as a word of a sentence
// ("token expired"): eight characters or more, with a digit or one of the
// marks tokens are made of, or twenty characters or more.
bool LooksLikeCredential(std::string_view word) {
  if (word.size() >= 20) return true;
  if (word.size() < 8) return false;
  return std::any_of(word.begin(), word.end(),
                     [](char c) { return IsDigit(c) || std::string_view("_-.+/=~").find(c) != std::string_view::npos; });
}

// A word of a sentence: lower-case letters only ("of", "expired").
bool IsPlainWord(std::string_view word) { return !word.empty() && std::all_of(word.begin(), word.end(), IsLower); }

// "user:password" in base64: the credentials of a Basic scheme ("Basic
// plan" names a plan).
bool IsBasicCredential(std::string_view word) {
  auto decoded = Base64Decoded(word);
  return decoded && decoded->find(':') != std::string::npos;
}

enum class Scheme { None, Bearer, Basic, Token, Pat };

Scheme SchemeOf(std::string_view word) {
  if (EqualFold(word, "bearer")) return Scheme::Bearer;
  if (EqualFold(word, "basic")) return Scheme::Basic;
  if (EqualFold(word, "token")) return Scheme::Token;
  if (EqualFold(word, "pat")) return Scheme::Pat;
  return Scheme::None;
}

// Whether a scheme's credential is one: under a secret name every word is;
// elsewhere a Bearer's unless it is a word of a sentence ("Bearer of bad
// news"), a Basic's when it is base64 of "user:password", a token's when it
// reads as a credential.
bool IsCredentialOf(Scheme scheme, std::string_view word, bool underSecretName) {
  if (word.empty() || word.starts_with(kRedacted)) return false;
  if (underSecretName) return true;
  switch (scheme) {
    case Scheme::Bearer: return !IsPlainWord(word);
    case Scheme::Basic: return IsBasicCredential(word) || LooksLikeCredential(word);
    case Scheme::Token: return LooksLikeCredential(word);
    default: return false;
  }
}

// The characters of a credential after a scheme (RFC 7235's token68, and
// what tokens are written with).
bool IsCredentialChar(char c) {
  static const std::array<bool, 256> table = [] {
    std::array<bool, 256> t{};
    for (int k = 0; k < 256; ++k) t[k] = IsAlnum(static_cast<char>(k));
    for (char m : std::string_view("-._~+/=!#$%*^|:@")) t[static_cast<unsigned char>(m)] = true;
    return t;
  }();
  return table[static_cast<unsigned char>(c)];
}

// An authority that is a plain host and port ("localhost:8080", "h:"): its
// colon is no password's.
bool IsHostAndPort(std::string_view authority, size_t colon) {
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
std::optional<std::pair<size_t, size_t>> UriPassword(std::string_view uri) {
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
size_t UriEnd(std::string_view text, size_t start, size_t limit) {
  for (size_t i = start; i < limit; ++i) {
    const char c = text[i];
    if (IsSpace(c) || c == '"' || c == '\'' || c == '<' || c == '>' || c == '`') return i;
    if (c == ':' && text.substr(i, 3) == "://") return i;
  }
  return limit;
}

// The connection URIs' passwords in a text ("postgresql://u:PW@h/db"): one
// URI ends at a blank or where the next one starts.
std::vector<std::string_view> UriPasswords(std::string_view text) {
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
std::optional<std::string_view> HeaderCredential(std::string_view value) {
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

// ======================= registered values =======================

// Every registered value in every form in which it may be written (as it
// is, inside JSON strings with and without the HTML-safe escapes, inside
// Go-quoted text), matched together by one Aho-Corasick automaton. The
// automaton is built anew after a registration, at the next Redact, and
// shared with the passes running then.
class Dictionary {
 public:
  explicit Dictionary(const std::set<std::string>& forms) {
    nodes_.emplace_back();
    for (const auto& f : forms) Add(f);
    Link();
  }
  bool Empty() const { return nodes_.size() == 1; }

  // The state after `c`; longest() of the state is the length of the
  // longest form ending there (0 for none).
  int Step(int state, unsigned char c) const {
    while (true) {
      if (int next = Child(state, c); next >= 0) return next;
      if (state == 0) return 0;
      state = nodes_[state].fail;
    }
  }
  size_t Longest(int state) const { return nodes_[state].longest; }

 private:
  struct Node {
    std::vector<std::pair<unsigned char, int>> edges;  // sorted by byte
    int fail = 0;
    size_t depth = 0;
    size_t longest = 0;  // the longest form that ends here, itself or by its fail links
  };
  int Child(int state, unsigned char c) const {
    if (state == 0) return root_[c];
    const auto& e = nodes_[state].edges;
    auto it = std::lower_bound(e.begin(), e.end(), c, [](const auto& p, unsigned char b) { return p.first < b; });
    return it != e.end() && it->first == c ? it->second : -1;
  }
  void Add(std::string_view form) {
    int s = 0;
    for (char ch : form) {
      const auto c = static_cast<unsigned char>(ch);
      int next = s == 0 ? root_[c] : Child(s, c);
      if (next < 0) {
        next = static_cast<int>(nodes_.size());
        nodes_.emplace_back();
        nodes_.back().depth = nodes_[s].depth + 1;
        if (s == 0) {
          root_[c] = next;
        } else {
          auto& e = nodes_[s].edges;
          e.insert(std::lower_bound(e.begin(), e.end(), c, [](const auto& p, unsigned char b) { return p.first < b; }),
                   {c, next});
        }
      }
      s = next;
    }
    nodes_[s].longest = form.size();
  }
  // Breadth first: each node's fail link is the longest proper suffix of
  // its text that is a prefix of some form.
  void Link() {
    std::vector<int> order;
    for (int c = 0; c < 256; ++c)
      if (root_[c] >= 0) order.push_back(root_[c]);
    for (size_t k = 0; k < order.size(); ++k) {
      const int s = order[k];
      nodes_[s].longest = std::max(nodes_[s].longest, nodes_[nodes_[s].fail].longest);
      for (const auto& [c, child] : nodes_[s].edges) {
        nodes_[child].fail = Step(nodes_[s].fail, c);
        order.push_back(child);
      }
    }
  }

  std::vector<Node> nodes_;
  std::array<int, 256> root_ = [] {
    std::array<int, 256> a;
    a.fill(-1);
    return a;
  }();
};

struct Registry {
  std::mutex mu;
  std::set<std::string> secrets;
  std::set<std::string> forms;
  std::shared_ptr<const Dictionary> dictionary;  // null after a registration
};
Registry& Registered() {
  static auto* r = new Registry();
  return *r;
}

std::shared_ptr<const Dictionary> CurrentDictionary() {
  auto& r = Registered();
  std::lock_guard lk(r.mu);
  if (!r.dictionary) r.dictionary = std::make_shared<const Dictionary>(r.forms);
  return r.dictionary;
}

std::string Unquoted(std::string quoted) { return quoted.substr(1, quoted.size() - 2); }

// ======================= the scanner =======================

struct Span {
  size_t begin, end;
};

class Scanner {
 public:
  Scanner(std::string_view text, const Dictionary& dict) : t_(text), n_(text.size()), dict_(dict) {}

  std::string Run() {
    while (i_ < n_) {
      Catch(i_);
      if (i_ >= Limit()) PopString();
      const char c = t_[i_];
      if (c == '\n') {
        NewLine();
        ++i_;
      } else if (c == '"' || c == '\'' || (c == '\\' && i_ + 1 < n_ && t_[i_ + 1] == '"')) {
        Quote();
      } else if (c == '[' && t_.substr(i_, kRedacted.size()) == kRedacted) {
        Mark();
      } else if (c == '-' && t_.substr(i_, 11) == "-----BEGIN ") {
        Pem(i_, false);
      } else if (IsAlpha(c) || c == '_') {
        Name();
      } else {
        ++i_;
      }
    }
    Catch(n_);
    return Output();
  }

 private:
  // ---- positions ----


  void PopString() {
    while (!strings_.empty() && i_ >= strings_.back()) strings_.pop_back();
  }
  // Where a value found now must end at the latest: at the end of the
  // innermost string the scanner stands in (n_ outside).
  size_t Limit() const { return strings_.empty() ? n_ : strings_.back(); }

  void NewLine() {
    prevLineNetrc_ = lineNetrc_;
    lineNetrc_ = false;
    firstWordDone_ = false;
  }

  // Feeds the registered values' automaton up to `to`.
  void Catch(size_t to) {
    if (dict_.Empty()) {
      fed_ = to;
      return;
    }
    for (; fed_ < to; ++fed_) {
      state_ = dict_.Step(state_, static_cast<unsigned char>(t_[fed_]));
      if (size_t len = dict_.Longest(state_)) Hide(fed_ + 1 - len, fed_ + 1, registered_);
    }
  }

  void Hide(size_t b, size_t e, std::vector<Span>& into) {
    if (b >= e) return;
    // Spans come in order of their ends (registered values) or of their
    // starts (the grammar); a span that reaches back over earlier ones
    // takes them in.
    while (!into.empty() && into.back().end >= b) {
      b = std::min(b, into.back().begin);
      e = std::max(e, into.back().end);
      into.pop_back();
    }
    into.push_back({b, e});
  }
  void Hide(size_t b, size_t e) { Hide(b, e, grammar_); }

  // Whether the text at `at` is a value that hides nothing when hidden:
  // empty, a switch's word, or already hidden.
  bool PlainAt(size_t b, size_t e) const {
    return b >= e || IsSwitchWord(t_.substr(b, e - b)) || t_.substr(b, kRedacted.size()) == kRedacted;
  }

  size_t SkipBlanks(size_t at) const {
    while (at < n_ && IsBlank(t_[at])) ++at;
    return at;
  }

  // Whether a name at `at` stands first on its line: after the line's
  // indentation and a list's "-" or a trace's ">" or "<", or first in a
  // bracket or after a comma of a map's printed form
  // ("map[Authorization:[pat ...]]"). Looks back over blanks only.
  bool AtLineStart(size_t at) const {
    size_t i = at;
    while (i > 0 && IsBlank(t_[i - 1])) --i;
    if (i > 0 && (t_[i - 1] == '-' || t_[i - 1] == '>' || t_[i - 1] == '<')) {
      --i;
      while (i > 0 && IsBlank(t_[i - 1])) --i;
    }
    return i == 0 || std::string_view("\n\r[{,").find(t_[i - 1]) != std::string_view::npos;
  }

  // The column of `at` in its line (looks back to the line's start).
  size_t ColumnOf(size_t at) const {
    size_t i = at;
    while (i > 0 && t_[i - 1] != '\n') --i;
    return at - i;
  }

  // A mark of a hidden text, and the rest of the word it was a part of
  // ("[REDACTED]Bearer" was "...credentialBearer", one word): nothing in it
  // is read again, so a redacted text comes back unchanged.
  void Mark() {
    firstWordDone_ = true;
    i_ += kRedacted.size();
    const size_t limit = Limit();
    i_ = NameEnd(i_, limit);
  }

  // Where a name that starts at `b` ends: at a character no name holds, or
  // at a PEM line's dashes ("key-----BEGIN").
  size_t NameEnd(size_t b, size_t limit) const {
    size_t e = b;
    while (e < limit && IsNameChar(t_[e]) && !(t_[e] == '-' && t_.substr(e, 5) == "-----")) ++e;
    return e;
  }

  // ---- quoted text ----

  // The closing quote of a string whose text starts at `from`: `q` alone for
  // '"' or '\'' (a '"' escaped by an odd run of backslashes does not close),
  // or \" inside a JSON string (a closing \" has a run of 4k+1 backslashes).
  // Ends at the line's end or `limit` when unclosed; `closed` says which.
  size_t QuoteEnd(size_t from, char q, bool escaped, size_t limit, bool& closed) const {
    size_t run = 0;
    for (size_t i = from; i < limit; ++i) {
      const char c = t_[i];
      if (c == '\n') break;
      if (c == q) {
        if (q == '\'' && !escaped) {
          closed = true;
          return i;
        }
        if (!escaped && run % 2 == 0) {
          closed = true;
          return i;
        }
        if (escaped && run % 4 == 1) {
          closed = true;
          return i - 1;
        }
      }
      run = c == '\\' ? run + 1 : 0;
    }
    closed = false;
    size_t nl = from;
    while (nl < limit && t_[nl] != '\n') ++nl;
    return nl;
  }

  // A quote: the name of a member when a ":" follows its closing quote,
  // else the start of a string the scanner reads on inside.
  void Quote() {
    const bool escaped = t_[i_] == '\\';
    const char q = escaped ? '"' : t_[i_];
    const size_t open = escaped ? 2 : 1;
    // A run of backslashes before a quote that is no \" of JSON inside JSON
    // (\\" is an escaped backslash, \\\" an escaped quote): not a string.
    if (escaped && i_ > 0 && t_[i_ - 1] == '\\') {
      i_ += 2;
      return;
    }
    const size_t textStart = i_ + open;
    bool closed = false;
    const size_t close = QuoteEnd(textStart, q, escaped, Limit(), closed);
    if (!closed) {
      i_ = textStart;
      return;
    }
    const size_t after = close + open;
    size_t colon = SkipBlanks(after);
    const std::string_view key = t_.substr(textStart, close - textStart);
    if (colon < Limit() && t_[colon] == ':' && IsMemberName(key) && t_.substr(colon, 3) != "://") {
      Member(key, colon + 1);
      return;
    }
    // Read on inside the string: what it holds counts too.
    strings_.push_back(close);
    i_ = textStart;
  }

  // A member's name: short, and none of the brackets and signs that tell
  // of a text rather than a key.
  static bool IsMemberName(std::string_view key) {
    return key.size() <= kMaxName && key.find_first_of("[]{}<>=") == std::string_view::npos;
  }

  // A member "name": value (or 'name': value, or \"name\": \"value\").
  void Member(std::string_view name, size_t afterColon) {
    if (!IsSecretName(name)) {
      i_ = afterColon;
      return;
    }
    // A scalar ("password": 12345) ends where JSON ends it.
    i_ = Value(ValueStart(afterColon), /*header=*/true, /*cookie=*/false, /*whole=*/true);
  }

  // Where the value after a ":" starts: past blanks, and past the "[" of a
  // list or of a map's printed form ("Authorization:[pat ...]").
  size_t ValueStart(size_t afterColon) const {
    size_t at = SkipBlanks(afterColon);
    if (at < Limit() && t_[at] == '[' && !PlainAt(at, at + 1)) at = SkipBlanks(at + 1);
    return at;
  }


  // ---- names ----

  static constexpr size_t kMaxName = 256;

  void Name() {
    const size_t b = i_;
    const size_t limit = Limit();
    size_t e = NameEnd(b, limit);
    // A sentence's full stop or a dash after a word is not the name's.
    while (e > b + 1 && (t_[e - 1] == '.' || t_[e - 1] == '-')) --e;
    const std::string_view name = t_.substr(b, e - b);
    const bool firstWord = !firstWordDone_ && AtLineStart(b);
    firstWordDone_ = true;
    if (firstWord && e < limit && IsBlank(t_[e]) && (name == "machine" || name == "default" || name == "login")) {
      lineNetrc_ = true;
    }
    i_ = e;
    if (name.size() > kMaxName || e >= limit) return;
    const char next = t_[e];
    if (next == ':' && t_.substr(e, 3) == "://") {
      Uri(e + 3);
    } else if (next == '=') {
      Assign(name, e + 1);
    } else if (next == ':') {
      Colon(name, b, e + 1);
    } else if (IsBlank(next)) {
      Spoken(name, firstWord, e);
    }
  }

  // NAME=value.
  void Assign(std::string_view name, size_t v) {
    if (!IsSecretName(name)) {
      i_ = v;  // the value is read on: "url=https://h/cb?access_token=T"
      return;
    }
    i_ = Value(v, /*header=*/false, /*cookie=*/false, /*whole=*/true);
  }

  // Name: value, a header or YAML line.
  void Colon(std::string_view name, size_t nameStart, size_t v) {
    if (!MayBeSecretName(name)) return;
    const bool header = IsHeaderName(name);
    const size_t at = ValueStart(v);
    // A lone word of a sentence ("invalid token: it expired") is a key only
    // first on its line, or before a credential scheme; so is a dotted name
    // (a file's: "auth-common.jar:/usr/...").
    if (!header && (IsLoneWord(name) || name.find('.') != std::string_view::npos) && !AtLineStart(nameStart) &&
        !SchemeAhead(at)) {
      return;
    }
    if (!header && !IsSecretName(name)) return;
    // A YAML block ("private_key: |") holds the lines below that are
    // indented more than the key.
    if (at < n_ && (t_[at] == '|' || t_[at] == '>')) {
      size_t k = at + 1;
      while (k < n_ && (t_[k] == '-' || t_[k] == '+' || IsDigit(t_[k]))) ++k;
      k = SkipBlanks(k);
      if (k >= n_ || t_[k] == '\n' || t_[k] == '\r') {
        i_ = YamlBlock(k, ColumnOf(nameStart));
        return;
      }
    }
    i_ = Value(at, header, IsCookieHeader(name));
  }

  // Whether a credential scheme and a word follow at `at`.
  bool SchemeAhead(size_t at) const {
    size_t e = at;
    while (e < n_ && e - at < 8 && IsAlpha(t_[e])) ++e;
    if (SchemeOf(t_.substr(at, e - at)) == Scheme::None) return false;
    return e < n_ && IsBlank(t_[e]);
  }

  // A word followed by a blank: a scheme with its credential ("Bearer X",
  // "using token ghp_..."), or a netrc line's "password X".
  void Spoken(std::string_view word, bool firstWord, size_t blank) {
    const Scheme scheme = SchemeOf(word);
    const bool netrcPassword =
        (word == "password" || word == "passwd") && (lineNetrc_ || (firstWord && prevLineNetrc_));
    if (scheme == Scheme::None && !netrcPassword) return;
    if (scheme == Scheme::Pat) return;  // only in a header's value
    const size_t b = SkipBlanks(blank);
    size_t e = b;
    const size_t limit = Limit();
    while (e < limit && IsCredentialChar(t_[e])) ++e;
    const std::string_view cred = t_.substr(b, e - b);
    const bool valueStart = ValueStartBefore(blank - word.size());
    if (netrcPassword ? !PlainAt(b, e) : IsCredentialOf(scheme, cred, valueStart && scheme == Scheme::Bearer)) {
      Hide(b, e);
      i_ = e;
    }
  }

  // Whether the text before `at` opens a value: a quote, "=" or ":" (with
  // blanks between).
  bool ValueStartBefore(size_t at) const {
    size_t i = at;
    while (i > 0 && IsBlank(t_[i - 1])) --i;
    return i > 0 && std::string_view("\"'=:").find(t_[i - 1]) != std::string_view::npos;
  }

  // ---- values ----

  // A secret name's value at `at`; returns where the scanner goes on. A
  // header's value keeps its scheme ("Authorization: Bearer [REDACTED]"),
  // a cookie header's is the rest of its line; `whole` hides a scheme with
  // its credential ("authorization=[REDACTED]").
  size_t Value(size_t at, bool header, bool cookie, bool whole = false) {
    const size_t limit = Limit();
    if (at >= limit) return at;
    const char c = t_[at];
    if (t_.substr(at, kRedacted.size()) == kRedacted) return NameEnd(at + kRedacted.size(), limit);
    if (t_.substr(at, 11) == "-----BEGIN ") {
      i_ = at;
      Pem(at, true);
      return i_;
    }
    if (c == '"' || c == '\'' || (c == '\\' && t_.substr(at, 2) == "\\\"")) {
      const bool escaped = c == '\\';
      const size_t b = at + (escaped ? 2 : 1);
      bool closed = false;
      const size_t e = QuoteEnd(b, escaped ? '"' : c, escaped, limit, closed);
      if (t_.substr(b, 11) == "-----BEGIN ") {
        i_ = b;
        Pem(b, true);
        return i_;
      }
      if (!PlainAt(b, e)) Hide(b, e);
      return closed ? e + (escaped ? 2 : 1) : e;
    }
    if (c == '{' || c == '[') return Bracketed(at, limit);
    if (cookie) {
      size_t e = at;
      while (e < limit && t_[e] != '\n' && t_[e] != '\r' && t_[e] != '"' && t_[e] != '\'') ++e;
      if (!PlainAt(at, e)) Hide(at, e);
      return e;
    }
    // A scheme and its credential.
    size_t w = at;
    while (w < limit && w - at < 8 && IsAlpha(t_[w])) ++w;
    const Scheme scheme = SchemeOf(t_.substr(at, w - at));
    if (scheme != Scheme::None && w < limit && IsBlank(t_[w])) {
      const size_t b = SkipBlanks(w);
      size_t e = b;
      while (e < limit && IsCredentialChar(t_[e]) && t_[e] != ',') ++e;
      if (t_.substr(b, kRedacted.size()) == kRedacted) return b + kRedacted.size();
      if (e > b && !PlainAt(b, e)) {
        Hide(header && !whole ? b : at, e);
        return e;
      }
    }
    return Word(at, limit, header);
  }

  // An unquoted value: to a blank, "&", ",", ";", ">" (a header's: also a
  // quote or a closing bracket); a quote inside it runs to its closing quote
  // ("ab\"cd-X").
  size_t Word(size_t at, size_t limit, bool header) {
    size_t e = at;
    while (e < limit) {
      const char c = t_[e];
      if (IsSpace(c) || c == '&' || c == ',' || c == ';' || c == '>') break;
      if (header && (c == '"' || c == '\'' || c == ']' || c == '}' || c == '>')) break;
      if (c == '"' || c == '\'') {
        bool closed = false;
        e = QuoteEnd(e + 1, c, false, limit, closed);
        if (closed) ++e;
        continue;
      }
      ++e;
    }
    if (!PlainAt(at, e)) Hide(at, e);
    return e;
  }

  // A JSON value after a secret name ("SECRETS_JSON={\"pw\":\"x\"}"): to
  // its closing bracket, quotes read as strings, or to the line's end.
  size_t Bracketed(size_t at, size_t limit) {
    int depth = 0;
    size_t e = at;
    for (; e < limit && t_[e] != '\n'; ++e) {
      const char c = t_[e];
      if (c == '"') {
        bool closed = false;
        e = QuoteEnd(e + 1, '"', false, limit, closed);
        if (!closed) break;
      } else if (c == '{' || c == '[') {
        ++depth;
      } else if ((c == '}' || c == ']') && --depth == 0) {
        ++e;
        break;
      }
    }
    if (!PlainAt(at, e)) Hide(at, e);
    return e;
  }

  // A YAML block scalar after its indicator's line: the following lines
  // indented more than `keyColumn` (blank lines among them).
  size_t YamlBlock(size_t indicatorEnd, size_t keyColumn) {
    size_t line = indicatorEnd;
    while (line < n_ && t_[line] != '\n') ++line;
    if (line >= n_) return line;
    const size_t b = line + 1;
    size_t end = b, k = b;
    while (k < n_) {
      size_t col = 0, j = k;
      while (j < n_ && IsBlank(t_[j])) ++j, ++col;
      size_t eol = j;
      while (eol < n_ && t_[eol] != '\n') ++eol;
      const bool blank = j == eol || (t_[j] == '\r' && j + 1 == eol);
      if (!blank && col <= keyColumn) break;
      if (!blank) end = eol;
      k = eol + 1;
    }
    if (end > b && !PlainAt(SkipBlanks(b), end)) Hide(b, end);
    return std::max(end, b);
  }

  // A PEM block at `at` ("-----BEGIN RSA PRIVATE KEY-----"): its body to its
  // END line, or to the text's end when it has none. A private key's is
  // hidden wherever it stands, any block's under a secret name.
  void Pem(size_t at, bool underSecretName) {
    const size_t labelStart = at + 11;
    size_t labelEnd = labelStart;
    while (labelEnd < n_ && labelEnd - labelStart < 64 && t_[labelEnd] != '\n' && t_[labelEnd] != '-') ++labelEnd;
    if (t_.substr(labelEnd, 5) != "-----") {
      i_ = labelStart;
      return;
    }
    const std::string_view label = t_.substr(labelStart, labelEnd - labelStart);
    const size_t b = labelEnd + 5;
    if (!underSecretName && label.find("PRIVATE KEY") == std::string_view::npos) {
      i_ = b;
      return;
    }
    if (PlainAt(b, b + 1)) {
      i_ = b;
      return;
    }
    size_t e = t_.find("-----END", b);
    if (e == std::string_view::npos) e = n_;
    Hide(b, e);
    i_ = e;
  }

  // scheme://user:password@host...
  void Uri(size_t start) {
    const size_t end = UriEnd(t_, start, Limit());
    i_ = start;
    if (auto pw = UriPassword(t_.substr(start, end - start))) {
      const size_t b = start + pw->first, e = start + pw->second;
      if (!PlainAt(b, e)) Hide(b, e);
      i_ = e;
    }
  }

  // ---- output ----

  std::string Output() {
    if (grammar_.empty() && registered_.empty()) return std::string(t_);
    std::vector<Span> all;
    all.reserve(grammar_.size() + registered_.size());
    std::merge(grammar_.begin(), grammar_.end(), registered_.begin(), registered_.end(), std::back_inserter(all),
               [](const Span& a, const Span& b) { return a.begin < b.begin; });
    std::string out;
    out.reserve(t_.size());
    size_t copied = 0;
    for (size_t k = 0; k < all.size();) {
      size_t b = all[k].begin, e = all[k].end;
      for (++k; k < all.size() && all[k].begin <= e; ++k) e = std::max(e, all[k].end);
      b = std::max(b, copied);
      if (e <= b) continue;
      out.append(t_.substr(copied, b - copied));
      out += kRedacted;
      copied = e;
    }
    out.append(t_.substr(copied));
    return out;
  }

  std::string_view t_;
  size_t n_;
  const Dictionary& dict_;
  size_t i_ = 0;
  bool firstWordDone_ = false;
  bool lineNetrc_ = false, prevLineNetrc_ = false;
  std::vector<size_t> strings_;  // the ends of the strings the scanner stands in
  size_t fed_ = 0;
  int state_ = 0;
  std::vector<Span> grammar_, registered_;
};

}  // namespace

// ======================= the entry points =======================

bool IsSecretName(std::string_view name) {
  // The shell's working directory, not a password.
  if (name == "PWD" || name == "OLDPWD") return false;
  if (!MayBeSecretName(name)) return false;
  // The last secret part, and whether a property word comes last after it.
  std::string_view prev;
  bool secret = false, propertyLast = false;
  ForEachPart(name, [&](std::string_view p) {
    // The header of a credential is the credential ("AUTHORIZATION_HEADER"),
    // a key's header the header's name ("APIKEY_HEADER").
    const bool credentialHeader = (p == "header" || p == "headers") && IsHeaderWord(prev);
    if (IsPropertyWord(p) && !credentialHeader) {
      propertyLast = secret;
    } else {
      propertyLast = false;
      const bool counted = IsQuantifier(prev);
      if ((IsSecretPart(p) && !counted) || (prev == "id" && IsKeyFileAlgorithm(p))) secret = true;
    }
    prev = p;
  });
  // A property word last, after the last secret word, names a property of
  // the secret ("SECRET_MANAGER_REGION"); any other word keeps it secret
  // ("SECRET_KEY_FILE_CONTENTS", "AUTH_URL_TOKEN").
  return secret && !propertyLast;
}

void RegisterSecret(std::string_view secret) {
  // A blank value is no credential (a blank token counts as none), and
  // hiding every blank would garble each line.
  if (secret.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos) return;
  auto& r = Registered();
  std::lock_guard lk(r.mu);
  if (!r.secrets.insert(std::string(secret)).second) return;
  r.forms.insert(std::string(secret));
  r.forms.insert(Unquoted(jsontext::Quote(secret, true)));
  r.forms.insert(Unquoted(jsontext::Quote(secret, false)));
  r.forms.insert(Unquoted(qox::Quote(secret)));
  r.dictionary.reset();
}

std::vector<std::string> EnvVarSecrets(std::string_view name, std::string_view value) {
  std::vector<std::string> found;
  auto add = [&](std::string s) {
    if (s.size() >= kMinEnvSecretLength && std::find(found.begin(), found.end(), s) == found.end()) {
      found.push_back(std::move(s));
    }
  };
  const std::string trimmed = strutil::TrimSpace(value);
  if (IsSecretName(name) && !IsSwitchWord(trimmed)) add(trimmed);
  if (auto credential = HeaderCredential(trimmed)) add(std::string(*credential));
  for (std::string_view password : UriPasswords(trimmed)) {
    add(std::string(password));
    add(PercentDecoded(password));
  }
  return found;
}

void RegisterEnvVar(std::string_view name, std::string_view value) {
  for (const std::string& secret : EnvVarSecrets(name, value)) RegisterSecret(secret);
}

void RegisterEnvironment() {
  for (char** e = environ; e && *e; ++e) {
    const std::string_view entry = *e;
    const size_t eq = entry.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    RegisterEnvVar(entry.substr(0, eq), entry.substr(eq + 1));
  }
}

std::string Redact(std::string_view text) {
  const auto dict = CurrentDictionary();
  return Scanner(text, *dict).Run();
}

}  // namespace qox::redact
