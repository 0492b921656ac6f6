// The redactor: which texts are secrets, and one pass over a text that
// replaces them by "[REDACTED]".
//
// It is built in two layers. A token reader goes over the text once, left to
// right, and by a table of character classes cuts it into tokens:
//
//   name      letters, digits, "_", ".", "-" ("DB_PASSWORD", "X-Api-Key",
//             "app.secret"); a run of five dashes is no part of a name
//   blanks    spaces and tabs
//   line end  "\n", "\r\n" or a lone "\r"
//   quote     '"' or "'", with the backslashes before it: none is a quote
//             of the text, one (\") a quote inside a JSON string, three
//             (\\\") inside a JSON string inside a JSON string
//   ":"  "="  "=>"  "://" (also written ":\/\/" inside JSON)
//   PEM       "-----BEGIN label-----" and "-----END"
//   mark      our own "[REDACTED]"
//   other     any other byte, one token each ("/", "@", "[", "&", ...)
//
// A text is read in three passes, each linear: the registered values'
// automaton (when any are registered), the token reader with the decisions
// below, and the copy to the output. The reader reads each byte once; a
// look ahead (a PEM line, the mark, "://", a run of dashes inside a name)
// reads a few bytes that are then read again. The decisions look at a
// token's text again a bounded number of times: a name's quick pre-check,
// its class (kept for the next few names of the same text, as a text
// repeats its keys), a quoted name's form, a value's switch word, a
// credential's form, a netrc keyword, a URI's user or port, a YAML block's
// marks, a PEM label. In test builds the reads are counted, and a property
// test holds them under kMaxReadsPerByte times the text's length on
// generated hostile text.
//
// A decision table then works over each token with the state of its line:
// where the line starts, which quoted strings and brackets are open, and a
// name waiting for what follows it. The grammar it reads:
//
//   pair      name "=" value            anywhere (env lines, flags, query
//             name "=>" value           strings, attributes, hashes); blanks
//             name blanks "=" value     around "=" and "=>" first on a line
//                                       (INI, TOML, properties) or for a
//                                       name of several parts
//             name ":" value            a header, YAML or record field (see
//                                       the table kRules: a credential
//                                       header anywhere, a name of several
//                                       parts anywhere, a lone word ("token")
//                                       or a dotted name only at a key's
//                                       place, or before a scheme)
//             quoted ":" value          a JSON member: "name", 'name' or
//                                       \"name\" at a member's place (after
//                                       "{", "," or first on a line), or
//                                       anywhere when it is one name
//             "--" name blanks value    an option's value ("--password X")
//             "<" name ">" text "<"     an XML element
//             "name": N, "value": V     a name/value pair: V when N is secret
//   value     quoted                    to its closing quote (a quote of an
//                                       enclosing string ends it too)
//             "[" or "{" ...            a list or a map, to its closing
//                                       bracket: every element
//             scheme credential         "Bearer X", "Basic X", "token X",
//                                       "pat X": a header keeps its scheme,
//                                       a pair hides both
//             PEM block                 to its END line
//             "|" or ">"                a YAML block: its more indented lines
//             word                      to a blank, "&", ",", ";", a bracket
//                                       it did not open, or the end of the
//                                       string it stands in; a quote inside
//                                       it is a part of it
//             a header's or a Cookie's  to the line's end (or the string's),
//                                       whatever quotes it holds: a
//                                       credential header first on its line,
//                                       a Cookie anywhere
//   uri       scheme "://" user ":" password "@" host ...; a user name
//             that reads as a credential ("https://ghp_x@host")
//   scheme    ("bearer" | "basic" | "token") credential, under any name or
//             none
//   netrc     "machine" or "default", then keyword/value pairs to the line's
//             end (lines that start with a keyword go on with it, blank lines
//             between); a password's value is hidden when the whole line
//             reads so
//   .pgpass   host:port:db:user:password, alone on its line
//   PEM       "-----BEGIN ... PRIVATE KEY-----" ... "-----END"
//   registered values (env files, qox's own environment, "-e" values, the
//             stored token) in every form they may be written in
//
// The heuristics, each a guess about text no grammar describes:
// - A key's place (a "line start"): first on the line after its indentation
//   and a list's "-", a trace's ">" or "<", a comment's "#" or a "*"; or
//   first inside a printed record's "{" or a printed map's "map[", or after
//   a blank or "," inside one ("{Host:db User:app}", "map[key:users]"). A
//   "," elsewhere ("failed, password: too short") and the start of a quoted
//   string are no key's place. A name right after "/", "\" or "~" is part of
//   a path ("/home/u/.ssh/id_rsa: permission denied") and never a key.
// - "map[...]": the "[" of a header's value is the list of a printed
//   map ("map[Authorization:[pat X]]"): the value runs inside it.
// - Trimming: a name's trailing "." or "-" is a sentence's full stop or a
//   dash, not the name's ("token." ends a sentence).
// - A credential after a scheme, outside a secret's value: a Bearer's
//   holds a digit or a mark, or has twenty letters or more, or follows "="
//   or a quote and is no lower-case word ("Bearer of bad news", "Bearer
//   JWT", "missing Bearer Token" are sentences); a token's reads as a
//   credential: a letter, and eight characters or more with a digit or one
//   of "_-.+/=~", or twenty or more ("the token 2024-01-01 expired" is a
//   date); a Basic's is base64 of "user:password" or reads as a
//   credential. A credential holds "=" only as its padding at the end:
//   "bearer expires_in=3600" is a pair, "Bearer realm=\"api\"" a challenge.
// - A URI's user name is a credential when it reads as one and holds a
//   digit, or has twenty characters or more.
// - A name longer than 256 characters (kMaxName) is no name: nothing is
//   decided by it.
// - A switch's word ("true", "false", "null", "none", "enabled",
//   "disabled", "nil", "<nil>") is no secret: hiding it hides nothing and
//   garbles every line that holds it.
//
// The decision table kRules decides what a secret name's value is by the
// name's class, its place and what follows it. These decide outside it:
// - the name's class (Classify): a Cookie by its name, a credential header
//   by a dash or "Authorization" unquoted, a dotted name, a lone word;
// - a quoted name is a member's (Place::Member) at a member's place, or
//   anywhere when it is one name whose part after its last dot, if any, is
//   secret (IsQuotedName: "secrets.env" is a file);
// - a key's place after a "," of a line that holds a pair ("k=v, token: x");
// - an option's value (Sep::Blanks) only after "--name" that is no switch
//   ("--no-password", "--password-stdin": IsSwitchOption), and only when
//   the next word is no option ("-h") nor a shell's sign;
// - a name/value pair: a member "name" or "key" whose value is a secret's
//   name makes the next member "value" secret;
// - a scheme's credential under any name or none (EndCredential), URIs
//   (EndUri), netrc lines, .pgpass lines, PEM blocks and YAML blocks, by
//   their own state beside the table;
// - a switch's word is never hidden (IsSwitchWord);
// - the registered values, by the automaton, in every written form
//   (WrittenForms);
// and outside this file: a command line's words, read as one ("-H",
// "--header", "-e", "--env", an option's next word: args.cpp), and the
// logger's fields and the usage event's values, hidden whole under a
// secret's name (RedactValue, log.cpp).
//
// What is to be hidden is gathered as spans of the input, and each run of
// hidden text is written once as "[REDACTED]". Our own mark is read as any
// other text: "password=[REDACTED]hunter2" hides "hunter2". A text is
// redacted once (the type Redacted says so); a second pass may hide more.
#include "pkg/redact/redact.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <utility>

#include "pkg/jsontext/jsontext.h"
#include "pkg/printf/printf.h"
#include "pkg/strutil/strutil.h"

extern char** environ;

namespace qox::redact {

namespace {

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
};

constexpr std::array<Class, 256> kClasses = [] {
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
  return t;
}();

Class ClassOf(char c) { return kClasses[static_cast<unsigned char>(c)]; }
bool IsLower(char c) { return c >= 'a' && c <= 'z'; }
bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlpha(char c) { return ClassOf(c) == kLetter; }
bool IsNameChar(char c) { return ClassOf(c) == kLetter || ClassOf(c) == kDigit || ClassOf(c) == kNameMark; }
bool IsBlank(char c) { return ClassOf(c) == kBlank; }
bool IsSpace(char c) { return IsBlank(c) || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }
char LowerChar(char c) { return IsUpper(c) ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (LowerChar(a[i]) != LowerChar(b[i])) return false;
  return true;
}

// ======================= the rule for names =======================

// What a word says as a part of a name. One table: the rule for names and
// its quick pre-check (MayBeSecretName) are both made from it.
enum Role : uint16_t {
  kSecretWord = 1 << 0,   // a part that is a secret, with or without an "s"
  kSecretInfix = 1 << 1,  // ... wherever it stands in a part ("PGPASSWORD")
  kKeyUse = 1 << 2,       // a key's use written as one word with it ("AUTHKEY")
  kProperty = 1 << 3,     // a plain property of a secret ("AUTH_URL")
  kQuantifier = 1 << 4,   // a number of them ("MAX_TOKENS")
  kHeaderWord = 1 << 5,   // a credential header's name ("AUTHORIZATION_HEADER")
  kKeyFile = 1 << 6,      // an ssh key file's algorithm after "id" ("ID_RSA")
  kTableKey = 1 << 7,     // a key of a table before "key" ("PARTITION_KEY")
};

struct Word {
  std::string_view word;
  uint16_t roles;
};

constexpr Word kWords[] = {
    // secrets
    {"token", kSecretWord | kSecretInfix},
    {"secret", kSecretWord | kSecretInfix | kKeyUse},
    {"password", kSecretWord | kSecretInfix},
    {"passwd", kSecretWord | kSecretInfix},
    {"pass", kSecretWord},
    {"pwd", kSecretWord},
    {"passphrase", kSecretWord},
    {"passcode", kSecretWord},
    {"pat", kSecretWord},
    {"key", kSecretWord},
    {"apikey", kSecretWord},
    {"privkey", kSecretWord},
    {"auth", kSecretWord | kKeyUse | kHeaderWord},
    {"authorization", kSecretWord | kHeaderWord},
    {"credential", kSecretWord},
    {"cred", kSecretWord},
    {"cookie", kSecretWord | kHeaderWord},
    {"private", kSecretWord | kKeyUse},
    {"jwt", kSecretWord},
    // the uses of a key written as one word with it
    {"access", kKeyUse},
    {"account", kKeyUse},
    {"api", kKeyUse},
    {"app", kKeyUse},
    {"client", kKeyUse},
    {"crypt", kKeyUse},
    {"deploy", kKeyUse},
    {"encrypt", kKeyUse},
    {"encryption", kKeyUse},
    {"hmac", kKeyUse},
    {"licence", kKeyUse},
    {"license", kKeyUse},
    {"master", kKeyUse},
    {"priv", kKeyUse},
    {"service", kKeyUse},
    {"session", kKeyUse},
    {"sign", kKeyUse},
    {"signing", kKeyUse},
    {"ssh", kKeyUse},
    // the key files of ssh
    {"rsa", kKeyFile},
    {"dsa", kKeyFile},
    {"ecdsa", kKeyFile},
    // numbers of them
    {"max", kQuantifier},
    {"min", kQuantifier},
    {"num", kQuantifier},
    // keys of a table
    {"partition", kTableKey},
    {"sort", kTableKey},
    {"primary", kTableKey},
    {"foreign", kTableKey},
    {"hash", kTableKey},
    {"range", kTableKey},
    {"row", kTableKey},
    {"shard", kTableKey},
    {"cache", kTableKey},
    // plain properties: where it is, which one, how it is named, sent,
    // checked or logged, how long it lives, how many there are, and the
    // words that only follow such a word ("in", a unit)
    {"url", kProperty},
    {"uri", kProperty},
    {"endpoint", kProperty},
    {"domain", kProperty},
    {"host", kProperty},
    {"hostname", kProperty},
    {"port", kProperty},
    {"provider", kProperty},
    {"name", kProperty},
    {"id", kProperty},
    {"region", kProperty},
    {"prefix", kProperty},
    {"prefixes", kProperty},
    {"ttl", kProperty},
    {"subnet", kProperty},
    {"file", kProperty},
    {"path", kProperty},
    {"mount", kProperty},
    {"column", kProperty},
    {"error", kProperty},
    {"level", kProperty},
    {"count", kProperty},
    {"limit", kProperty},
    {"length", kProperty},
    {"lifetime", kProperty},
    {"timeout", kProperty},
    {"expiry", kProperty},
    {"expiration", kProperty},
    {"expire", kProperty},
    {"issuer", kProperty},
    {"audience", kProperty},
    {"algorithm", kProperty},
    {"alg", kProperty},
    {"method", kProperty},
    {"scope", kProperty},
    {"header", kProperty},
    {"tokenizer", kProperty},
    {"type", kProperty},
    {"mode", kProperty},
    {"in", kProperty},
    {"at", kProperty},
    {"after", kProperty},
    {"day", kProperty},
    {"hour", kProperty},
    {"minute", kProperty},
    {"sec", kProperty},
    {"second", kProperty},
    {"ms", kProperty},
    {"byte", kProperty},
    {"char", kProperty},
    {"character", kProperty},
};

// The words of kWords by their text, in an open-addressed table: a part is
// looked up with one short hash and, mostly, one comparison.
class WordTable {
 public:
  constexpr WordTable() {
    for (const Word& w : kWords) {
      size_t h = Hash(w.word);
      while (!slots_[h].word.empty() && slots_[h].word != w.word) h = (h + 1) & kMask;
      slots_[h].word = w.word;
      slots_[h].roles |= w.roles;
    }
  }
  uint16_t Find(std::string_view part) const {
    for (size_t h = Hash(part);; h = (h + 1) & kMask) {
      const Slot& s = slots_[h];
      if (s.word.empty()) return 0;
      if (s.word.size() == part.size() && std::char_traits<char>::compare(s.word.data(), part.data(), part.size()) == 0)
        return s.roles;
    }
  }

 private:
  static constexpr size_t kSize = 512;  // over four times the words: short probes
  static constexpr size_t kMask = kSize - 1;
  static_assert(std::size(kWords) * 4 < kSize);
  static constexpr size_t Hash(std::string_view w) {
    size_t h = w.size();
    for (char c : w) h = h * 31 + static_cast<unsigned char>(c);
    return (h ^ (h >> 7)) & kMask;
  }
  struct Slot {
    std::string_view word;
    uint16_t roles = 0;
  };
  std::array<Slot, kSize> slots_{};
};

constexpr WordTable kWordTable;

// The roles of a part in lower case, as itself or with a plural "s"; the
// roles that count with a plural are the secret words' and the properties'.
uint16_t RolesOf(std::string_view part) {
  constexpr const WordTable& table = kWordTable;
  // No word of the table is longer ("authorization" and its plural).
  if (part.empty() || part.size() > 14) return 0;
  if (const uint16_t roles = table.Find(part)) return roles;
  if (part.size() > 1 && part.back() == 's') return table.Find(part.substr(0, part.size() - 1)) & (kSecretWord | kProperty | kHeaderWord);
  return 0;
}

// A key named by what it is for, written as one word: "AUTHKEY",
// "ACCESSKEY", "PRIVATEKEY", "SIGNINGKEY" ("MONKEY" and "HOCKEY" are not).
bool IsJoinedKey(std::string_view part) {
  if (part.ends_with('s')) part.remove_suffix(1);
  if (!part.ends_with("key") || part.size() == 3) return false;
  return RolesOf(part.substr(0, part.size() - 3)) & kKeyUse;
}

bool IsSecretPart(std::string_view part, uint16_t roles) {
  if (roles & kSecretWord) return true;
  static const auto* infixes = [] {
    auto* v = new std::vector<std::string_view>();
    for (const Word& w : kWords)
      if (w.roles & kSecretInfix) v->push_back(w.word);
    return v;
  }();
  if (part.size() > 5) {
    for (std::string_view infix : *infixes)
      if (part.size() > infix.size() && part.find(infix) != std::string_view::npos) return true;
  }
  return part.size() > 3 && IsJoinedKey(part);
}

// The quick pre-check: whether a name holds, in any case, the first three
// letters of a word that can make a name secret (a secret word, an infix,
// an ssh key file's algorithm; a joined key holds "key"). Most names hold
// none, and are ordinary without being taken apart.
class Trigrams {
 public:
  constexpr Trigrams() {
    for (const Word& w : kWords) {
      if (!(w.roles & (kSecretWord | kSecretInfix | kKeyFile))) continue;
      const size_t t = Index(w.word[0], w.word[1], w.word[2]);
      trigrams_[t / 64] |= uint64_t{1} << (t % 64);
      for (char a : {w.word[0], static_cast<char>(w.word[0] - 'a' + 'A')})
        for (char b : {w.word[1], static_cast<char>(w.word[1] - 'a' + 'A')}) SetPair(a, b);
    }
  }
  // Whether the name holds such a trigram: a look at each pair of bytes
  // first, the trigram only where a pair starts one.
  [[gnu::always_inline]] bool In(std::string_view name) const {
    for (size_t i = 0; i + 3 <= name.size(); ++i) {
      const unsigned pair = static_cast<unsigned char>(name[i]) << 8 | static_cast<unsigned char>(name[i + 1]);
      if (((pairs_[pair / 64] >> (pair % 64)) & 1) && IsAlpha(name[i + 2])) {
        const size_t t = Index(LowerChar(name[i]), LowerChar(name[i + 1]), LowerChar(name[i + 2]));
        if ((trigrams_[t / 64] >> (t % 64)) & 1) return true;
      }
    }
    return false;
  }

 private:
  static constexpr size_t Index(char a, char b, char c) {
    return static_cast<size_t>(a - 'a') * 26 * 26 + static_cast<size_t>(b - 'a') * 26 + static_cast<size_t>(c - 'a');
  }
  constexpr void SetPair(char a, char b) {
    const unsigned pair = static_cast<unsigned char>(a) << 8 | static_cast<unsigned char>(b);
    pairs_[pair / 64] |= uint64_t{1} << (pair % 64);
  }
  std::array<uint64_t, 65536 / 64> pairs_{};
  std::array<uint64_t, (26 * 26 * 26 + 63) / 64> trigrams_{};
};

constexpr Trigrams kTrigrams;

inline bool MayBeSecretName(std::string_view name) { return kTrigrams.In(name); }

// IsSecretName past its quick pre-check.
bool IsSecretNameParts(std::string_view name);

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
  const size_t n = name.size();
  size_t start = 0;
  bool open = false;
  Class prev = kOther;
  for (size_t i = 0; i < n; ++i) {
    const char c = name[i];
    const Class k = ClassOf(c);
    if (k != kLetter && k != kDigit) {
      if (open) f(std::string_view(lowered + start, i - start));
      open = false;
      prev = k;
      continue;
    }
    if (open) {
      const bool upper = IsUpper(c);
      const bool split = k != prev || (upper && IsLower(name[i - 1])) ||
                         (upper && IsUpper(name[i - 1]) && i + 1 < n && IsLower(name[i + 1]));
      if (split) {
        f(std::string_view(lowered + start, i - start));
        start = i;
      }
    } else {
      start = i;
      open = true;
    }
    lowered[i] = LowerChar(c);
    prev = k;
  }
  if (open) f(std::string_view(lowered + start, n - start));
}

// The value of a switch ("COOKIE_SECURE=true", "AUTH_ENABLED=false") holds
// no secret, and hiding such a word would hide it in every line.
bool IsSwitchWord(std::string_view value) {
  switch (value.size()) {
    case 3: return EqualFold(value, "nil");
    case 4: return EqualFold(value, "true") || EqualFold(value, "null") || EqualFold(value, "none");
    case 5: return EqualFold(value, "false") || EqualFold(value, "<nil>");
    case 7: return EqualFold(value, "enabled");
    case 8: return EqualFold(value, "disabled");
    default: return false;
  }
}

// A switch of a command line, which takes no value: "--no-password",
// "--password-stdin" ("--password-file" names a file: a property).
bool IsSwitchOption(std::string_view name) {
  return (name.size() > 3 && EqualFold(name.substr(0, 3), "no-")) ||
         (name.size() > 6 && EqualFold(name.substr(name.size() - 6), "-stdin"));
}

// A name of one part ("token", "Password"): in a sentence it is a word, not
// a key.
bool IsLoneWord(std::string_view name) {
  for (size_t i = 0; i < name.size(); ++i) {
    if (ClassOf(name[i]) == kNameMark) return false;
    if (i > 0 && (IsDigit(name[i]) != IsDigit(name[i - 1]) || (IsUpper(name[i]) && !IsUpper(name[i - 1])))) return false;
  }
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

bool IsTokenMark(char c) { return std::string_view("_-.+/=~").find(c) != std::string_view::npos; }

// The lengths from which a word reads as a credential rather than as a word
// of a sentence: with a digit or a mark, or without.
constexpr size_t kCredentialWithMarks = 8;
constexpr size_t kCredentialAlone = 20;

// A word that reads as a credential ("token expired" does not): a letter,
// and eight characters or more with a digit or one of the marks tokens are
// made of, or twenty characters or more.
bool LooksLikeCredential(std::string_view word) {
  if (word.size() < kCredentialWithMarks) return false;
  if (std::none_of(word.begin(), word.end(), IsAlpha)) return false;
  if (word.size() >= kCredentialAlone) return true;
  return std::any_of(word.begin(), word.end(), [](char c) { return IsDigit(c) || IsTokenMark(c); });
}

// "user:password" in base64: the credentials of a Basic scheme ("Basic
// plan" names a plan).
bool IsBasicCredential(std::string_view word) {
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

// Every registered value in every form in which it may be written, matched
// together by one Aho-Corasick automaton. The automaton is built anew after
// a registration, at the next Redact, and shared with the passes running
// then.
class Dictionary {
 public:
  explicit Dictionary(const std::set<std::string>& forms) {
    nodes_.emplace_back();
    for (const auto& f : forms) Add(f);
    Link();
  }
  bool Empty() const { return nodes_.size() == 1; }

  // The state after `c`; Longest() of the state is the length of the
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

std::string Unquoted(std::string quoted) { return quoted.substr(1, quoted.size() - 2); }

// A JSON string's text with every character past ASCII written as a \u
// escape (a surrogate pair past U+FFFF), hex digits in the given case; the
// text as it is when it holds none or is not UTF-8.
std::string AsciiEscaped(std::string_view json, bool upper) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  bool any = false;
  auto unit = [&](uint32_t u) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += digits[(u >> shift) & 0xF];
  };
  for (size_t i = 0; i < json.size();) {
    const auto b = static_cast<unsigned char>(json[i]);
    if (b < 0x80) {
      out += json[i++];
      continue;
    }
    const size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 0;
    if (len == 0 || i + len > json.size()) return std::string(json);
    uint32_t cp = b & (0x7F >> len);
    for (size_t k = 1; k < len; ++k) {
      const auto cont = static_cast<unsigned char>(json[i + k]);
      if ((cont & 0xC0) != 0x80) return std::string(json);
      cp = (cp << 6) | (cont & 0x3F);
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      unit(0xD800 + (cp >> 10));
      unit(0xDC00 + (cp & 0x3FF));
    } else {
      unit(cp);
    }
    any = true;
    i += len;
  }
  return any ? out : std::string(json);
}

// A JSON string's text with the hex digits of its \u escapes in upper case
// ("\u003C", as .NET writes them).
std::string UpperHexEscapes(std::string_view json) {
  std::string out(json);
  for (size_t i = 0; i + 1 < out.size(); ++i) {
    if (out[i] != '\\') continue;
    if (out[i + 1] == 'u' && i + 6 <= out.size()) {
      for (size_t k = i + 2; k < i + 6; ++k)
        if (out[k] >= 'a' && out[k] <= 'f') out[k] = static_cast<char>(out[k] - 'a' + 'A');
      i += 5;
    } else {
      ++i;  // an escaped character, a backslash too
    }
  }
  return out;
}

// A JSON string's text with every "/" escaped ("\/", as PHP writes it).
std::string SlashEscaped(std::string_view json) {
  std::string out;
  for (char c : json) {
    if (c == '/') out += '\\';
    out += c;
  }
  return out;
}

// Every byte but the unreserved ones of a URI as "%XX", in the given case
// of hex digits; a blank as "+" when `plus` (a form's encoding).
std::string PercentEncoded(std::string_view s, bool upper, bool plus) {
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (IsAlpha(ch) || IsDigit(ch) || ch == '-' || ch == '.' || ch == '_' || ch == '~') {
      out += ch;
    } else if (plus && ch == ' ') {
      out += '+';
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 0xF];
    }
  }
  return out;
}

// Every form in which a value may be written in a line: as it is; escaped
// inside a JSON string by any writer ("<", ">" and "&" as \u003c or not,
// every character past ASCII as a \u escape or not, hex digits in either
// case, "/" as "\/" or not), and such a string escaped again inside another
// JSON string; escaped inside Go-quoted text; percent-encoded.
std::set<std::string> WrittenForms(std::string_view secret) {
  std::set<std::string> json;
  for (bool html : {true, false}) {
    const std::string j = Unquoted(jsontext::Quote(secret, html));
    for (const std::string& form : {j, AsciiEscaped(j, false), AsciiEscaped(j, true)}) {
      json.insert(form);
      json.insert(UpperHexEscapes(form));
    }
  }
  for (const std::string& j : std::set<std::string>(json)) json.insert(SlashEscaped(j));
  std::set<std::string> forms{std::string(secret), Unquoted(qox::Quote(secret))};
  for (const std::string& j : json) {
    forms.insert(j);
    for (bool html : {true, false}) forms.insert(Unquoted(jsontext::Quote(j, html)));
  }
  for (bool upper : {true, false})
    for (bool plus : {true, false}) forms.insert(PercentEncoded(secret, upper, plus));
  return forms;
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
  Other,
};

struct Token {
  Tok kind;
  size_t begin, end;
  char ch = 0;     // the quote's character; the byte of an Other
  uint8_t level = 0;  // a quote's: how many JSON strings deep it closes
};

// The largest level of quotes told apart (\" inside \" inside "...").
constexpr uint8_t kMaxQuoteLevel = 3;

// Test builds count the bytes read; the release build does not.
#ifdef QOX_TEST_HOOKS
constexpr bool kCountReads = true;
#else
constexpr bool kCountReads = false;
#endif

class Reader {
 public:
  explicit Reader(std::string_view t) : t_(t), n_(t.size()) {}

  bool Done() const { return i_ >= n_; }
  size_t Reads() const { return reads_; }
  void Count(size_t bytes) {
    if constexpr (kCountReads) reads_ += bytes;
  }

  [[gnu::always_inline]] Token Next() {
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
    return Token{kind, b, e, ch, level};
  }

  // Whether five dashes start at i_ (a look of at most five bytes).
  bool Dashes() {
    size_t e = i_;
    while (e < n_ && e - i_ < 5 && t_[e] == '-') ++e;
    Count(e - i_);
    return e - i_ == 5;
  }

  // A name, which ends before a run of five dashes ("key-----BEGIN").
  Token Name(size_t b) {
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
      return Untaken(Tok::Other, b, labelEnd, '-');
    }
    if (e - b == 5 && Match(e, "END")) return Untaken(Tok::PemEnd, b, e + 3);
    return Untaken(Tok::Other, b, e, '-');
  }

  // A token whose bytes were counted as they were looked at.
  Token Untaken(Tok kind, size_t b, size_t e, char ch = 0) {
    i_ = e;
    return Token{kind, b, e, ch, 0};
  }

  std::string_view t_;
  size_t n_;
  size_t i_ = 0;
  size_t reads_ = 0;
};

// ======================= the decision table =======================

// What a name is, for the table.
enum class NameClass : uint8_t {
  Plain,       // no secret
  Secret,      // a secret name of several parts ("DB_PASSWORD")
  LoneSecret,  // a secret name of one word ("token", "Password")
  Dotted,      // a secret name with a dot ("app.secret", a file's name)
  Header,      // a credential header (Authorization, X-Api-Key, ...)
  Cookie,      // Cookie, Set-Cookie
};

// Where a name stands.
enum class Place : uint8_t {
  Key,     // a key's place (see the header: first on a line, in a record)
  Member,  // a quoted name at a JSON member's place
  Mid,     // anywhere else in a line
  Angle,   // right after "<"
};

// What follows the name.
enum class Sep : uint8_t {
  Equals,        // "=" right after it
  SpacedEquals,  // blanks, then "="
  Colon,         // ":" right after it
  SpacedColon,   // blanks, then ":"
  Arrow,         // "=>", blanks before it or none
  AngleClose,    // ">" after "<name"
  Blanks,        // blanks, then a word: an option's value ("--password X")
};

// How a secret's value is read.
enum class ValueContext : uint8_t {
  None,
  Whole,       // a pair's or member's value: all of it, a scheme too
  Field,       // a YAML line's or record field's value: at a line's start
               // to its end, elsewhere a word
  Header,      // a credential header's: keeps its scheme; first on a line
               // to its end, elsewhere a word
  SchemeOnly,  // a lone word's mid-line: only a scheme and its credential
  Cookie,      // to the line's end (or the string's), whatever it holds
  Element,     // an XML element's text, to the next "<"
  PairName,    // the name of a name/value pair: read, not hidden
};

constexpr uint8_t kAnyClass = 0xFF;
constexpr uint8_t kAnyPlace = 0xFF;

struct Rule {
  uint8_t cls;  // NameClass or kAnyClass for any secret one
  uint8_t place;
  Sep sep;
  ValueContext ctx;
};

constexpr uint8_t C(NameClass c) { return static_cast<uint8_t>(c); }
constexpr uint8_t P(Place p) { return static_cast<uint8_t>(p); }

// The first rule that matches decides; no rule, no value. Plain names match
// none.
constexpr Rule kRules[] = {
    // "=" and "=>": anywhere but a path
    {kAnyClass, kAnyPlace, Sep::Equals, ValueContext::Whole},
    {kAnyClass, kAnyPlace, Sep::Arrow, ValueContext::Whole},
    {C(NameClass::Secret), kAnyPlace, Sep::SpacedEquals, ValueContext::Whole},
    {C(NameClass::Header), kAnyPlace, Sep::SpacedEquals, ValueContext::Whole},
    {kAnyClass, P(Place::Key), Sep::SpacedEquals, ValueContext::Whole},
    {kAnyClass, P(Place::Member), Sep::SpacedEquals, ValueContext::Whole},
    // a JSON member
    {kAnyClass, P(Place::Member), Sep::Colon, ValueContext::Whole},
    {kAnyClass, P(Place::Member), Sep::SpacedColon, ValueContext::Whole},
    // headers
    {C(NameClass::Cookie), kAnyPlace, Sep::Colon, ValueContext::Cookie},
    {C(NameClass::Cookie), P(Place::Key), Sep::SpacedColon, ValueContext::Cookie},
    {C(NameClass::Header), kAnyPlace, Sep::Colon, ValueContext::Header},
    {C(NameClass::Header), P(Place::Key), Sep::SpacedColon, ValueContext::Header},
    // YAML lines, printed records
    {C(NameClass::Secret), kAnyPlace, Sep::Colon, ValueContext::Field},
    {C(NameClass::Secret), P(Place::Key), Sep::SpacedColon, ValueContext::Field},
    {C(NameClass::LoneSecret), P(Place::Key), Sep::Colon, ValueContext::Field},
    {C(NameClass::LoneSecret), P(Place::Key), Sep::SpacedColon, ValueContext::Field},
    {C(NameClass::Dotted), P(Place::Key), Sep::Colon, ValueContext::Field},
    {C(NameClass::Dotted), P(Place::Key), Sep::SpacedColon, ValueContext::Field},
    {C(NameClass::LoneSecret), P(Place::Mid), Sep::Colon, ValueContext::SchemeOnly},
    // XML
    {kAnyClass, P(Place::Angle), Sep::AngleClose, ValueContext::Element},
    // a command line's option and its value ("--password X"; only an
    // option's name waits for it, and a switch's never: see OnName)
    {kAnyClass, kAnyPlace, Sep::Blanks, ValueContext::Whole},
};

constexpr size_t kClassCount = 6, kPlaceCount = 4, kSepCount = 7;
static_assert(static_cast<size_t>(NameClass::Cookie) + 1 == kClassCount);
static_assert(static_cast<size_t>(Place::Angle) + 1 == kPlaceCount);
static_assert(static_cast<size_t>(Sep::Blanks) + 1 == kSepCount);

// The rules laid out over every name class, place and separator, at compile
// time: a decision is one look.
constexpr auto kDecisions = [] {
  std::array<std::array<std::array<ValueContext, kSepCount>, kPlaceCount>, kClassCount> d{};
  for (size_t cls = 1; cls < kClassCount; ++cls)  // Plain decides nothing
    for (size_t place = 0; place < kPlaceCount; ++place)
      for (size_t sep = 0; sep < kSepCount; ++sep) {
        for (const Rule& r : kRules) {
          if ((r.cls == kAnyClass || r.cls == cls) && (r.place == kAnyPlace || r.place == place) &&
              static_cast<size_t>(r.sep) == sep) {
            d[cls][place][sep] = r.ctx;
            break;
          }
        }
      }
  return d;
}();

ValueContext Decide(NameClass cls, Place place, Sep sep) {
  return kDecisions[static_cast<size_t>(cls)][static_cast<size_t>(place)][static_cast<size_t>(sep)];
}

constexpr size_t kMaxName = 256;
// How deep the strings and brackets a line's state keeps go; deeper ones
// are read as text.
constexpr size_t kMaxDepth = 32;

// A span of the text, in offsets of 32 bits: half the memory a pass writes
// for its spans, which a fresh process pays for page by page (Redact hides
// a text of 4 GiB or more whole).
struct Span {
  uint32_t begin, end;
};

// The lists of spans a pass gathers (the grammar's and the registered
// values'), which each thread keeps from pass to pass: a text hides
// thousands in a long line, and a list made anew would be grown and
// returned to the system each time. A list keeps the room the largest text
// seen took, and no more.
struct SpanLists {
  std::vector<Span> grammar, registered;
};

constexpr size_t kSpanRoom = 8;

SpanLists& SpanBuffers() {
  thread_local SpanLists lists;
  return lists;
}

bool IsCookieName(std::string_view name) { return EqualFold(name, "cookie") || EqualFold(name, "set-cookie"); }

// The netrc keywords.
bool IsNetrcKeyword(std::string_view w) {
  return w == "machine" || w == "default" || w == "login" || w == "password" || w == "passwd" || w == "account" ||
         w == "port" || w == "macdef";
}

class Machine {
 public:
  Machine(std::string_view text, const Dictionary& dict) : t_(text), n_(text.size()), r_(text), dict_(dict) {}

  std::string Run() {
    spans_.clear();
    registered_.clear();
    // Room for a span every kSpanRoom bytes at once: a list grown by
    // doubling writes twice the memory, each page of it new to a fresh
    // process. Room not written costs nothing.
    if (spans_.capacity() < n_ / kSpanRoom) spans_.reserve(n_ / kSpanRoom);
    Registered();
    // The reader of the tokens is a local one: its place stays in a
    // register rather than being stored and loaded again around each step.
    Reader reader(t_);
    while (!reader.Done()) Step(reader.Next());
    r_.Count(reader.Reads());
    EndLine(n_);
    EndValue(n_);
    EndBlock();
    if (pem_) Hide(pemStart_, n_);
    EndUri(n_);
    return Output();
  }

  size_t Reads() const { return r_.Reads(); }

 private:
  // ---- the state of a line ----

  struct Str {
    char q;
    uint8_t level;
    bool member;  // opened at a member's place
    size_t textBegin;
  };
  struct Bracket {
    char open;
    bool record;  // "{" or "map[": its names are keys
  };

  // A name waiting for what follows it.
  struct Pending {
    bool on = false;
    size_t begin = 0, end = 0;  // the name's text
    Place place = Place::Mid;
    bool blanks = false;  // blanks came after it
    bool quoted = false;
    bool lineStart = false;   // first on its line
    bool option = false;      // "--name", no switch: a value may follow
    bool checked = false;     // the quick pre-check's answer is known:
    bool maybe = false;       // whether it may be secret
  };

  // A secret's value being read.
  struct Value {
    ValueContext ctx = ValueContext::None;
    size_t start = 0;
    bool started = false;   // its first token came
    bool toLineEnd = false;
    size_t strings = 0;     // the strings open when it started
    int depth = 0;          // brackets it opened
    bool quoted = false;    // a quoted value: ends at its quote
    char q = 0;
    uint8_t level = 0;
    bool scheme = false;    // a header's scheme was kept
    size_t schemeEnd = SIZE_MAX;  // a pair's scheme: the blanks after it are the value's
    size_t angleAt = SIZE_MAX;    // an element's "<", maybe its closing tag's
    bool closed = false;          // an element's closing tag came
    bool block = false;     // a YAML block's indicator came
    size_t keyColumn = 0;
    bool capture = false;   // PairName: remember, not hide
    bool innerQuote = false;  // inside a list: a string is open
    char iq = 0;
    uint8_t ilevel = 0;
  };

  // A credential after a scheme word.
  struct Credential {
    bool on = false;
    Scheme scheme = Scheme::None;
    bool waiting = true;  // blanks after the scheme, no credential yet
    size_t begin = 0, end = 0;
    bool underSecret = false;
    bool valueStart = false;
  };

  void Step(const Token& tok) {
    if (tok.kind == Tok::LineEnd) {
      if (pem_) {
        lineBegin_ = tok.end;
      } else {
        NewLine(tok);
      }
      return;
    }
    if (pem_) {
      if (tok.kind == Tok::PemEnd) {
        Hide(pemStart_, tok.begin);
        pem_ = false;
      }
      return;
    }
    if (inBlockLine_) return;
    if (block_.on && lineStart_) {
      if (tok.kind == Tok::Blanks) {
        blockIndent_ = tok.end - tok.begin;
        return;
      }
      if (blockIndent_ > block_.keyColumn) {
        block_.contentSeen = true;
        inBlockLine_ = true;
        return;
      }
      EndBlock();
    }
    Observe(tok);
    if (value_.ctx != ValueContext::None && ValueToken(tok)) return;
    if (cred_.on && CredentialToken(tok)) return;
    if (pending_.on && pending_.option && pending_.blanks && StartsOptionValue(tok)) {
      // The blanks before it were the separator.
      Separator(Sep::Blanks, Token{Tok::Blanks, tok.begin, tok.begin});
      if (value_.ctx != ValueContext::None && ValueToken(tok)) return;
    }
    Grammar(tok);
  }

  // A token that may start an option's value: not another option ("psql
  // --password -h db"), nor a sign of a shell's ("|", ">").
  bool StartsOptionValue(const Token& tok) const {
    switch (tok.kind) {
      case Tok::Name: return t_[tok.begin] != '-';
      case Tok::Quote:
      case Tok::Mark: return true;
      case Tok::Other: return std::string_view("$@[{(").find(tok.ch) != std::string_view::npos;
      default: return false;
    }
  }

  // Things that watch every token of a line: URIs, netrc lines, .pgpass.
  void Observe(const Token& tok) {
    if (uri_.on || tok.kind == Tok::SchemeSep) UriToken(tok);
    if (netrc_.on || tok.kind == Tok::Name) {
      NetrcToken(tok);
    } else if (tok.kind != Tok::Blanks) {
      netrcLineHadToken_ = true;
    }
    if (!pg_.broken) PgpassToken(tok);
  }

  void NewLine(const Token& tok) {
    EndLine(tok.begin);
    lineBegin_ = tok.end;
    lineStart_ = true;
    strings_.clear();
    brackets_.clear();
    pending_.on = false;
    pairSecret_ = false;
    linePairs_ = false;
    prev_ = Tok::LineEnd;
    prevCh_ = '\n';
    prevEnd_ = tok.end;
    if (block_.on) {
      if (inBlockLine_) block_.end = tok.begin;
      inBlockLine_ = false;
      blockIndent_ = 0;
    }
  }

  // What a line's end ends: a value, a credential, a netrc line, a .pgpass
  // line, a URI.
  void EndLine(size_t at) {
    if (value_.ctx != ValueContext::None && !value_.block) EndValue(at);
    if (value_.block) {
      // The indicator's line ended: the block starts on the next line.
      block_ = Block{true, value_.keyColumn, at, at, false};
      ClearValue();
    }
    EndCredential(at);
    EndUri(at);
    NetrcEndLine();
    PgpassEndLine(at);
  }

  // ---- the grammar over tokens outside a value ----

  void Grammar(const Token& tok) {
    switch (tok.kind) {
      case Tok::Name:
        OnName(tok);
        break;
      case Tok::Blanks:
        if (pending_.on) pending_.blanks = true;
        // Blanks keep a line's start, and the place of a record's key.
        break;
      case Tok::Colon:
        if (pending_.on) Separator(pending_.blanks ? Sep::SpacedColon : Sep::Colon, tok);
        Sig(tok);
        break;
      case Tok::Equals:
        if (prev_ == Tok::Name && prevEnd_ == tok.begin) linePairs_ = true;
        if (pending_.on) {
          Separator(pending_.blanks ? Sep::SpacedEquals : Sep::Equals, tok);
        }
        Sig(tok);
        break;
      case Tok::Arrow:
        if (pending_.on) Separator(Sep::Arrow, tok);
        Sig(tok);
        break;
      case Tok::Quote:
        OnQuote(tok);
        break;
      case Tok::PemBegin:
        pending_.on = false;
        if (Contains(tok, "PRIVATE KEY")) StartPem(tok.end);
        Sig(tok);
        break;
      case Tok::Other:
        OnOther(tok);
        break;
      default:
        pending_.on = false;
        Sig(tok);
        break;
    }
  }

  // A token that ends a line's start and a waiting name.
  [[gnu::always_inline]] void Sig(const Token& tok) {
    if (lineStart_) {
      lineStart_ = tok.kind == Tok::Other &&
                   (tok.ch == '-' || tok.ch == '>' || tok.ch == '<' || tok.ch == '#' || tok.ch == '*');
    }
    prev_ = tok.kind;
    prevCh_ = tok.ch;
    prevEnd_ = tok.end;
  }

  bool Contains(const Token& tok, std::string_view what) {
    r_.Count(tok.end - tok.begin);
    return t_.substr(tok.begin, tok.end - tok.begin).find(what) != std::string_view::npos;
  }

  void OnOther(const Token& tok) {
    const char c = tok.ch;
    if (pending_.on && c == '>' && pending_.place == Place::Angle && !pending_.blanks) {
      Separator(Sep::AngleClose, tok);
    } else {
      pending_.on = false;
    }
    if (c == '{' || c == '[' || c == '(' || c == '<') {
      if (brackets_.size() < kMaxDepth) {
        const bool record = c == '{' || (c == '[' && prev_ == Tok::Name && prevEnd_ == tok.begin &&
                                         t_.substr(tok.begin >= 3 ? tok.begin - 3 : 0, 3) == "map");
        brackets_.push_back({c, record});
      }
    } else if (c == '}' || c == ']' || c == ')' || c == '>') {
      if (!brackets_.empty()) brackets_.pop_back();
      if (c == '}') pairSecret_ = false;
    }
    Sig(tok);
  }

  // Whether the token after prev_ stands at a key's place.
  Place PlaceHere(const Token& tok) const {
    if (prevEnd_ == tok.begin && prev_ == Tok::Other && prevCh_ == '<') return Place::Angle;
    if (lineStart_) return Place::Key;
    // A list of pairs goes on after its ",": "k=v, password: x".
    if (linePairs_ && prev_ == Tok::Other && prevCh_ == ',' && strings_.empty()) return Place::Key;
    if (!brackets_.empty() && brackets_.back().record) {
      if (prev_ == Tok::Other && (prevCh_ == '{' || prevCh_ == '[' || prevCh_ == ',')) return Place::Key;
      if (prevEnd_ < tok.begin) return Place::Key;  // after a blank inside a record
    }
    return Place::Mid;
  }

  bool PathLike(const Token& tok) const {
    return prevEnd_ == tok.begin && prev_ == Tok::Other && (prevCh_ == '/' || prevCh_ == '\\' || prevCh_ == '~');
  }

  void OnName(const Token& tok) {
    // A flag's dashes are not its name's ("--password=x").
    size_t b = tok.begin;
    size_t e = tok.end;
    bool option = false;
    if (t_[b] == '-') {
      while (b < e && b - tok.begin < 2 && t_[b] == '-') ++b;
      if (b == e) {
        // Dashes alone: a list's "-" keeps a line's start.
        pending_.on = false;
        Sig(Token{Tok::Other, tok.begin, tok.end, '-'});
        return;
      }
    }
    // A sentence's full stop or a dash after a word is not the name's.
    while (e > b + 1 && (t_[e - 1] == '.' || t_[e - 1] == '-')) --e;
    const std::string_view name(t_.data() + b, e - b);
    option = b - tok.begin == 2 && !IsSwitchOption(name);
    pending_.on = false;
    if (name.size() <= kMaxName && (IsAlpha(name[0]) || name[0] == '_') && !PathLike(tok)) {
      // Only a name that may be secret waits for what follows it: the
      // rest decide nothing.
      r_.Count(name.size());
      checked_ = {b, e, MayBeSecretName(name)};
      if (checked_.maybe) {
        pending_.on = true;
        pending_.begin = b;
        pending_.end = e;
        pending_.place = PlaceHere(tok);
        pending_.blanks = false;
        pending_.quoted = false;
        pending_.lineStart = lineStart_;
        pending_.option = option;
        pending_.checked = pending_.maybe = true;
      }
      // A scheme word waits for its credential.
      const Scheme scheme = SchemeOf(name);
      if (scheme != Scheme::None && scheme != Scheme::Pat) {
        cred_ = Credential{};
        cred_.on = true;
        cred_.scheme = scheme;
        cred_.valueStart = prevEnd_ == tok.begin && (prev_ == Tok::Equals || prev_ == Tok::Quote);
        cred_.begin = tok.end;
        credWordEnd_ = tok.end;
      }
    }
    Sig(tok);
  }

  // A quote outside a value: closes a string open on the line, or opens one
  // where a string may start; a closed string at a member's place is a name.
  void OnQuote(const Token& tok) {
    for (size_t k = strings_.size(); k-- > 0;) {
      if (strings_[k].q == tok.ch && strings_[k].level == tok.level) {
        const Str s = strings_[k];
        strings_.resize(k);
        const size_t textEnd = tok.begin;
        Sig(tok);
        if (textEnd - s.textBegin <= kMaxName && textEnd > s.textBegin &&
            (s.member ? IsMemberName(s.textBegin, textEnd) : IsQuotedName(s.textBegin, textEnd))) {
          pending_ = Pending{};
          pending_.on = true;
          pending_.begin = s.textBegin;
          pending_.end = textEnd;
          pending_.place = Place::Member;
          pending_.quoted = true;
          // A quoted name of one token was pre-checked as that token.
          pending_.checked = checked_.begin == s.textBegin && checked_.end == textEnd;
          pending_.maybe = checked_.maybe;
          prev_ = Tok::Quote;
        } else {
          pending_.on = false;
        }
        cred_.on = false;
        return;
      }
    }
    pending_.on = false;
    cred_.on = false;
    // An apostrophe inside a word opens nothing ("it's").
    const bool inWord = tok.begin > 0 && prevEnd_ == tok.begin && (prev_ == Tok::Name) && tok.level == 0;
    if (!inWord && strings_.size() < kMaxDepth) {
      const bool member = lineStart_ || (prev_ == Tok::Other && (prevCh_ == '{' || prevCh_ == ','));
      strings_.push_back({tok.ch, tok.level, member, tok.end});
    }
    Sig(tok);
  }

  // ---- a name and what follows it ----

  // The class of a name that passed the quick pre-check. A text repeats
  // its names ("password=", "token="): the last few short ones are kept.
  NameClass NameClassOf(std::string_view name, bool quoted) {
    r_.Count(name.size());
    if (name.size() > kMemoName) return Classify(name, quoted);
    Memo& m = memo_[(name.size() + static_cast<unsigned char>(name.back())) % memo_.size()];
    if (m.size == name.size() && m.quoted == quoted &&
        std::char_traits<char>::compare(m.text.data(), name.data(), name.size()) == 0) {
      return m.cls;
    }
    m.cls = Classify(name, quoted);
    m.size = static_cast<uint8_t>(name.size());
    m.quoted = quoted;
    std::char_traits<char>::copy(m.text.data(), name.data(), name.size());
    return m.cls;
  }

  NameClass Classify(std::string_view name, bool quoted) const {
    if (!IsSecretNameParts(name)) {
      return NameClass::Plain;
    }
    bool dot = false, dash = false;
    for (char c : name) {
      dot |= c == '.';
      dash |= c == '-';
    }
    if (IsCookieName(name)) return NameClass::Cookie;
    if (!quoted && !dot &&
        (dash || EqualFold(name, "authorization"))) {
      return NameClass::Header;
    }
    if (dot) return NameClass::Dotted;
    if (!dash && IsLoneWord(name)) return NameClass::LoneSecret;
    return NameClass::Secret;
  }

  void Separator(Sep sep, const Token& tok) {
    pending_.on = false;
    const Pending& p = pending_;
    const std::string_view name(t_.data() + p.begin, p.end - p.begin);
    if (p.place == Place::Member && (sep == Sep::Colon || sep == Sep::SpacedColon)) {
      // The parts of a name/value pair ({"name":"DB_PASSWORD","value":"x"}).
      if (name == "name" || name == "Name" || name == "key" || name == "Key") {
        StartValue(ValueContext::PairName, tok, p);
        return;
      }
      if ((name == "value" || name == "Value") && pairSecret_) {
        pairSecret_ = false;
        StartValue(ValueContext::Whole, tok, p);
        return;
      }
    }
    // A bare name waits only when it passed the pre-check; a quoted one is
    // checked here.
    if (p.quoted && !(p.checked ? p.maybe : MayBeSecretName(name))) return;
    const NameClass cls = NameClassOf(name, p.quoted);
    const ValueContext ctx = Decide(cls, p.place, sep);
    if (ctx != ValueContext::None) StartValue(ctx, tok, p);
  }

  // ---- values ----

  void StartValue(ValueContext ctx, const Token& sepTok, const Pending& p) {
    ClearValue();
    value_.ctx = ctx;
    value_.start = sepTok.end;
    value_.strings = strings_.size();
    value_.keyColumn = p.begin - lineBegin_;
    value_.capture = ctx == ValueContext::PairName;
    const bool keyStart = p.place == Place::Key && p.lineStart;
    value_.toLineEnd = ctx == ValueContext::Cookie ||
                       ((ctx == ValueContext::Header || ctx == ValueContext::Field) && keyStart &&
                        (brackets_.empty() || !brackets_.back().record));
    Sig(sepTok);
  }

  // A quoted name anywhere else on a line ("app-1  |   \"password\": x",
  // "DEBUG body: 'token': x"): one name, by its quotes a member's. A file's
  // name ("secrets.env") is none: a dotted name counts when what follows its
  // last dot is a secret's name ("db.password").
  bool IsQuotedName(size_t b, size_t e) {
    r_.Count(e - b);
    size_t dot = SIZE_MAX;
    for (size_t i = b; i < e; ++i) {
      if (!IsNameChar(t_[i])) return false;
      if (t_[i] == '.') dot = i;
    }
    return dot == SIZE_MAX || IsSecretName(t_.substr(dot + 1, e - dot - 1));
  }

  // A member's name: none of the brackets and signs that tell of a text
  // rather than a key.
  bool IsMemberName(size_t b, size_t e) {
    static constexpr auto kNotInAKey = [] {
      std::array<bool, 256> t{};
      for (unsigned char c : std::string_view("[]{}<>=")) t[c] = true;
      return t;
    }();
    r_.Count(e - b);
    for (size_t i = b; i < e; ++i)
      if (kNotInAKey[static_cast<unsigned char>(t_[i])]) return false;
    return true;
  }

  // The value's token; false when the token is not the value's, and the
  // grammar reads it.
  bool ValueToken(const Token& tok) {
    Value& v = value_;
    if (!v.started) {
      if (tok.kind == Tok::Blanks) {
        v.start = tok.end;
        return true;
      }
      v.started = true;
      v.start = tok.begin;
      return FirstValueToken(tok);
    }
    if (v.block) {
      // After "|" or ">": chomping and indentation marks, blanks, the line's
      // end.
      if (tok.kind == Tok::Blanks || (tok.kind == Tok::Name && OnlyBlockMarks(tok)) ||
          (tok.kind == Tok::Other && (tok.ch == '-' || tok.ch == '+'))) {
        return true;
      }
      v.block = false;  // "|x": a word
    }
    if (v.ctx == ValueContext::Element) {
      // To its closing tag ("</"); an element never closed on its line
      // ("usage: get <key> (...)") is no element.
      if (v.angleAt != SIZE_MAX) {
        if (tok.kind == Tok::Other && tok.ch == '/' && tok.begin == v.angleAt + 1) {
          v.closed = true;
          EndValue(v.angleAt);
        } else {
          ClearValue();
        }
        return false;
      }
      if (tok.kind == Tok::Other && tok.ch == '<') {
        v.angleAt = tok.begin;
        return false;  // the grammar reads the tag too
      }
      if (tok.kind == Tok::Quote && ClosesEnclosing(tok)) {
        ClearValue();
        return false;
      }
      return true;
    }
    if (v.quoted) {
      if (tok.kind == Tok::Quote && tok.ch == v.q && tok.level == v.level) {
        EndValue(tok.begin);
        Sig(tok);
        return true;
      }
      if (tok.kind == Tok::PemBegin && tok.begin == v.start) {
        // A PEM block in quotes: to its END line, the string open.
        if (strings_.size() < kMaxDepth) strings_.push_back({v.q, v.level, false, v.start});
        ClearValue();
        StartPem(tok.end);
        return true;
      }
      if (tok.kind == Tok::Quote && ClosesEnclosing(tok)) {
        EndValue(tok.begin);
        return false;
      }
      return true;
    }
    // A quote that closes a string the value stands in ends it.
    if (tok.kind == Tok::Quote && ClosesEnclosing(tok) && !(v.depth > 0 && v.innerQuote)) {
      EndValue(tok.begin);
      return false;
    }
    if (v.depth > 0) {
      // A list or a map: to its closing bracket, brackets in strings aside.
      if (tok.kind == Tok::Quote) {
        if (v.innerQuote && tok.ch == v.iq && tok.level == v.ilevel) {
          v.innerQuote = false;
        } else if (!v.innerQuote) {
          v.innerQuote = true, v.iq = tok.ch, v.ilevel = tok.level;
        }
        return true;
      }
      if (v.innerQuote) return true;
      if (tok.kind == Tok::Other && ClassOf(tok.ch) == kOpen) ++v.depth;
      if (tok.kind == Tok::Other && ClassOf(tok.ch) == kClose) --v.depth;
      return true;
    }
    if (v.scheme && tok.kind == Tok::Blanks && v.start == tok.begin) {
      v.start = tok.end;
      return true;
    }
    if (v.toLineEnd) return true;
    switch (tok.kind) {
      case Tok::Blanks:
        if (v.schemeEnd == tok.begin) return true;
        EndValue(tok.begin);
        return false;
      case Tok::Other:
        if (tok.ch == '&' || tok.ch == ',' || tok.ch == ';') {
          EndValue(tok.begin);
          return false;
        }
        if (tok.ch == '[' || tok.ch == '{' || tok.ch == '(' || tok.ch == '<') {
          v.depth = 1;  // a bracket of the word's own ("[REDACTED]x", "<nil>")
          return true;
        }
        if (tok.ch == ']' || tok.ch == '}' || tok.ch == ')' || tok.ch == '>') {
          EndValue(tok.begin);
          return false;
        }
        return true;
      case Tok::Mark:
      case Tok::Name:
      case Tok::Colon:
      case Tok::Equals:
      case Tok::Arrow:
      case Tok::SchemeSep:
      case Tok::Quote:
      case Tok::PemEnd:
        return true;
      case Tok::PemBegin:
        EndValue(tok.begin);
        return false;
      default:
        return true;
    }
  }

  bool OnlyBlockMarks(const Token& tok) {
    r_.Count(tok.end - tok.begin);
    for (size_t i = tok.begin; i < tok.end; ++i)
      if (!IsDigit(t_[i]) && t_[i] != '-' && t_[i] != '+') return false;
    return true;
  }

  bool ClosesEnclosing(const Token& tok) const {
    for (size_t k = value_.strings; k-- > 0;)
      if (strings_[k].q == tok.ch && strings_[k].level == tok.level) return true;
    return false;
  }

  bool FirstValueToken(const Token& tok) {
    Value& v = value_;
    switch (tok.kind) {
      case Tok::LineEnd:
        ClearValue();
        return false;
      case Tok::PemBegin:
        ClearValue();
        StartPem(tok.end);
        Sig(tok);
        return true;
      case Tok::Quote:
        if (ClosesEnclosing(tok)) {
          ClearValue();
          return false;
        }
        if (v.ctx == ValueContext::Cookie || (v.ctx == ValueContext::Header && v.toLineEnd)) return true;
        v.quoted = true;
        v.q = tok.ch;
        v.level = tok.level;
        v.start = tok.end;
        return true;
      case Tok::Other:
        if (tok.ch == '[' && v.ctx == ValueContext::Header) {
          // A printed map's list of a header's values.
          v.start = tok.end;
          v.started = false;
          v.toLineEnd = false;
          return true;
        }
        if ((tok.ch == '[' || tok.ch == '{') && v.ctx != ValueContext::Cookie && v.ctx != ValueContext::Element) {
          v.depth = 1;
          return true;
        }
        if ((tok.ch == '|' || tok.ch == '>') && v.ctx == ValueContext::Field) {
          v.block = true;
          return true;
        }
        if (v.ctx == ValueContext::Element && tok.ch == '<') {
          v.angleAt = tok.begin;
          return false;
        }
        break;
      case Tok::Name: {
        const Scheme scheme = SchemeOf(t_.substr(tok.begin, tok.end - tok.begin));
        if (scheme != Scheme::None && (v.ctx == ValueContext::Header || v.ctx == ValueContext::SchemeOnly)) {
          // The header keeps its scheme; its credential is the value.
          v.scheme = true;
          v.start = tok.end;
          v.ctx = ValueContext::Header;
          return true;
        }
        if (v.ctx == ValueContext::SchemeOnly) {
          ClearValue();
          return false;
        }
        if (scheme != Scheme::None && v.ctx == ValueContext::Whole) v.schemeEnd = tok.end;
        break;
      }
      default:
        break;
    }
    if (v.ctx == ValueContext::SchemeOnly) {
      ClearValue();
      return false;
    }
    if (v.ctx == ValueContext::Element) {
      v.toLineEnd = false;
    }
    return ValueToken(tok);
  }

  // A value's state made anew in place: a copy of a fresh one costs more
  // than the value's whole reading.
  void ClearValue() {
    std::destroy_at(&value_);
    std::construct_at(&value_);
  }

  void EndValue(size_t at) {
    const Value& v = value_;
    if (v.ctx == ValueContext::None) return;
    const bool ends = v.started && !v.block && !(v.ctx == ValueContext::Element && !v.closed) &&
                      !(v.scheme && v.start >= at);
    const size_t b = v.start;
    const bool toLineEnd = v.toLineEnd || v.ctx == ValueContext::Cookie;
    const bool capture = v.capture;
    ClearValue();
    if (!ends) return;
    size_t e = at;
    if (toLineEnd) {
      while (e > b && IsBlank(t_[e - 1])) --e;
    }
    if (b >= e) return;
    const std::string_view text = t_.substr(b, e - b);
    if (capture) {
      r_.Count(text.size());
      if (text.size() <= kMaxName && IsSecretName(text)) pairSecret_ = true;
      return;
    }
    if (text.size() <= 8) {
      r_.Count(text.size());
      if (IsSwitchWord(text)) return;
    }
    Hide(b, e);
  }

  // ---- a credential after a scheme word ----

  bool CredentialToken(const Token& tok) {
    Credential& c = cred_;
    if (c.waiting) {
      if (tok.kind == Tok::Blanks && tok.begin == credWordEnd_) {
        c.begin = tok.end;
        return false;  // the grammar sees the blanks too
      }
      if (c.begin == credWordEnd_ || tok.begin != c.begin) {
        c.on = false;
        return false;
      }
      c.waiting = false;
    }
    switch (tok.kind) {
      case Tok::Name:
      case Tok::Colon:
      case Tok::Equals:
      case Tok::Mark:
        c.end = tok.end;
        break;
      case Tok::Other:
        if (std::string_view("-._~+/=!#$%*^|@").find(tok.ch) != std::string_view::npos) {
          c.end = tok.end;
          break;
        }
        EndCredential(tok.begin, &tok);
        return false;
      default:
        EndCredential(tok.begin, &tok);
        return false;
    }
    return false;
  }

  void EndCredential(size_t at, const Token* next = nullptr) {
    if (!cred_.on) return;
    Credential c = cred_;
    cred_.on = false;
    if (c.waiting || c.end <= c.begin) return;
    (void)at;
    const std::string_view word = t_.substr(c.begin, c.end - c.begin);
    r_.Count(word.size());
    // "=" only as padding at its end: "expires_in=3600" is a pair,
    // realm="api" a challenge's parameter.
    const size_t eq = word.find('=');
    if (eq != std::string_view::npos) {
      if (word.find_first_not_of('=', eq) != std::string_view::npos) return;
      if (next && next->kind == Tok::Quote && next->begin == c.end) return;
    }
    bool hide = false;
    switch (c.scheme) {
      case Scheme::Bearer: {
        // Letters alone are a word of a sentence, unless the credential
        // opens a value and ends it ("=Bearer X", "\"Bearer abc\"").
        const bool letters = std::all_of(word.begin(), word.end(), IsAlpha);
        const bool wordsGoOn = next && next->kind == Tok::Blanks;
        hide = !letters || word.size() >= kCredentialAlone || (c.valueStart && !wordsGoOn);
        break;
      }
      case Scheme::Basic: hide = IsBasicCredential(word) || LooksLikeCredential(word); break;
      case Scheme::Token: hide = LooksLikeCredential(word); break;
      default: break;
    }
    if (hide && !IsSwitchWord(word)) Hide(c.begin, c.end);
  }

  // ---- YAML blocks ----

  struct Block {
    bool on = false;
    size_t keyColumn = 0;
    size_t begin = 0, end = 0;  // the hidden lines
    bool contentSeen = false;
  };

  void EndBlock() {
    if (!block_.on) return;
    if (inBlockLine_) block_.end = n_;
    if (block_.contentSeen && block_.end > block_.begin) {
      size_t b = block_.begin;
      // The block starts on the line after its indicator.
      if (b < n_ && t_[b] == '\r') ++b;
      if (b < n_ && t_[b] == '\n') ++b;
      if (block_.end > b) Hide(b, block_.end);
    }
    block_ = Block{};
    inBlockLine_ = false;
  }

  // ---- PEM ----

  void StartPem(size_t bodyBegin) {
    pem_ = true;
    pemStart_ = bodyBegin;
    pending_.on = false;
    cred_.on = false;
  }

  // ---- URIs ----

  struct Uri {
    bool on = false;
    size_t start = 0;
    size_t colon = SIZE_MAX;       // the first ":"
    bool userBroken = false;       // "/?#@[" before it
    size_t authorityEnd = SIZE_MAX;
    size_t lastAtInAuthority = SIZE_MAX;
    size_t lastAt = SIZE_MAX;
  };

  void UriToken(const Token& tok) {
    if (tok.kind == Tok::SchemeSep) {
      EndUri(tok.begin);
      uri_ = Uri{};
      uri_.on = true;
      uri_.start = tok.end;
      return;
    }
    if (!uri_.on) return;
    switch (tok.kind) {
      case Tok::Blanks:
      case Tok::LineEnd:
      case Tok::Quote:
      case Tok::PemBegin:
      case Tok::PemEnd:
        EndUri(tok.begin);
        return;
      case Tok::Colon:
        if (uri_.colon == SIZE_MAX) uri_.colon = tok.begin;
        return;
      case Tok::Other: {
        const char c = tok.ch;
        if (c == '<' || c == '>' || c == '`') {
          EndUri(tok.begin);
          return;
        }
        if (c == '@') {
          uri_.lastAt = tok.begin;
          if (uri_.authorityEnd == SIZE_MAX) uri_.lastAtInAuthority = tok.begin;
        }
        if (c == '/' || c == '?' || c == '#' || c == '\\') {
          if (uri_.authorityEnd == SIZE_MAX) uri_.authorityEnd = tok.begin;
        }
        if (uri_.colon == SIZE_MAX && (c == '/' || c == '?' || c == '#' || c == '@' || c == '[' || c == '\\'))
          uri_.userBroken = true;
        return;
      }
      default:
        return;
    }
  }

  void EndUri(size_t end) {
    if (!uri_.on) return;
    const Uri u = uri_;
    uri_ = Uri{};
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

  // ---- netrc ----

  // A netrc line: "machine" or "default" anywhere, or a keyword first on a
  // line that follows a netrc line (blank lines between). Its passwords are
  // hidden at the line's end if every word pair read as netrc's.
  void NetrcToken(const Token& tok) {
    if (tok.kind == Tok::Blanks) {
      if (netrc_.on && netrc_.inValue) netrc_.inValue = false, netrc_.afterValue = true;
      if (netrc_.on && netrc_.afterKeyword) netrc_.afterKeyword = false, netrc_.expectValue = true;
      return;
    }
    if (tok.kind == Tok::LineEnd) return;
    const bool first = !netrcLineHadToken_;
    netrcLineHadToken_ = true;
    if (!netrc_.on) {
      if (tok.kind != Tok::Name) return;
      const std::string_view w(t_.data() + tok.begin, tok.end - tok.begin);
      // Only "machine" and "default" start an entry, or a keyword right
      // after an entry's line.
      if (w.size() > 8 || (w.size() != 7 && !(first && prevLineNetrc_))) return;
      r_.Count(w.size());
      const bool starts = w == "machine" || w == "default" || (first && prevLineNetrc_ && IsNetrcKeyword(w));
      if (!starts) return;
      ResetNetrc();
      netrc_.on = true;
      KeywordToken(w);
      return;
    }
    if (netrc_.broken) return;
    if (netrc_.expectValue || netrc_.inValue) {
      if (netrc_.expectValue) {
        netrc_.expectValue = false;
        netrc_.inValue = true;
        netrc_.valueBegin = tok.begin;
      }
      netrc_.valueEnd = tok.end;
      return;
    }
    if (netrc_.afterKeyword || netrc_.afterValue || netrc_.expectKeyword) {
      if (tok.kind != Tok::Name) {
        netrc_.broken = true;
        return;
      }
      const std::string_view w = t_.substr(tok.begin, tok.end - tok.begin);
      r_.Count(std::min<size_t>(w.size(), 9));
      if (w.size() > 8 || !IsNetrcKeyword(w)) {
        netrc_.broken = true;
        return;
      }
      CloseNetrcValue();
      KeywordToken(w);
      return;
    }
    netrc_.broken = true;
  }

  void KeywordToken(std::string_view w) {
    CloseNetrcValue();
    netrc_.afterValue = false;
    netrc_.afterKeyword = w != "default";
    netrc_.expectKeyword = w == "default";
    netrc_.secretValue = w == "password" || w == "passwd" || w == "account";
    netrc_.valueBegin = netrc_.valueEnd = 0;
  }

  void CloseNetrcValue() {
    if (netrc_.valueEnd > netrc_.valueBegin) {
      if (t_[netrc_.valueEnd - 1] == ':') {
        netrc_.broken = true;
      } else if (netrc_.secretValue) {
        netrc_.hidden.push_back({static_cast<uint32_t>(netrc_.valueBegin), static_cast<uint32_t>(netrc_.valueEnd)});
      }
      netrc_.secretValue = false;
      netrc_.valueBegin = netrc_.valueEnd = 0;
      netrc_.inValue = false;
      netrc_.afterValue = true;
    }
  }

  void NetrcEndLine() {
    const bool hadToken = netrcLineHadToken_;
    netrcLineHadToken_ = false;
    if (netrc_.on) {
      CloseNetrcValue();
      const bool ok = !netrc_.broken && !netrc_.afterKeyword && !netrc_.expectValue;
      if (ok) {
        for (const Span& s : netrc_.hidden) Hide(s.begin, s.end);
      }
      prevLineNetrc_ = ok;
      ResetNetrc();
      return;
    }
    if (hadToken) prevLineNetrc_ = false;  // a blank line keeps an entry going
  }

  // A netrc line's state made anew, its list's room kept.
  void ResetNetrc() {
    std::vector<Span> hidden = std::move(netrc_.hidden);
    hidden.clear();
    netrc_ = Netrc{};
    netrc_.hidden = std::move(hidden);
  }

  struct Netrc {
    bool on = false, broken = false;
    bool afterKeyword = false, expectValue = false, inValue = false, afterValue = false, expectKeyword = false;
    bool secretValue = false;
    size_t valueBegin = 0, valueEnd = 0;
    std::vector<Span> hidden;
  };

  // ---- .pgpass ----

  // A line of five fields split by ":" (host, port, database, user,
  // password), none of the first four empty, no blanks between: its last
  // field is a password.
  void PgpassToken(const Token& tok) {
    if (pg_.broken) return;
    switch (tok.kind) {
      case Tok::Blanks:
        if (pg_.field || pg_.colons > 0) pg_.broken = true;
        return;
      case Tok::Colon:
        if (!pg_.field || ++pg_.colons > 4) pg_.broken = true;
        pg_.field = false;
        if (pg_.colons == 4) pg_.last = tok.end;
        return;
      case Tok::SchemeSep:
      case Tok::Quote:
        pg_.broken = true;
        return;
      default:
        pg_.field = true;
        return;
    }
  }

  void PgpassEndLine(size_t at) {
    const Pgpass p = pg_;
    pg_ = Pgpass{};
    if (p.broken || p.colons != 4 || p.last >= at) return;
    size_t e = at;
    while (e > p.last && IsBlank(t_[e - 1])) --e;
    if (e > p.last) Hide(p.last, e);
  }

  struct Pgpass {
    bool broken = false, field = false;
    int colons = 0;
    size_t last = 0;
  };

  // ---- registered values ----

  void Registered() {
    if (dict_.Empty()) return;
    int state = 0;
    for (size_t i = 0; i < n_; ++i) {
      state = dict_.Step(state, static_cast<unsigned char>(t_[i]));
      if (size_t len = dict_.Longest(state)) registered_.push_back({static_cast<uint32_t>(i + 1 - len), static_cast<uint32_t>(i + 1)});
    }
    r_.Count(n_);
  }

  // ---- output ----

  void Hide(size_t b, size_t e) {
    if (b < e) spans_.push_back({static_cast<uint32_t>(b), static_cast<uint32_t>(e)});
  }

  std::string Output() {
    if (spans_.empty() && registered_.empty()) return std::string(t_);
    // The grammar's spans come mostly in order, the registered values' in
    // order of their ends: each list is sorted (seldom more than a look),
    // and the two are walked together.
    auto byBegin = [](const Span& a, const Span& b) { return a.begin < b.begin; };
    if (!std::is_sorted(spans_.begin(), spans_.end(), byBegin)) std::sort(spans_.begin(), spans_.end(), byBegin);
    if (!std::is_sorted(registered_.begin(), registered_.end(), byBegin))
      std::sort(registered_.begin(), registered_.end(), byBegin);
    std::string out;
    out.reserve(t_.size() + (spans_.size() + registered_.size()) * kRedacted.size());
    size_t a = 0, r = 0;
    auto next = [&]() -> const Span* {
      if (a < spans_.size() && (r >= registered_.size() || spans_[a].begin <= registered_[r].begin)) return &spans_[a++];
      if (r < registered_.size()) return &registered_[r++];
      return nullptr;
    };
    size_t copied = 0;
    const Span* s = next();
    while (s) {
      size_t b = s->begin, e = s->end;
      for (s = next(); s && s->begin <= e; s = next()) e = std::max<size_t>(e, s->end);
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
  Reader r_;
  const Dictionary& dict_;

  size_t lineBegin_ = 0;
  bool lineStart_ = true;
  Tok prev_ = Tok::LineEnd;
  char prevCh_ = '\n';
  size_t prevEnd_ = 0;
  std::vector<Str> strings_;
  std::vector<Bracket> brackets_;
  Pending pending_;
  // The last name pre-checked, and the answer.
  struct Checked {
    size_t begin = SIZE_MAX, end = SIZE_MAX;
    bool maybe = false;
  } checked_;
  Value value_;
  Credential cred_;
  size_t credWordEnd_ = 0;
  bool pairSecret_ = false;
  bool linePairs_ = false;  // a name "=" came on this line

  Block block_;
  bool inBlockLine_ = false;
  size_t blockIndent_ = 0;

  bool pem_ = false;
  size_t pemStart_ = 0;

  Uri uri_;
  Netrc netrc_;
  bool netrcLineHadToken_ = false;
  bool prevLineNetrc_ = false;
  Pgpass pg_;

  static constexpr size_t kMemoName = 32;
  struct Memo {
    std::array<char, kMemoName> text;
    uint8_t size = 0xFF;  // none yet
    bool quoted = false;
    NameClass cls = NameClass::Plain;
  };
  std::array<Memo, 8> memo_{};

  // The grammar's spans and the registered values', in lists each thread
  // keeps from pass to pass (SpanBuffers).
  std::vector<Span>& spans_ = SpanBuffers().grammar;
  std::vector<Span>& registered_ = SpanBuffers().registered;
};

#ifdef QOX_TEST_HOOKS
thread_local size_t lastBytesRead = 0;
#endif

}  // namespace

// ======================= the registry =======================

struct Registry::State {
  mutable std::mutex mu;
  std::set<std::string> secrets;
  std::set<std::string> forms;
  mutable std::shared_ptr<const Dictionary> dictionary;  // null after a registration

  std::shared_ptr<const Dictionary> Current() const {
    std::lock_guard lk(mu);
    if (!dictionary) dictionary = std::make_shared<const Dictionary>(forms);
    return dictionary;
  }
};

Registry::Registry() : s_(std::make_unique<State>()) {}
Registry::~Registry() = default;

void Registry::Add(std::string_view secret) {
  // A blank value is no credential (a blank token counts as none), and
  // hiding every blank would garble each line.
  if (secret.find_first_not_of(" \t\r\n\v\f") == std::string_view::npos) return;
  std::lock_guard lk(s_->mu);
  if (!s_->secrets.insert(std::string(secret)).second) return;
  auto& forms = s_->forms;
  forms.merge(WrittenForms(secret));
  s_->dictionary.reset();
}

void Registry::AddEnvVar(std::string_view name, std::string_view value) {
  for (const std::string& secret : EnvVarSecrets(name, value)) Add(secret);
}

void Registry::AddEnvironment(const char* const* environment) {
  for (const char* const* e = environment; e && *e; ++e) {
    const std::string_view entry = *e;
    const size_t eq = entry.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    AddEnvVar(entry.substr(0, eq), entry.substr(eq + 1));
  }
}

std::string Registry::Redact(std::string_view text) const {
  // A span's offsets have 32 bits: a text of 4 GiB or more is hidden whole.
  if (text.size() > UINT32_MAX) return std::string(kRedacted);
  const auto dict = s_->Current();
  Machine m(text, *dict);
  std::string out = m.Run();
#ifdef QOX_TEST_HOOKS
  lastBytesRead = m.Reads();
#endif
  return out;
}

Redacted Registry::RedactValue(std::string_view name, std::string_view raw) const {
  return IsSecretName(name) ? Redacted(Literal("[REDACTED]")) : RedactRaw(raw);
}

Registry& Default() {
  static auto* r = new Registry();
  return *r;
}

#ifdef QOX_TEST_HOOKS
size_t detail::LastBytesRead() { return lastBytesRead; }
#endif

// ======================= the entry points =======================

bool IsSecretName(std::string_view name) { return MayBeSecretName(name) && IsSecretNameParts(name); }

namespace {

bool IsSecretNameParts(std::string_view name) {
  // The shell's working directory, not a password.
  if (name == "PWD" || name == "OLDPWD") return false;
  // The last secret part, and whether a property word comes last after it.
  std::string_view prev;
  uint16_t prevRoles = 0;
  bool secret = false, propertyLast = false;
  ForEachPart(name, [&](std::string_view p) {
    const uint16_t roles = RolesOf(p);
    // The header of a credential is the credential ("AUTHORIZATION_HEADER"),
    // a key's header the header's name ("APIKEY_HEADER").
    const bool credentialHeader = (p == "header" || p == "headers") && (prevRoles & kHeaderWord);
    if ((roles & kProperty) && !credentialHeader) {
      propertyLast = secret;
    } else {
      propertyLast = false;
      const bool counted = prevRoles & kQuantifier;
      const bool tableKey = (prevRoles & kTableKey) && (p == "key" || p == "keys");
      if ((IsSecretPart(p, roles) && !counted && !tableKey) || (prev == "id" && (roles & kKeyFile))) secret = true;
    }
    prev = p;
    prevRoles = roles;
  });
  // A property word last, after the last secret word, names a property of
  // the secret ("SECRET_MANAGER_REGION"); any other word keeps it secret
  // ("SECRET_KEY_FILE_CONTENTS", "AUTH_URL_TOKEN").
  return secret && !propertyLast;
}

}  // namespace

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

void RegisterSecret(std::string_view secret) { Default().Add(secret); }
void RegisterEnvVar(std::string_view name, std::string_view value) { Default().AddEnvVar(name, value); }
void RegisterEnvironment() { Default().AddEnvironment(environ); }

std::string Redact(std::string_view text) { return Default().Redact(text); }

Redacted Join(const std::vector<Redacted>& pieces, Literal separator) {
  Redacted out;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) out += separator;
    out += pieces[i];
  }
  return out;
}

namespace {

std::string ShellQuoted(std::string_view word) {
  auto plain = [](char c) {
    return IsAlpha(c) || IsDigit(c) || std::string_view("_-.,/:=@%+").find(c) != std::string_view::npos;
  };
  if (!word.empty() && std::all_of(word.begin(), word.end(), plain)) return std::string(word);
  std::string out = "'";
  for (char c : word) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += "'";
  return out;
}

std::string Quoted(std::string_view text, Quoting quote) {
  switch (quote) {
    case Quoting::JSON: return jsontext::Quote(text);
    case Quoting::Shell: return ShellQuoted(text);
    case Quoting::None: break;
  }
  return std::string(text);
}

// Whether err or an error it wraps redacts its own pieces.
bool RedactsItsPieces(const Err& err) {
  return qox::detail::FindInChain(err, [](const ErrorBase* e) { return dynamic_cast<const RedactingError*>(e) != nullptr; });
}

}  // namespace

Redacted Redacted::Encoded(Quoting quote) const { return Redacted(Quoted(text_, quote)); }

Redacted RedactError(const Err& err) {
  if (!err) return RedactRaw(err.Message());
  if (const auto* own = dynamic_cast<const RedactingError*>(err.get())) return own->RedactedMessage();
  // A wrapper whose message ends with its one cause's ("op: <cause>"): each
  // piece where it is raw, when the cause redacts its own pieces.
  const std::vector<Err> causes = err.Causes();
  if (causes.size() == 1 && RedactsItsPieces(causes[0])) {
    const std::string whole = err.Message();
    const std::string tail = causes[0].Message();
    if (whole.ends_with(tail)) return RedactRaw(std::string_view(whole).substr(0, whole.size() - tail.size())) + RedactError(causes[0]);
  }
  return RedactRaw(err.Message());
}

}  // namespace qox::redact
