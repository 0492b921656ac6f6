// The rule for names: a name's parts and the roles of its words.
#include "pkg/redact/names.h"

namespace qox::redact {

namespace internal {

bool IsSecretNameParts(std::string_view name) {
  // The shell's working directory, not a password.
  if (name == "PWD" || name == "OLDPWD") return false;
  // The last secret part, and whether a property word comes last after it.
  std::string_view prev;
  uint16_t prevRoles = 0;
  bool secret = false, propertyLast = false;
  bool prevMeasure = false;  // the part before says how long or how many
  ForEachPart(name, [&](std::string_view p) {
    const uint16_t roles = RolesOf(p);
    // The header of a credential is the credential ("AUTHORIZATION_HEADER"),
    // a key's header the header's name ("APIKEY_HEADER").
    const bool credentialHeader = (p == "header" || p == "headers") && (prevRoles & kHeaderWord);
    // A unit says how long or how many only after such a word.
    const bool unit = (roles & kUnit) && prevMeasure;
    const bool property = ((roles & kProperty) && !credentialHeader) || unit;
    prevMeasure = property || (roles & kQuantifier);
    if (property) {
      propertyLast = secret;
    } else {
      propertyLast = false;
      const bool counted = prevRoles & kQuantifier;
      const bool tableKey = (prevRoles & kTableKey) && (p == "key" || p == "keys");
      if ((IsSecretPart(p, roles) && !counted && !tableKey) || (prev == "id" && (roles & kKeyFile))) {
        secret = true;
      }
    }
    prev = p;
    prevRoles = roles;
  });
  // A property word last, after the last secret word, names a property of
  // the secret ("SECRET_MANAGER_REGION"); any other word keeps it secret
  // ("SECRET_KEY_FILE_CONTENTS", "AUTH_URL_TOKEN").
  return secret && !propertyLast;
}

}  // namespace internal

bool IsSecretName(std::string_view name) { return internal::MayBeSecretName(name) && internal::IsSecretNameParts(name); }

}  // namespace qox::redact
