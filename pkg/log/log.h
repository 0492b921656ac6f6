// The levelled, structured logger. Lines go to one sink (standard error for
// the tool), either as JSON objects or in a human-readable console form.
// Secrets never reach a line: fields under a secret's name (IsSecretName)
// and the secrets inside messages and values (Redact) are written as
// "[REDACTED]" at every level. The console form
// shows the control and bidirectional formatting characters of messages and
// values as escapes (strutil::PrintableLine): a line is one line on the
// terminal whatever text it carries. Once the run is being ended by an
// interrupt, the info and error lines of any thread but the signal watcher
// are dropped: the interrupt's own line is what the run reports (warnings
// and the lines below info still go out).
//
//   logger.Info().Str("version", v).Msg("Checking for updates");
//   logger.Error().Err(err).Strs("ops", ops).Msgf("failed: %s", what);
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/errs/errs.h"
#include "pkg/printf/printf.h"

namespace qox::log {

enum class Level : int8_t {
  Trace = -1,
  Debug = 0,
  Info = 1,
  Warn = 2,
  Error = 3,
  Fatal = 4,
  Panic = 5,
  None = 6,
  Disabled = 7,
};

// "trace", "debug", ..., "disabled"; the empty text for None.
std::string_view LevelName(Level l);
// Case-insensitive names, or a whole number from -128 to 127.
Result<Level> ParseLevel(std::string_view text);

// The process-wide level: lines below it are dropped by every logger.
void SetGlobalLevel(Level l);
Level GlobalLevel();

// Where lines go. Each line arrives whole, with its line break, in one call.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void Write(std::string_view line) = 0;
};
// One write(2) per line on a file descriptor.
std::shared_ptr<Sink> FdSink(int fd);
// Keeps every line in memory (tests).
class StringSink final : public Sink {
 public:
  void Write(std::string_view line) override;
  std::string str() const;

 private:
  mutable std::mutex mu_;
  std::string buf_;
};

// Whether a name says that its value is a secret: the one rule for the
// names of env vars (an env file's, qox's own environment's), log fields,
// HTTP headers, JSON members and NAME=value pairs (pkg/log/redact.cpp, with
// the grammar of Redact beside it). Parts are split at every character that
// is not a letter or digit, between letters and digits, where a lower-case
// letter meets an upper-case one and before the last capital of a run
// ("DBPass": "DB", "Pass"). A part is secret when
// - it holds password, passwd, secret or token anywhere ("PGPASSWORD"),
// - or it is pass, pwd, passphrase, passcode, pat, key, apikey, privkey,
//   auth, authorization, credential, cred, cookie, private or jwt, or one of
//   these with an "s" ("DB_PASS", "GITHUB_PAT", "x_api_keys", "DB_CREDS"),
// - or it is a key named by its use, written as one word ("AUTHKEY",
//   "ACCESSKEY", "PRIVATEKEY", "SIGNINGKEY", "LICENSEKEY"), or an ssh key
//   file's algorithm after "id" ("ID_RSA"),
// unless it names a number of them after max, min or num ("MAX_TOKENS").
// A name with a secret part is secret unless its last part, after the last
// secret part, names a plain property of the secret: where it is (url, uri,
// endpoint, domain, region, subnet, file, path), what it is called (name,
// prefix, header, provider), how it is made, sent or checked (type, mode,
// method, algorithm, scope, issuer, audience, tokenizer), how long or how
// many (ttl, lifetime, timeout, expiry, expires, length, count, limit and
// their units: "JWT_EXPIRES_IN", "PAT_EXPIRY_DAYS"). So "SECRET_MANAGER_REGION"
// and "APIKEY_HEADER" are ordinary, "SECRET_KEY_FILE_CONTENTS" and
// "AUTH_URL_TOKEN" secret; "PATH", "AUTHOR", "MONKEY" and "TOKENIZER" are
// ordinary names, and so is "PWD", the shell's working directory.
bool IsSecretName(std::string_view name);

// What a hidden secret is written as.
inline constexpr std::string_view kRedacted = "[REDACTED]";

// A registered secret (of any length but empty) is replaced wherever it occurs
// in a line, in every form in which it may be written there: as it is,
// escaped inside a JSON string (with or without "<", ">" and "&" as \u003c,
// \u003e, \u0026) and escaped inside Go-quoted text.
void RegisterSecret(std::string_view secret);
// The shortest secret an env var registers (RegisterEnvVar): shorter ones
// ("1", "yes", a port) would hide too much wherever they occur.
inline constexpr size_t kMinEnvSecretLength = 4;
// The secrets an env var holds, which RegisterEnvVar registers; none for an
// ordinary value (a host name, an environment's name, an address, a path):
// - the whole value (without surrounding blanks) when IsSecretName(name),
//   unless it is the word of a switch ("true", "false", "null", "none",
//   "enabled", "disabled");
// - the credential of an Authorization header's value, whatever the name:
//   "Bearer TOKEN", "token TOKEN" when TOKEN reads as a credential (eight
//   characters or more with a digit or one of "_-.+/=~", or twenty or more),
//   and "Basic CREDENTIALS" when CREDENTIALS is base64 of "user:password";
// - the password of every connection URI in the value
//   ("postgresql://user:PASSWORD@host/db"), as written and percent-decoded;
//   written unencoded, it may hold "@", "/", "?" and "#": the text up to the
//   last "@" before the first "/", "?" or "#", and the text up to the URI's
//   last "@", both count; the latter not when the text before the first
//   "/", "?" or "#" is a plain host and port (an address without a password
//   keeps its port, path and query: "http://localhost:8080/x?to=a@b").
// A secret shorter than kMinEnvSecretLength is left out.
std::vector<std::string> EnvVarSecrets(std::string_view name, std::string_view value);
// Registers the secrets of an env var given to a connector, a build or the
// control plane (EnvVarSecrets).
void RegisterEnvVar(std::string_view name, std::string_view value);
// Registers the secrets of every variable of this process's environment,
// which every child inherits (RegisterEnvVar).
void RegisterEnvironment();
// The text with its secrets replaced by "[REDACTED]", in one pass linear in
// the text (the grammar is in pkg/log/redact.cpp): the registered values;
// under a name IsSecretName calls secret (unless the value is a switch's
// word) the whole value of a NAME=value pair (quoted or not, a JSON value,
// a scheme with its credential, a PEM block), of a JSON member (also inside
// a JSON string) and of a header or YAML line (a YAML block's lines; a
// header keeps its scheme: "Authorization: Bearer [REDACTED]"); a
// credential header's value wherever it stands, a lone word's ("token:")
// only first on a line or before a scheme; the password of every URI; a
// Bearer, Basic or token credential under any name or none; a netrc line's
// password; a private key's PEM body. Each run of hidden text becomes one
// "[REDACTED]", and a value already hidden is left alone, so a redacted
// text comes back unchanged. Redact each raw piece once, before it is
// prefixed, joined, cut or encoded: a secret cut in two, or written with
// escapes, is no longer found.
std::string Redact(std::string_view text);

// Text whose outside pieces each went through Redact once, where they were
// raw (before they were joined, prefixed, cut or encoded), taken by a sink
// as it is. Text that is not marked so is raw, and a sink redacts it.
struct Redacted {
  std::string Text;
};
// The raw text redacted (Redact).
inline Redacted RedactRaw(std::string_view raw) { return Redacted{Redact(raw)}; }
// A value under a name, as a log line or the usage event shows it: hidden
// whole under a secret's name (IsSecretName), else redacted.
inline Redacted RedactValue(std::string_view name, std::string_view raw) {
  return IsSecretName(name) ? Redacted{std::string(kRedacted)} : RedactRaw(raw);
}

class Logger;

// One line being built. Nothing is written until Msg, Msgf or Send.
class Event {
 public:
  Event(Event&&) = default;
  Event& operator=(Event&&) = delete;
  ~Event();

  // A raw value is redacted (hidden whole under a secret's name); a Redacted
  // one is taken as it is.
  Event& Str(std::string_view key, std::string_view value);
  Event& Str(std::string_view key, const Redacted& value);
  Event& Strs(std::string_view key, const std::vector<std::string>& values);
  Event& Strs(std::string_view key, const std::vector<Redacted>& values);
  Event& Int(std::string_view key, int64_t value);
  Event& Uint(std::string_view key, uint64_t value);
  Event& Float(std::string_view key, double value);
  Event& Bool(std::string_view key, bool value);
  // The error's message under "error"; nothing for an empty error.
  Event& Err(const qox::Err& err);
  Event& AnErr(std::string_view key, const qox::Err& err);
  // A value that is already JSON text (an object, a number, ...): raw text is
  // redacted whole; JSON made of pieces redacted before they were encoded
  // (Redacted) is taken as it is. Either is hidden whole under a secret's name.
  Event& RawJSON(std::string_view key, std::string_view json);
  Event& RawJSON(std::string_view key, const Redacted& json);
  // Marks a line that says what was undone (the writes of a failed step
  // taken back): it still goes out once an interrupt ends the run, after
  // the interrupt's own line, where other info and error lines are dropped.
  Event& Undone() {
    undone_ = true;
    return *this;
  }

  // Writes the line with this message, taken as it is (never as a format).
  void Msg(std::string_view message);
  template <class... A>
  void Msgf(std::string_view format, const A&... args) {
    if (enabled_) {
      Msg(Sprintf(format, args...));
    } else {
      Msg("");
    }
  }
  void Send() { Msg(""); }
  bool Enabled() const { return enabled_; }

 private:
  friend class Logger;
  struct Field {
    std::string key;
    std::string json;   // the value as JSON text
    std::string plain;  // the value for the console form
    bool isError = false;
  };
  Event(const Logger* logger, Level level, bool enabled);
  void AddField(std::string_view key, std::string json, std::string plain, bool isError = false);

  std::shared_ptr<Sink> sink_;
  bool console_ = false;
  bool colors_ = false;
  Level level_;
  bool enabled_;
  bool done_ = false;
  bool undone_ = false;
  std::vector<Field> fields_;
};

class Logger {
 public:
  // A logger that discards everything.
  Logger() = default;
  // JSON lines on the sink; without a sink, output is discarded.
  static Logger Json(std::shared_ptr<Sink> sink);
  // The human-readable console form, coloured unless noColor or NO_COLOR is set.
  static Logger Console(std::shared_ptr<Sink> sink, bool noColor);
  // The logger before start-up has set one: JSON lines on standard error, every level.
  static Logger Startup();

  // A copy that writes only lines at or above the level.
  Logger WithLevel(Level l) const;
  Level GetLevel() const { return level_; }

  Event Trace() const { return NewEvent(Level::Trace); }
  Event Debug() const { return NewEvent(Level::Debug); }
  Event Info() const { return NewEvent(Level::Info); }
  Event Warn() const { return NewEvent(Level::Warn); }
  Event Error() const { return NewEvent(Level::Error); }
  // Ends the process with status 1 once the line is written, and at once when
  // the levels suppress the line.
  Event Fatal() const;
  Event Panic() const { return NewEvent(Level::Panic); }
  Event WithLevelEvent(Level l) const { return NewEvent(l); }
  bool Enabled(Level l) const;

 private:
  friend class Event;
  Event NewEvent(Level l) const;

  std::shared_ptr<Sink> sink_;
  bool console_ = false;
  bool colors_ = false;
  Level level_ = Level::Trace;
};

// What a fatal line ends the process with; tests may replace it.
void SetExitFunc(std::function<void(int)> fn);

}  // namespace qox::log
