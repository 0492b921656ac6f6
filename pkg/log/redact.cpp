// Which texts are secrets, and their replacement by "[REDACTED]" in a text.
//
// One rule says which names hold secrets (IsSecretName): the names of env
// vars, of log fields, of HTTP headers, of JSON members and of the
// NAME=value pairs of a command line or a query string. Values are found in
// a text in three shapes: registered secrets (env files, qox's own
// environment, tokens), "NAME=value" and "name": "value" pairs, and header
// lines ("Authorization: pat ...").
#include <re2/re2.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <optional>
#include <set>

#include "pkg/jsontext/jsontext.h"
#include "pkg/log/log.h"
#include "pkg/strutil/strutil.h"

extern char** environ;

namespace qox::log {

namespace {

// Every form in which a registered secret may be written: as it is, inside
// JSON strings (with and without the HTML-safe escapes) and inside Go-quoted
// text, longest first so that a secret holding another is replaced whole.
struct SecretForms {
  std::mutex mu;
  std::set<std::string> secrets;
  std::vector<std::string> forms;
  std::array<bool, 256> firstBytes{};
};
SecretForms& Secrets() {
  static auto* s = new SecretForms();
  return *s;
}

std::string Unquoted(std::string quoted) { return quoted.substr(1, quoted.size() - 2); }

bool IsLower(char c) { return c >= 'a' && c <= 'z'; }
bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlnum(char c) { return IsLower(c) || IsUpper(c) || IsDigit(c); }

// ---- names ----

// The words that, as a part of a name (with or without a plural "s"), say
// that its value is a secret.
bool IsSecretWord(std::string_view part) {
  static const std::set<std::string, std::less<>> words = {
      "token", "secret", "password", "passwd", "pass", "pwd", "passphrase", "passcode", "pat", "key",
      "apikey", "auth", "authorization", "credential", "cred", "cookie", "private", "jwt"};
  if (words.contains(part)) return true;
  return part.size() > 1 && part.back() == 's' && words.contains(part.substr(0, part.size() - 1));
}

// The words that say so wherever they stand in a part ("PGPASSWORD",
// "MYSECRETVALUE", "NPMTOKEN").
constexpr std::array<std::string_view, 4> kSecretInfixes = {"password", "passwd", "secret", "token"};

// A key named by what it is for, written as one word: "AUTHKEY",
// "ACCESSKEY", "PRIVATEKEY", "SIGNINGKEY" ("MONKEY" and "HOCKEY" are not).
bool IsJoinedKey(std::string_view part) {
  static const std::set<std::string, std::less<>> uses = {
      "access", "account", "api", "app", "auth", "client", "crypt", "deploy", "encrypt", "encryption", "hmac",
      "licence", "license", "master", "private", "secret", "service", "session", "sign", "signing", "ssh"};
  if (part.ends_with('s')) part.remove_suffix(1);
  if (!part.ends_with("key")) return false;
  return uses.contains(part.substr(0, part.size() - 3));
}

bool IsSecretPart(std::string_view part) {
  for (std::string_view infix : kSecretInfixes) {
    if (part.find(infix) != std::string_view::npos) return true;
  }
  return IsSecretWord(part) || IsJoinedKey(part);
}

// The words that, after the secret word, name a plain property of the
// secret rather than the secret itself ("AUTH_URL", "TOKEN_TTL",
// "COOKIE_DOMAIN", "SECRET_MANAGER_REGION").
bool IsPropertyWord(std::string_view part) {
  static const std::set<std::string, std::less<>> words = {
      "url", "uri", "endpoint", "domain", "provider", "name", "region", "prefix", "ttl", "day", "subnet", "file", "path"};
  if (words.contains(part)) return true;
  if (part == "prefixes") return true;
  return part.size() > 1 && part.back() == 's' && words.contains(part.substr(0, part.size() - 1));
}

// The parts of a name, in lower case: they end at every character that is
// not a letter or digit, between a letter and a digit, where a lower-case
// letter meets an upper-case one, and before the last capital of a run
// followed by a lower-case letter ("DBPass": "db", "pass").
template <class F>
void ForEachPart(std::string_view name, F&& f) {
  std::string part;
  for (size_t i = 0; i <= name.size(); ++i) {
    const char c = i < name.size() ? name[i] : '\0';
    const char prev = i > 0 ? name[i - 1] : '\0';
    const char next = i + 1 < name.size() ? name[i + 1] : '\0';
    const bool alnum = IsAlnum(c);
    const bool split = !alnum || (IsUpper(c) && IsLower(prev)) || (IsUpper(c) && IsUpper(prev) && IsLower(next)) ||
                       (IsDigit(c) != IsDigit(prev));
    if (split && !part.empty()) {
      f(std::string_view(part));
      part.clear();
    }
    if (alnum) part += IsUpper(c) ? static_cast<char>(c - 'A' + 'a') : c;
  }
}

// The value of a switch ("COOKIE_SECURE=true", "AUTH_ENABLED=false") holds
// no secret, and hiding such a word would hide it in every line.
bool IsSwitchWord(std::string_view value) {
  const std::string v = strutil::Lower(value);
  return v == "true" || v == "false" || v == "null" || v == "none" || v == "enabled" || v == "disabled";
}

// ---- values ----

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

// The credential of an Authorization header's value: "Bearer TOKEN",
// "token TOKEN" (when TOKEN reads as a credential) and "Basic CREDENTIALS"
// where CREDENTIALS is the base64 of "user:password" (so "Basic plan" is a
// plan's name). The scheme is matched in any case.
std::optional<std::string_view> HeaderCredential(std::string_view value) {
  auto scheme = [&](std::string_view word) {
    return value.size() > word.size() && strutil::Lower(value.substr(0, word.size())) == word &&
           (value[word.size()] == ' ' || value[word.size()] == '\t');
  };
  const bool bearer = scheme("bearer");
  const bool token = !bearer && scheme("token");
  if (!bearer && !token && !scheme("basic")) return std::nullopt;
  std::string_view credential = value.substr(value.find_first_of(" \t"));
  credential.remove_prefix(std::min(credential.find_first_not_of(" \t"), credential.size()));
  if (credential.empty() || credential.find_first_of(" \t\r\n\v\f") != std::string_view::npos) return std::nullopt;
  if (token && !LooksLikeCredential(credential)) return std::nullopt;
  if (!bearer && !token) {
    auto decoded = Base64Decoded(credential);
    if (!decoded || decoded->find(':') == std::string::npos) return std::nullopt;
  }
  return credential;
}

// An authority that is a plain host and port ("localhost:8080", "h:"): its
// colon is no password's.
bool IsHostAndPort(std::string_view authority, size_t colon) {
  if (authority.find('@') != std::string_view::npos) return false;
  const std::string_view port = authority.substr(colon + 1);
  return std::all_of(port.begin(), port.end(), IsDigit);
}

// The passwords of the connection URIs in a text
// ("scheme://user:PASSWORD@host/db"). People write passwords unencoded, so a
// password may hold "@", "/", "?" and "#", while a path or query may hold an
// "@" too; both readings count: up to the last "@" before the first "/", "?"
// or "#" ("u:p@ss@host/db?to=a@b": "p@ss"), and up to the URI's last "@"
// ("u:p#ss@host/db": "p#ss"), the latter unless the text before the first
// "/", "?" or "#" is a plain host and port ("localhost:8080/x?to=a@b" holds
// no password). A URI ends at a blank or where the next one starts; a user
// name holds none of ":/?#@".
std::vector<std::string_view> UriPasswords(std::string_view text) {
  std::vector<std::string_view> found;
  for (size_t at = text.find("://"); at != std::string_view::npos;) {
    const size_t start = at + 3;
    at = text.find("://", start);
    const size_t end = std::min(text.find_first_of(" \t\r\n\v\f", start), at);
    const std::string_view uri = text.substr(start, end - start);
    const size_t colon = uri.find(':');
    if (colon == std::string_view::npos || uri.substr(0, colon).find_first_of("/?#@") != std::string_view::npos) {
      continue;
    }
    const std::string_view authority = uri.substr(0, uri.find_first_of("/?#"));
    std::vector<size_t> ends = {authority.rfind('@')};
    if (colon >= authority.size() || !IsHostAndPort(authority, colon)) ends.push_back(uri.rfind('@'));
    for (size_t userEnd : ends) {
      if (userEnd == std::string_view::npos || userEnd < colon) continue;
      const std::string_view password = uri.substr(colon + 1, userEnd - colon - 1);
      if (std::find(found.begin(), found.end(), password) == found.end()) found.push_back(password);
    }
  }
  return found;
}

// ---- texts ----

// "name": "value" in JSON text, and \"name\": \"value\" in JSON held inside
// a JSON string; a list's first value counts too ("Authorization": ["..."]).
const RE2& JsonPairPattern() {
  static const RE2 re(R"re("((?:[^"\\]|\\.)+)"\s*:\s*\[?\s*"((?:\\.|[^"\\])*)")re");
  return re;
}
const RE2& EscapedJsonPairPattern() {
  static const RE2 re(R"re(\\"([^"\\]+)\\"\s*:\s*\[?\s*\\"((?:\\\\\\"|\\\\\\\\|\\\\[^"\\]|[^"\\])*)\\")re");
  return re;
}
// NAME=value, NAME="value" and NAME='value': env lines, flags, query strings.
const RE2& AssignPattern() {
  static const RE2 re(R"re(([A-Za-z_][A-Za-z0-9_.-]*)=(?:"([^"\n]*)"|'([^'\n]*)'|([^\s&"',;]+)))re");
  return re;
}
// Name: value, as headers and YAML lines write it, with an optional
// credential scheme before the value.
const RE2& HeaderPattern() {
  static const RE2 re(
      R"re(([A-Za-z_][A-Za-z0-9_.-]*):[ \t]*\[?[ \t]*((?i:bearer|basic|token|pat)[ \t]+)?["']?([^\s"',\]}]+))re");
  return re;
}
// JSON string values that start with "Bearer ", escaped or not.
const RE2& BearerValuePattern() {
  static const RE2 re(R"re((?i)(\\?"bearer\s+)[^"\\]+)re");
  return re;
}

// Rewrites text: for each match of re (N groups with the whole match), the
// group that pick(groups, text) names (none for 0) becomes "[REDACTED]".
// After a match that hides nothing, the search goes on after its group 1
// when resumeAfterName is set, so that a name inside a value is seen too
// ("Error: token: ..."), else after the match.
template <int N, class Pick>
void ReplaceMatches(std::string& text, const RE2& re, bool resumeAfterName, Pick&& pick) {
  std::string out;
  const std::string_view in = text;
  size_t pos = 0, copied = 0;
  std::array<re2::StringPiece, N> pieces;
  std::array<std::string_view, N> g;
  bool changed = false;
  while (pos < in.size() && re.Match(re2::StringPiece(in.data(), in.size()), pos, in.size(), RE2::UNANCHORED,
                                     pieces.data(), N)) {
    for (int i = 0; i < N; ++i) g[i] = std::string_view(pieces[i].data(), pieces[i].size());
    auto offset = [&](std::string_view part) { return static_cast<size_t>(part.data() - in.data()); };
    size_t next = offset(g[0]) + g[0].size();
    if (const int k = pick(g, in); k > 0) {
      out.append(in.substr(copied, offset(g[k]) - copied));
      out += kRedacted;
      copied = offset(g[k]) + g[k].size();
      changed = true;
    } else if (resumeAfterName) {
      next = offset(g[1]) + g[1].size() + 1;
    }
    pos = std::max(next, pos + 1);
  }
  if (!changed) return;
  out.append(in.substr(copied));
  text = std::move(out);
}

// A value that hides nothing when hidden: empty, a switch's word, or
// already hidden.
bool Plain(std::string_view value) { return value.empty() || IsSwitchWord(value) || value == kRedacted; }

// Where a header or YAML line's name stands: at the start of a line (after
// its indentation and a list's "- "), or first in a bracket or after a comma
// of a map's printed form ("map[Authorization:[pat ...]]").
bool AtLineStart(std::string_view text, size_t at) {
  size_t i = at;
  while (i > 0 && (text[i - 1] == ' ' || text[i - 1] == '\t')) --i;
  if (i > 0 && text[i - 1] == '-') {
    --i;
    while (i > 0 && (text[i - 1] == ' ' || text[i - 1] == '\t')) --i;
  }
  return i == 0 || std::string_view("\n\r[{,").find(text[i - 1]) != std::string_view::npos;
}

}  // namespace

bool IsSecretName(std::string_view name) {
  // The shell's working directory, not a password.
  if (name == "PWD") return false;
  bool secret = false;
  ForEachPart(name, [&](std::string_view part) {
    if (IsSecretPart(part)) {
      secret = true;
    } else if (secret && IsPropertyWord(part)) {
      secret = false;
    }
  });
  return secret;
}

void RegisterSecret(std::string_view secret) {
  // A blank value is no credential (a blank token counts as none), and
  // hiding every blank would garble each line.
  if (secret.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos) return;
  auto& s = Secrets();
  std::lock_guard lk(s.mu);
  if (!s.secrets.insert(std::string(secret)).second) return;
  std::set<std::string> forms(s.forms.begin(), s.forms.end());
  forms.insert(std::string(secret));
  forms.insert(Unquoted(jsontext::Quote(secret, true)));
  forms.insert(Unquoted(jsontext::Quote(secret, false)));
  forms.insert(Unquoted(Quote(secret)));
  s.forms.assign(forms.begin(), forms.end());
  std::stable_sort(s.forms.begin(), s.forms.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  s.firstBytes.fill(false);
  for (const auto& f : s.forms) s.firstBytes[static_cast<unsigned char>(f[0])] = true;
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
  std::string out;
  {
    auto& s = Secrets();
    std::lock_guard lk(s.mu);
    if (s.forms.empty()) {
      out.assign(text);
    } else {
      out.reserve(text.size());
      for (size_t i = 0; i < text.size();) {
        const std::string* hit = nullptr;
        if (s.firstBytes[static_cast<unsigned char>(text[i])]) {
          for (const auto& f : s.forms) {
            if (text.substr(i, f.size()) == f) {
              hit = &f;
              break;
            }
          }
        }
        if (hit) {
          out += kRedacted;
          i += hit->size();
        } else {
          out += text[i++];
        }
      }
    }
  }
  using G3 = std::array<std::string_view, 3>;
  if (out.find('"') != std::string::npos) {
    auto secretMember = [](const G3& g, std::string_view) { return IsSecretName(g[1]) && !Plain(g[2]) ? 2 : 0; };
    ReplaceMatches<3>(out, JsonPairPattern(), false, secretMember);
    if (out.find("\\\"") != std::string::npos) ReplaceMatches<3>(out, EscapedJsonPairPattern(), false, secretMember);
    RE2::GlobalReplace(&out, BearerValuePattern(), R"(\1[REDACTED])");
  }
  if (out.find('=') != std::string::npos) {
    ReplaceMatches<5>(out, AssignPattern(), false, [](const std::array<std::string_view, 5>& g, std::string_view) {
      const int k = !g[2].empty() ? 2 : !g[3].empty() ? 3 : 4;
      return IsSecretName(g[1]) && !Plain(g[k]) ? k : 0;
    });
  }
  if (out.find(':') != std::string::npos) {
    ReplaceMatches<4>(out, HeaderPattern(), true, [](const std::array<std::string_view, 4>& g, std::string_view in) {
      if (!IsSecretName(g[1]) || Plain(g[3]) || g[3].starts_with(kRedacted)) return 0;
      // A sentence's "the token: it expired" is no header: a name counts at
      // the start of a line, or anywhere before a credential scheme.
      const bool header = !g[2].empty() || AtLineStart(in, static_cast<size_t>(g[1].data() - in.data()));
      return header ? 3 : 0;
    });
  }
  return out;
}

}  // namespace qox::log
