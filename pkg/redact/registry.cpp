// The registry of secrets: each registered value as written and as the
// decoded view reads it (decoded.h), the automaton that finds them
// (registry.h), and the process's registry filled from its environment.
#include "pkg/redact/registry.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <set>

#include "pkg/redact/decoded.h"
#include "pkg/redact/reader.h"

extern char** environ;

namespace qox::redact {

#ifdef QOX_TEST_HOOKS
namespace {
thread_local size_t lastBytesRead = 0;
thread_local size_t lastTextsRead = 0;
}  // namespace
#endif

struct Registry::State {
  mutable std::mutex mu;
  std::set<std::string> secrets;
  std::set<std::string> forms;
  std::set<std::string> cut;  // the forms of values that end in backslashes
  mutable std::shared_ptr<const internal::Dictionary> dictionary;  // null after a registration

  std::shared_ptr<const internal::Dictionary> Current() const {
    std::lock_guard lk(mu);
    if (!dictionary) dictionary = std::make_shared<const internal::Dictionary>(forms, cut);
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
  s_->forms.insert(std::string(secret));
  // Its decoded form, unless it decodes to blanks ("+++") or to a few
  // bytes of a longer value ("%2541" to "A"), which would hide them
  // wherever they stand.
  if (std::string form = internal::DecodedForm(secret);
      form.find_first_not_of(" \t\r\n\v\f") != std::string::npos &&
      form.size() >= std::min(secret.size(), kMinEnvSecretLength)) {
    // A value's last backslashes are read by the view with what follows
    // them: a match of the rest goes on over them (FindRegistered). So is
    // a last "%" ("pw%" written "pw%25" before "41"): the rest is a form
    // too, long enough to stand for the value.
    if (secret.back() == '\\') s_->cut.insert(form);
    if (secret.back() == '%' && form.back() == '%' &&
        form.size() - 1 >= std::min(secret.size(), kMinEnvSecretLength)) {
      std::string rest = form.substr(0, form.size() - 1);
      s_->cut.insert(rest);
      s_->forms.insert(std::move(rest));
    }
    s_->forms.insert(std::move(form));
  }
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
  internal::ReadCounts reads;
  std::string out = internal::RedactWith(text, *dict, reads);
#ifdef QOX_TEST_HOOKS
  lastBytesRead = reads.bytes;
  lastTextsRead = reads.texts;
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
size_t detail::LastTextsRead() { return lastTextsRead; }
#endif

void RegisterSecret(std::string_view secret) { Default().Add(secret); }
void RegisterEnvVar(std::string_view name, std::string_view value) { Default().AddEnvVar(name, value); }
void RegisterEnvironment() { Default().AddEnvironment(environ); }

}  // namespace qox::redact
