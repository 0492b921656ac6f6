// The subgraph document (current form, version "v2"): a subgraph's name, its
// metadata documents, env file and env mapping, and its connector documents.
#pragma once

#include <map>
#include <string>

#include "pkg/env/env.h"
#include "pkg/errs/errs.h"
#include "pkg/types/field.h"
#include "pkg/types/srcinfo.h"

namespace qox::types::subgraph {

using Kind = std::string;
using Version = std::string;
using NamingConvention = std::string;

inline constexpr const char* kKind = "Subgraph";
inline constexpr const char* kVersion = "v2";
inline constexpr const char* kFileName = "subgraph.yaml";

// Where one variable of an env mapping takes its value from.
struct EnvSource {
  types::SrcInfo<std::string> FromEnv;

  template <class R = EnvSource>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"fromEnv", &R::FromEnv},
    };
  }
};

// A document's env mapping: target variable name -> its source. Reads and
// writes as a plain map (entries not wrapped); offers the target -> source
// names to the env machinery.
struct EnvMapping : types::Map<EnvSource>, env::Mapping {
  EnvMapping() = default;
  EnvMapping(types::Map<EnvSource> m) : types::Map<EnvSource>(std::move(m)) {}

  // Target name -> source name; an entry without fromEnv maps to "".
  std::map<std::string, std::string> GetMapping() const override;

  void ReadYAML(const yaml::Node& n, types::YAMLReader& r);
  Err WriteYAML(yaml::Node& out) const;
  Err ReadJSON(const json::Dom& d, types::JSONReader& r);
  Err WriteJSON(json::Dom& out) const;
  bool operator==(const EnvMapping& o) const;
};

// The mapping of an optional envMapping member: empty when the member is
// absent, null or has no entries.
std::map<std::string, std::string> Mapping(const types::Opt<EnvMapping>& m);

struct SubgraphGeneratorConfig {
  types::SrcInfo<std::string> RootPath;
  types::Opt<std::string> GraphqlRootFieldPrefix;
  types::Opt<std::string> GraphqlTypeNamePrefix;
  types::Opt<subgraph::NamingConvention> NamingConvention;

  template <class R = SubgraphGeneratorConfig>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"rootPath", &R::RootPath},
        types::Field{"graphqlRootFieldPrefix", &R::GraphqlRootFieldPrefix},
        types::Field{"graphqlTypeNamePrefix", &R::GraphqlTypeNamePrefix},
        types::Field{"namingConvention", &R::NamingConvention},
    };
  }
};

struct SubgraphConnector {
  types::SrcInfo<std::string> Path;  // relative to the subgraph document's directory
  types::Opt<std::string> ConnectorLinkName;

  template <class R = SubgraphConnector>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"path", &R::Path},
        types::Field{"connectorLinkName", &R::ConnectorLinkName},
    };
  }
};

struct SubgraphDefinitionV2 {
  types::SrcInfo<std::string> Name;
  types::SrcInfo<SubgraphGeneratorConfig> Generator;
  types::Opt<std::string> EnvFile;
  types::SrcInfo<types::List<std::string>> IncludePaths;
  types::Opt<subgraph::EnvMapping> EnvMapping;
  types::Opt<types::List<SubgraphConnector>> Connectors;

  template <class R = SubgraphDefinitionV2>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"name", &R::Name},
        types::Field{"generator", &R::Generator},
        types::Field{"envFile", &R::EnvFile},
        types::Field{"includePaths", &R::IncludePaths},
        types::Field{"envMapping", &R::EnvMapping},
        types::Field{"connectors", &R::Connectors},
    };
  }
};

struct Subgraph {
  types::SrcInfo<subgraph::Kind> Kind;
  types::SrcInfo<subgraph::Version> Version;
  types::SrcInfo<SubgraphDefinitionV2> Definition;

  template <class R = Subgraph>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"kind", &R::Kind},
        types::Field{"version", &R::Version},
        types::Field{"definition", &R::Definition},
    };
  }
};

// A new subgraph document as the scaffold and subgraph creation write it:
// the name, a generator with rootPath ".", and the include path "metadata".
Subgraph NewSubgraph(const std::string& name);

// Writes the document through its outer wrapper to path, atomically (an
// existing file keeps its mode, a new one gets 0644).
Err WriteSubgraph(const std::string& path, const types::SrcInfo<Subgraph>& doc);

}  // namespace qox::types::subgraph

// The codecs of these records are compiled once, in subgraph.cpp (see
// pkg/types/instantiate.h).
#define QOX_TYPES_SUBGRAPH_RECORDS(X)              \
  X(qox::types::subgraph::EnvSource)               \
  X(qox::types::subgraph::EnvMapping)              \
  X(qox::types::subgraph::SubgraphGeneratorConfig) \
  X(qox::types::subgraph::SubgraphConnector)       \
  X(qox::types::subgraph::SubgraphDefinitionV2)    \
  X(qox::types::subgraph::Subgraph)
QOX_TYPES_SUBGRAPH_RECORDS(QOX_EXTERN_CODEC)
