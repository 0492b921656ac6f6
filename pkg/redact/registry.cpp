// The registry of secrets: every form in which a registered value may be
// written, the automaton that finds them (registry.h), and the process's
// registry filled from its environment.
#include "pkg/redact/registry.h"

#include <memory>
#include <mutex>
#include <set>

#include "pkg/jsontext/jsontext.h"
#include "pkg/printf/printf.h"
#include "pkg/redact/reader.h"

extern char** environ;

namespace qox::redact {

// The forms a secret is written in.
namespace written_forms {
using namespace internal;
namespace {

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

}  // namespace
}  // namespace written_forms

#ifdef QOX_TEST_HOOKS
namespace {
thread_local size_t lastBytesRead = 0;
}  // namespace
#endif

struct Registry::State {
  mutable std::mutex mu;
  std::set<std::string> secrets;
  std::set<std::string> forms;
  mutable std::shared_ptr<const internal::Dictionary> dictionary;  // null after a registration

  std::shared_ptr<const internal::Dictionary> Current() const {
    std::lock_guard lk(mu);
    if (!dictionary) dictionary = std::make_shared<const internal::Dictionary>(forms);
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
  forms.merge(written_forms::WrittenForms(secret));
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
  size_t reads = 0;
  std::string out = internal::RedactWith(text, *dict, reads);
#ifdef QOX_TEST_HOOKS
  lastBytesRead = reads;
#endif
  (void)reads;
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

void RegisterSecret(std::string_view secret) { Default().Add(secret); }
void RegisterEnvVar(std::string_view name, std::string_view value) { Default().AddEnvVar(name, value); }
void RegisterEnvironment() { Default().AddEnvironment(environ); }

}  // namespace qox::redact
