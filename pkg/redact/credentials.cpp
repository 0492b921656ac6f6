// The secrets an env var's value holds.
#include "pkg/redact/credentials.h"

#include "pkg/redact/names.h"
#include "pkg/strutil/strutil.h"

namespace qox::redact {

std::vector<std::string> EnvVarSecrets(std::string_view name, std::string_view value) {
  using namespace internal;
  std::vector<std::string> found;
  // Drops values shorter than kMinEnvSecretLength and repeats, keeping first-found order. For an
  // unencoded password, PercentDecoded returns the same text, so only one copy is kept.
  auto add = [&](std::string s) {
    if (s.size() >= kMinEnvSecretLength && std::find(found.begin(), found.end(), s) == found.end()) {
      found.push_back(std::move(s));
    }
  };
  // Trimming is needed because HeaderCredential splits at the first blank. With " Bearer x" the
  // scheme would be the empty word, so no credential would be found.
  const std::string trimmed = strutil::TrimSpace(value);
  if (IsSecretName(name) && !IsSwitchWord(trimmed)) add(trimmed);
  if (auto credential = HeaderCredential(trimmed)) add(std::string(*credential));
  for (std::string_view password : UriPasswords(trimmed)) {
    add(std::string(password));
    add(PercentDecoded(password));
  }
  return found;
}

}  // namespace qox::redact
