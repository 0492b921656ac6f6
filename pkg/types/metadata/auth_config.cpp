/*
 * Builds the AuthConfig document of a new project and compiles the YAML codecs of the header's
 * records in this file.
 */
#include "pkg/types/metadata/auth_config.h"

#include "pkg/types/instantiate.h"

namespace qox::metadata {

AuthConfig NewProjectAuthConfig() {
  NoAuthConfig noAuth;
  noAuth.Role.Val = "admin";
  noAuth.SessionVariables.Val.Entries.emplace();  // present and empty: written {}

  AuthModeConfig mode;
  mode.NoAuth = types::SrcInfoPtr(std::move(noAuth));

  AuthConfig doc;
  doc.Kind.Val = "AuthConfig";
  doc.Version.Val = "v2";
  doc.Definition.Val.Mode = types::SrcInfoPtr(std::move(mode));
  return doc;
}

}  // namespace qox::metadata

// Expands the YAML instantiation once per record listed in auth_config.h.
QOX_METADATA_AUTH_CONFIG_RECORDS(QOX_INSTANTIATE_YAML_CODEC)
