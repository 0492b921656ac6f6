// The authentication mode of an AuthConfig document: a webhook, JSON Web
// Tokens, or no authentication under a fixed role. The records are carried
// as read; nothing checks that exactly one alternative of AuthModeConfig,
// JWTKey, JWTClaimsConfig or a claims mapping is given.
#pragma once

#include <string>

#include "pkg/types/field.h"
#include "pkg/types/metadata/data_connector_link.h"
#include "pkg/types/metadata/encoding.h"
#include "pkg/types/record.h"

namespace qox::metadata {

struct NoAuthConfig {
  types::SrcInfo<std::string> Role;
  types::SrcInfo<types::Map<std::string>> SessionVariables;  // by variable name

  template <class R = NoAuthConfig>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"role", &R::Role},
        types::Field{"sessionVariables", &R::SessionVariables},
    };
  }
};

struct AuthHookConfig {
  types::SrcInfo<std::string> URL;  // plain text, not an EnvironmentValue
  types::SrcInfo<AuthHookMethod> Method;

  template <class R = AuthHookConfig>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"url", &R::URL},
        types::Field{"method", &R::Method},
    };
  }
};

// ---- JSON Web Tokens ----

struct JWTKeyConfig {
  types::SrcInfo<JWTAlgorithm> Algorithm;
  types::SrcInfo<EnvironmentValue> Key;

  template <class R = JWTKeyConfig>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"algorithm", &R::Algorithm},
        types::Field{"key", &R::Key},
    };
  }
};

struct JWTKey {
  types::Opt<JWTKeyConfig> Fixed;
  types::Opt<std::string> JwkFromURL;

  template <class R = JWTKey>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"fixed", &R::Fixed},
        types::Field{"jwkFromUrl", &R::JwkFromURL},
    };
  }
};

struct JWTTokenLocation {
  types::SrcInfo<JWTTokenLocationType> Type;
  types::Opt<std::string> Name;

  template <class R = JWTTokenLocation>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"type", &R::Type},
        types::Field{"name", &R::Name},
    };
  }
};

struct JWTClaimsNamespace {
  types::SrcInfo<JWTClaimsFormat> ClaimsFormat;
  types::SrcInfo<std::string> Location;

  template <class R = JWTClaimsNamespace>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"claimsFormat", &R::ClaimsFormat},
        types::Field{"location", &R::Location},
    };
  }
};

struct JWTClaimsMappingPathEntry {
  types::SrcInfo<std::string> Path;
  types::Opt<std::string> Default;

  template <class R = JWTClaimsMappingPathEntry>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"path", &R::Path},
        types::Field{"default", &R::Default},
    };
  }
};

// The default role: one text, literal or by path.
struct JWTClaimsMappingEntry {
  types::Opt<std::string> Literal;
  types::Opt<JWTClaimsMappingPathEntry> Path;

  template <class R = JWTClaimsMappingEntry>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"literal", &R::Literal},
        types::Field{"path", &R::Path},
    };
  }
};

struct JWTClaimsMappingPathEntry1 {
  types::SrcInfo<std::string> Path;
  types::Opt<types::List<std::string>> Default;

  template <class R = JWTClaimsMappingPathEntry1>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"path", &R::Path},
        types::Field{"default", &R::Default},
    };
  }
};

// The allowed roles: a list of texts, literal or by path.
struct JWTClaimsMappingEntry1 {
  types::Opt<types::List<std::string>> Literal;
  types::Opt<JWTClaimsMappingPathEntry1> Path;

  template <class R = JWTClaimsMappingEntry1>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"literal", &R::Literal},
        types::Field{"path", &R::Path},
    };
  }
};

struct JWTClaimsMap {
  types::SrcInfo<JWTClaimsMappingEntry> XTrelvoDefaultRole;
  types::SrcInfo<JWTClaimsMappingEntry1> XTrelvoAllowedRoles;

  template <class R = JWTClaimsMap>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"x-trelvo-default-role", &R::XTrelvoDefaultRole},
        types::Field{"x-trelvo-allowed-roles", &R::XTrelvoAllowedRoles},
    };
  }
};

struct JWTClaimsConfig {
  types::Opt<JWTClaimsMap> Locations;
  types::Opt<JWTClaimsNamespace> Namespace;

  template <class R = JWTClaimsConfig>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"locations", &R::Locations},
        types::Field{"namespace", &R::Namespace},
    };
  }
};

struct JWTConfig {
  types::Opt<types::List<std::string>> Audience;
  types::Opt<std::string> Issuer;
  types::Opt<double> AllowedSkew;
  types::SrcInfo<JWTClaimsConfig> ClaimsConfig;
  types::SrcInfo<JWTTokenLocation> TokenLocation;
  types::SrcInfo<JWTKey> Key;

  template <class R = JWTConfig>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"audience", &R::Audience},
        types::Field{"issuer", &R::Issuer},
        types::Field{"allowedSkew", &R::AllowedSkew},
        types::Field{"claimsConfig", &R::ClaimsConfig},
        types::Field{"tokenLocation", &R::TokenLocation},
        types::Field{"key", &R::Key},
    };
  }
};

// ---- the mode ----

struct AuthModeConfig {
  types::Opt<AuthHookConfig> Webhook;
  types::Opt<JWTConfig> Jwt;
  types::Opt<NoAuthConfig> NoAuth;

  template <class R = AuthModeConfig>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"webhook", &R::Webhook},
        types::Field{"jwt", &R::Jwt},
        types::Field{"noAuth", &R::NoAuth},
    };
  }
};

// ---- the AuthConfig document ----

// The two definition keys an AuthConfig document uses, as the read-form
// catch-all definition holds them (same keys, same order).
struct AuthConfigV2 {
  types::Opt<std::string> AllowRoleEmulationBy;
  types::Opt<AuthModeConfig> Mode;

  template <class R = AuthConfigV2>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"allowRoleEmulationBy", &R::AllowRoleEmulationBy},
        types::Field{"mode", &R::Mode},
    };
  }
};

// An AuthConfig document; written as the generic document's envelope
// (no "date") writes it.
struct AuthConfig {
  types::SrcInfo<std::string> Kind;
  types::SrcInfo<std::string> Version;
  types::SrcInfo<AuthConfigV2> Definition;

  template <class R = AuthConfig>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"kind", &R::Kind},
        types::Field{"version", &R::Version},
        types::Field{"definition", &R::Definition},
    };
  }
};

// The AuthConfig document of a new project: kind "AuthConfig", version "v2",
// mode noAuth with role "admin" and an empty (present) sessionVariables map.
// No wrapper carries a position.
AuthConfig NewProjectAuthConfig();

}  // namespace qox::metadata

// The codecs of these records are compiled once: YAML, equality and walks in
// auth_config.cpp, JSON in auth_config_json.cpp (see pkg/types/instantiate.h).
#define QOX_METADATA_AUTH_CONFIG_RECORDS(X)    \
  X(qox::metadata::NoAuthConfig)               \
  X(qox::metadata::AuthHookConfig)             \
  X(qox::metadata::JWTKeyConfig)               \
  X(qox::metadata::JWTKey)                     \
  X(qox::metadata::JWTTokenLocation)           \
  X(qox::metadata::JWTClaimsNamespace)         \
  X(qox::metadata::JWTClaimsMappingPathEntry)  \
  X(qox::metadata::JWTClaimsMappingEntry)      \
  X(qox::metadata::JWTClaimsMappingPathEntry1) \
  X(qox::metadata::JWTClaimsMappingEntry1)     \
  X(qox::metadata::JWTClaimsMap)               \
  X(qox::metadata::JWTClaimsConfig)            \
  X(qox::metadata::JWTConfig)                  \
  X(qox::metadata::AuthModeConfig)             \
  X(qox::metadata::AuthConfigV2)               \
  X(qox::metadata::AuthConfig)
QOX_METADATA_AUTH_CONFIG_RECORDS(QOX_EXTERN_CODEC)
