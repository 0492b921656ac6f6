// The rule for names (IsSecretName: its words, the quick pre-check, the
// parts of a name) and the decision table over a name's class, place and
// what follows it (kRules). Internal to pkg/redact.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/redact/reader.h"

namespace qox::redact::internal {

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
  kUnit = 1 << 8,         // a unit or "in": a property only after a property
                          // or a number ("TOKEN_TTL_SECONDS", "MIN_CHARS")
};

struct Word {
  std::string_view word;
  uint16_t roles;
};

inline constexpr Word kWords[] = {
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
    {"sig", kSecretWord},
    {"signature", kSecretWord},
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
    {"version", kProperty},
    // the words that count as a property only after one, or after a number
    // of them ("JWT_EXPIRES_IN", "PAT_EXPIRY_DAYS"; "AUTH_TOKEN_SECOND" is
    // the second token)
    {"in", kUnit},
    {"at", kUnit},
    {"after", kUnit},
    {"day", kUnit},
    {"hour", kUnit},
    {"minute", kUnit},
    {"sec", kUnit},
    {"second", kUnit},
    {"ms", kUnit},
    {"byte", kUnit},
    {"char", kUnit},
    {"character", kUnit},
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

inline constexpr WordTable kWordTable;

// The roles of a part in lower case, as itself or with a plural "s"; the
// roles that count with a plural are the secret words' and the properties'.
inline uint16_t RolesOf(std::string_view part) {
  constexpr const WordTable& table = kWordTable;
  // No word of the table is longer ("authorization" and its plural).
  if (part.empty() || part.size() > 14) return 0;
  if (const uint16_t roles = table.Find(part)) return roles;
  if (part.size() > 1 && part.back() == 's') return table.Find(part.substr(0, part.size() - 1)) & (kSecretWord | kProperty | kHeaderWord | kUnit);
  return 0;
}

// A key named by what it is for, written as one word: "AUTHKEY",
// "ACCESSKEY", "PRIVATEKEY", "SIGNINGKEY" ("MONKEY" and "HOCKEY" are not).
inline bool IsJoinedKey(std::string_view part) {
  if (part.ends_with('s')) part.remove_suffix(1);
  if (!part.ends_with("key") || part.size() == 3) return false;
  return RolesOf(part.substr(0, part.size() - 3)) & kKeyUse;
}

inline bool IsSecretPart(std::string_view part, uint16_t roles) {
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

inline constexpr Trigrams kTrigrams;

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
inline bool IsSwitchWord(std::string_view value) {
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
inline bool IsSwitchOption(std::string_view name) {
  return (name.size() > 3 && EqualFold(name.substr(0, 3), "no-")) ||
         (name.size() > 6 && EqualFold(name.substr(name.size() - 6), "-stdin"));
}

// A name of one part ("token", "Password"): in a sentence it is a word, not
// a key.
inline bool IsLoneWord(std::string_view name) {
  for (size_t i = 0; i < name.size(); ++i) {
    if (ClassOf(name[i]) == kNameMark) return false;
    if (i > 0 && (IsDigit(name[i]) != IsDigit(name[i - 1]) || (IsUpper(name[i]) && !IsUpper(name[i - 1])))) return false;
  }
  return true;
}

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
  Cookie,      // to the line's end (or the string's), whatever it holds
  Element,     // an XML element's text, to the next "<"
  PairName,    // the name of a name/value pair: read, not hidden
};

inline constexpr uint8_t kAnyClass = 0xFF;
inline constexpr uint8_t kAnyPlace = 0xFF;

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
inline constexpr Rule kRules[] = {
    // "=" and "=>", blanks before them or none: anywhere but a path
    {kAnyClass, kAnyPlace, Sep::Equals, ValueContext::Whole},
    {kAnyClass, kAnyPlace, Sep::Arrow, ValueContext::Whole},
    {kAnyClass, kAnyPlace, Sep::SpacedEquals, ValueContext::Whole},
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
    // a secret's name wherever it stands: after a prefix ("app-1  | ",
    // "host app[123]: ", "level=warn "), after "; " or ", "
    {C(NameClass::LoneSecret), P(Place::Mid), Sep::Colon, ValueContext::Field},
    // XML
    {kAnyClass, P(Place::Angle), Sep::AngleClose, ValueContext::Element},
    // a command line's option and its value ("--password X"; only an
    // option's name waits for it, and a switch's never: see OnName)
    {kAnyClass, kAnyPlace, Sep::Blanks, ValueContext::Whole},
};

inline constexpr size_t kClassCount = 6, kPlaceCount = 4, kSepCount = 7;
static_assert(static_cast<size_t>(NameClass::Cookie) + 1 == kClassCount);
static_assert(static_cast<size_t>(Place::Angle) + 1 == kPlaceCount);
static_assert(static_cast<size_t>(Sep::Blanks) + 1 == kSepCount);

// The rules laid out over every name class, place and separator, at compile
// time: a decision is one look.
inline constexpr auto kDecisions = [] {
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

inline ValueContext Decide(NameClass cls, Place place, Sep sep) {
  return kDecisions[static_cast<size_t>(cls)][static_cast<size_t>(place)][static_cast<size_t>(sep)];
}

inline constexpr size_t kMaxName = 256;
// How deep the strings and brackets a line's state keeps go; deeper ones
// are read as text.
inline constexpr size_t kMaxDepth = 32;

}  // namespace qox::redact::internal
