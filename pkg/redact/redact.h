// The redactor: which names say that their value is a secret, which values
// of env vars are secrets, the registry of secrets, and the redaction of a
// text, which replaces what it holds of them by "[REDACTED]". It knows nothing of
// where the text goes: the logger, the terminal writer, the usage event and
// crash reports take what it returns.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/errs/errs.h"

namespace qox::redact {

// Whether a name says that its value is a secret: the one rule for the
// names of env vars (an env file's, qox's own environment's), log fields,
// HTTP headers, JSON members and NAME=value pairs (pkg/redact/redact.cpp, with
// the grammar of Redact beside it). Parts are split at every character that
// is not a letter or digit, between letters and digits, where a lower-case
// letter meets an upper-case one and before the last capital of a run
// ("DBPass": "DB", "Pass"). A part is secret when
// - it holds password, passwd, secret or token anywhere ("PGPASSWORD"),
// - or it is pass, pwd, passphrase, passcode, pat, key, apikey, privkey,
//   auth, authorization, credential, cred, cookie, private, jwt, sig or
//   signature (a signed address's: "sig=", "X-Amz-Signature="), or one of
//   these with an "s" ("DB_PASS", "GITHUB_PAT", "x_api_keys", "DB_CREDS"),
// - or it is a key named by its use, written as one word ("AUTHKEY",
//   "ACCESSKEY", "PRIVATEKEY", "SIGNINGKEY", "LICENSEKEY"), or an ssh key
//   file's algorithm after "id" ("ID_RSA"),
// unless it names a number of them after max, min or num ("MAX_TOKENS").
// A key of a table is no secret: "key" after partition, sort, primary,
// foreign, hash, range, row, shard or cache ("PARTITION_KEY"). "OAuth" is
// secret as a name ("OAuth=x"); in a sentence it names a protocol and
// hides nothing ("Unable to perform OAuth: state ...": redact.cpp).
// A name with a secret part is secret unless its last part, after the last
// secret part, names a plain property of the secret: where it is (url, uri,
// endpoint, domain, region, subnet, host, port, file, path, mount, column),
// which one it is (id), what went wrong with it (error), how it is logged
// (level), what it is called (name,
// prefix, header, provider), how it is made, sent or checked (type, mode,
// method, algorithm, scope, issuer, audience, tokenizer, version), how long
// or how many (ttl, lifetime, timeout, expiry, expires, length, count,
// limit, and after one of these or after max, min or num their units and
// "in", "at", "after": "JWT_EXPIRES_IN", "PAT_EXPIRY_DAYS", while
// "AUTH_TOKEN_SECOND" is a second token). So "SECRET_MANAGER_REGION",
// "AUTH_PORT", "OAuthClientID", "KeyError"
// and "APIKEY_HEADER" are ordinary, "SECRET_KEY_FILE_CONTENTS" and
// "AUTH_URL_TOKEN" secret; "PATH", "AUTHOR", "MONKEY" and "TOKENIZER" are
// ordinary names, and so is "PWD", the shell's working directory.
bool IsSecretName(std::string_view name);

// What a hidden secret is written as.
inline constexpr std::string_view kRedacted = "[REDACTED]";

// The encoders of redacted text, each of which adds only its own marks to
// what it is given: the redactor's, and no other.
enum class Quoting : uint8_t {
  None,
  // A JSON string, quotes included; "<", ">" and "&" as \u003c, \u003e,
  // \u0026, as every JSON writer of ours writes them.
  JSON,
  // A word of a shell's command line: as it is when it holds only letters,
  // digits and "_-.,/:=@%+", else in single quotes ("'" as '\'').
  Shell,
};

class Redacted;
Redacted RedactCommandLine(std::string_view program, std::span<const std::string> args, Quoting quote);

// Text whose outside pieces each went through the redactor once, where they
// were raw (before they were joined, prefixed, cut or encoded), taken by a
// sink as it is. Only the redactor makes one from outside text (RedactRaw,
// RedactValue, RedactError, RedactCommandLine); the rest is text of the
// program's own (Literal) and what joining, cutting and the redactor's own
// encoders (Quoting) make of such texts. A plain string is raw, and a sink
// redacts it. An encoder of a record builds its text of these
// (interror::Error::Redacted): no function of outside code turns a string
// into one.
class Redacted {
 public:
  // Text written in the program, a string literal or a constexpr array:
  // nothing in it comes from outside. Each character is read at compile
  // time, so an array filled at run time makes none (a non-const one does
  // not even match).
  struct Literal {
    template <size_t N>
    consteval Literal(const char (&s)[N]) : text(s, N - 1) {
      char any = 0;
      for (size_t i = 0; i < N; ++i) any = static_cast<char>(any | s[i]);
      if (s[N - 1] != '\0') throw "a literal ends with its NUL";
    }
    template <size_t N>
    Literal(char (&)[N]) = delete;

   private:
    friend class Redacted;
    std::string_view text;
  };

  Redacted() = default;
  Redacted(Literal own) : text_(own.text) {}

  const std::string& Text() const { return text_; }
  std::string Release() && { return std::move(text_); }
  bool Empty() const { return text_.empty(); }

  Redacted& operator+=(const Redacted& more) {
    text_ += more.text_;
    return *this;
  }
  Redacted& operator+=(Literal own) {
    text_ += own.text;
    return *this;
  }
  friend Redacted operator+(Redacted a, const Redacted& b) { return a += b; }
  friend Redacted operator+(Redacted a, Literal b) { return a += b; }
  friend Redacted operator+(Literal a, const Redacted& b) { return Redacted(a) += b; }

  // The text from byte `from` on: a cut shows nothing the whole did not.
  Redacted From(size_t from) const { return Redacted(text_.substr(std::min(from, text_.size()))); }
  // The text encoded by one of the redactor's encoders.
  Redacted Encoded(Quoting quote) const;

 private:
  friend class Registry;
  friend Redacted RedactCommandLine(std::string_view program, std::span<const std::string> args, Quoting quote);
  friend Redacted RedactError(const Err& err);
  explicit Redacted(std::string text) : text_(std::move(text)) {}
  std::string text_;
};
using Literal = Redacted::Literal;

// The pieces joined by a separator of the program's own.
Redacted Join(const std::vector<Redacted>& pieces, Literal separator);
// A redacted text as a JSON string, quotes included (Quoting::JSON).
inline Redacted JSONQuoted(const Redacted& text) { return text.Encoded(Quoting::JSON); }

// The secrets to hide wherever they are written, and the pass that hides
// them with everything the grammar of Redact finds. The process has one
// (Default), which qox's start-up fills from its environment and the
// commands from env files and tokens; a test makes its own.
class Registry {
 public:
  Registry();
  ~Registry();
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // A registered secret (of any length but empty or blank) is replaced
  // wherever it occurs in a line: as it is, and in any encoding, found by
  // decoding the text (JSON and Go escapes at any depth, percent-encoding,
  // HTML entities, quotes doubled or escaped: decoded.h); the whole of its
  // written run is hidden.
  void Add(std::string_view secret);
  // The secrets of an env var (EnvVarSecrets).
  void AddEnvVar(std::string_view name, std::string_view value);
  // The secrets of every NAME=value entry of an environment (a null-ended
  // array, like environ).
  void AddEnvironment(const char* const* environment);

  // The text with its secrets replaced (Redact).
  std::string Redact(std::string_view text) const;
  Redacted RedactRaw(std::string_view raw) const { return Redacted(Redact(raw)); }
  // A value under a name, as a log line or the usage event shows it: hidden
  // whole under a secret's name (IsSecretName), else redacted.
  Redacted RedactValue(std::string_view name, std::string_view raw) const;

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// The process's registry.
Registry& Default();

// The shortest secret an env var registers (RegisterEnvVar): shorter ones
// ("1", "yes", a port) would hide too much wherever they occur.
inline constexpr size_t kMinEnvSecretLength = 4;
// The secrets an env var holds, which RegisterEnvVar registers; none for an
// ordinary value (a host name, an environment's name, an address, a path):
// - the whole value (without surrounding blanks) when IsSecretName(name),
//   unless it is the word of a switch ("true", "false", "null", "none",
//   "enabled", "disabled", "nil", "<nil>");
// - the credential of an Authorization header's value, whatever the name:
//   "Bearer TOKEN", "token TOKEN" when TOKEN reads as a credential (eight
//   characters or more with a letter and a digit or one of "_-.+/=~", or
//   twenty or more with a letter), and "Basic CREDENTIALS" when
//   CREDENTIALS is base64 of "user:password";
// - the password of every connection URI in the value
//   ("postgresql://user:PASSWORD@host/db"), as written and percent-decoded;
//   written unencoded, it may hold "@", "/", "?" and "#": the text up to the
//   last "@" before the first "/", "?" or "#", and the text up to the URI's
//   last "@", both count; the latter not when the text before the first
//   "/", "?" or "#" is a plain host and port (an address without a password
//   keeps its port, path and query: "http://localhost:8080/x?to=a@b").
// A secret shorter than kMinEnvSecretLength is left out.
std::vector<std::string> EnvVarSecrets(std::string_view name, std::string_view value);

// The default registry's Add, AddEnvVar and AddEnvironment (this process's
// environment, which every child inherits).
void RegisterSecret(std::string_view secret);
void RegisterEnvVar(std::string_view name, std::string_view value);
void RegisterEnvironment();

// The text with its secrets replaced by "[REDACTED]", in passes each linear
// in the text (the grammar is in pkg/redact/redact.cpp), of which a second
// one over the result changes nothing (where rules met on a line, the
// output is read again until it does): the registered values;
// under a name IsSecretName calls secret (unless the value is a switch's
// word) the whole value of a NAME=value pair (quoted or not, a list or a
// map, a scheme with its credential, a PEM block), of a JSON member (also
// inside a JSON string), of a printed record's field, an XML element and a
// name/value pair, of an option ("--password X"; a switch such as
// "--no-password" takes none), and of a header or YAML line (a YAML block's
// lines, the more indented lines after a value that runs to its line's end;
// a header keeps its scheme: "Authorization: Bearer [REDACTED]"); a
// credential header's value wherever it stands, a lone word's ("token:")
// too: first on a line to its end, elsewhere its word; the password of
// every URI, of an Oracle JDBC address, and a user name that reads as a
// credential; a Bearer, Basic or token credential under any name or none; a
// netrc entry's password and account; a ".pgpass" line's password; a
// private key's PEM body, a PuTTY key file's private lines; a program's
// password option on a command line, printed as a line or an argument list
// ("mysql -pX", "sshpass -p X", Redis's "AUTH X"). Each run of hidden text
// becomes one "[REDACTED]". Redact each raw piece once, before it is
// prefixed, joined, cut or encoded: a secret cut in two is no longer found,
// nor one the grammar finds (unregistered) written with escapes. This one
// uses the default registry.
std::string Redact(std::string_view text);
inline std::string Redact(std::string_view text, const Registry& registry) { return registry.Redact(text); }
inline Redacted RedactRaw(std::string_view raw) { return Default().RedactRaw(raw); }
inline Redacted RedactValue(std::string_view name, std::string_view raw) { return Default().RedactValue(name, raw); }

// An error whose message joins outside pieces with text of its own (a
// control plane's list of errors, each "<file>: <path> <message>"): it
// redacts each piece where it is raw, so that a piece that starts with a
// header keeps its place at a line's start. Its Message stays raw, as every
// error's.
class RedactingError {
 public:
  virtual ~RedactingError() = default;
  virtual Redacted RedactedMessage() const = 0;
};

// An error's message as a sink shows it, redacted once: a RedactingError's
// own; for an error the program wrote some of (Errorf of a string literal,
// NewError of one: ErrorBase::Pieces), its own text as it is and each piece
// put into it redacted raw on its own, an error's message as that error's;
// for an error that wraps one of these as the end of its message ("op:
// <its message>"), the text before it redacted raw and then the wrapped
// one's; else the message redacted raw (RedactRaw). A secret's name in the
// program's own text ("auth: %w") is no pair with what follows it.
Redacted RedactError(const Err& err);

#ifdef QOX_TEST_HOOKS
namespace detail {
// The bytes of the text the last Redact on this thread read, each read
// counted (the token reader's and every look at a token's text), in all of
// its readings (a text whose rules met on a line is read again from the
// output).
size_t LastBytesRead();
// The bound the reads of one reading keep to: at most this many times the
// length of the text it reads. It is the sum of what each reader may read
// for a byte of the text (in all, over the text: a look at one line's bytes
// is charged to that line):
//   the registered values' automaton, and where the text has escapes
//   its decoded view (three more) and each escape's second reading
//   (one more, decoded.h)                                             5
//   the token reader, which takes each byte once                      1
//   its looks ahead, each from a token's start or a dash in a name
//   and at most six bytes long ("-----" or ":\/\/" and the byte that
//   differs), a run of dashes looked at from five of its bytes; a PEM
//   label, our mark, an escape's parameters                           6
//   a name's quick pre-check and its class                            2
//   a quoted name's form, once for each string that closes around
//   the byte (a string closes another of its quote and level: two
//   quotes at four levels), and the two bytes around each quote      10
//   the byte after a quote that may open a value, or after a name's
//   ":" (":=")                                                         1
//   the word before a plural name or OAuth, read back once             1
//   a value's switch word or a pair's name, a credential, a URI's
//   user or port, a netrc keyword, a YAML block's marks, a PEM
//   label, a key file's line count, a JDBC address's words            7
//   a block's prefix on its key line, and on each later line with
//   the key line's own                                                3
//   a line's .pgpass form read again with its hidden runs as marks,
//   once for a line of four ":" or more with a hidden run: its token
//   reader and looks ahead                                            7
//   in all, for one reading                                          43
// A text whose rules met on a line is read again from the output
// (RedactWith), each reading of what the one before showed: the texts read,
// in all, are at most kMaxPasses times the text's length (a reading that
// would read more is not made), so the bytes read are at most
// kMaxReadsPerByte * kMaxPasses times it. A search over runs of the
// pieces the rules read found texts of at most 6.2 reads a byte in one
// reading, and 16.7 in all of a text's readings; the tests hold every text
// they try under each bound.
inline constexpr size_t kMaxReadsPerByte = 43;
// The bytes of the texts the last Redact on this thread read: the text's,
// and those of each output read again.
size_t LastTextsRead();
}  // namespace detail
#endif

}  // namespace qox::redact
