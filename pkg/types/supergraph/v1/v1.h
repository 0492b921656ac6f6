// The old supergraph document (version "v1"), which held the subgraphs'
// settings itself. Only the upgrade reads it; the supergraph reader
// recognises it in order to refuse it.
#pragma once

#include <string>

#include "pkg/types/field.h"
#include "pkg/types/srcinfo.h"
#include "pkg/types/subgraph/subgraph.h"

namespace qox::types::supergraph::v1 {

using Kind = std::string;
using Version = std::string;
using NamingConvention = std::string;

inline constexpr const char* kVersion = "v1";

struct SupergraphGeneratorConfig {
  types::SrcInfo<std::string> RootPath;

  template <class R = SupergraphGeneratorConfig>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"rootPath", &R::RootPath},
    };
  }
};

struct SupergraphConfig {
  types::SrcInfo<SupergraphGeneratorConfig> Generator;
  types::Opt<std::string> EnvFile;
  types::SrcInfo<types::List<std::string>> IncludePaths;

  template <class R = SupergraphConfig>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"generator", &R::Generator},
        types::Field{"envFile", &R::EnvFile},
        types::Field{"includePaths", &R::IncludePaths},
    };
  }
};

// The generator settings did not change between the versions.
using SubgraphGeneratorConfig = types::subgraph::SubgraphGeneratorConfig;

// One subgraph's settings (a map element: not wrapped itself).
struct SubgraphConfig {
  types::SrcInfo<SubgraphGeneratorConfig> Generator;
  types::Opt<std::string> EnvFile;
  types::SrcInfo<types::List<std::string>> IncludePaths;

  template <class R = SubgraphConfig>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"generator", &R::Generator},
        types::Field{"envFile", &R::EnvFile},
        types::Field{"includePaths", &R::IncludePaths},
    };
  }
};

struct SupergraphDefinitionV1 {
  types::Opt<SupergraphConfig> SupergraphGlobals;
  types::Opt<types::Map<SubgraphConfig>> Subgraphs;  // keyed by subgraph name

  template <class R = SupergraphDefinitionV1>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"supergraph_globals", &R::SupergraphGlobals},
        types::Field{"subgraphs", &R::Subgraphs},
    };
  }
};

struct SupergraphV1 {
  types::SrcInfo<v1::Kind> Kind;
  types::SrcInfo<v1::Version> Version;
  types::SrcInfo<SupergraphDefinitionV1> Definition;

  template <class R = SupergraphV1>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"kind", &R::Kind},
        types::Field{"version", &R::Version},
        types::Field{"definition", &R::Definition},
    };
  }
};

}  // namespace qox::types::supergraph::v1
