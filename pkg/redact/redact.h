// The redactor: which names say that their value is a secret, which values
// of env vars are secrets, the registry of secrets, and one pass over a text
// that replaces what it holds of them by "[REDACTED]". It knows nothing of
// where the text goes: the logger, the terminal writer, the usage event and
// crash reports take what it returns.
#pragma once

#include <string>
#include <string_view>
#include <vector>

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
// the text (the grammar is in pkg/redact/redact.cpp): the registered values;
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

}  // namespace qox::redact
