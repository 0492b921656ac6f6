// The old subgraph document (version "v1"), read only by the upgrade. Note
// that `name` comes last here; the old form has no env mapping or connectors.
#pragma once

#include <string>

#include "pkg/types/field.h"
#include "pkg/types/srcinfo.h"
#include "pkg/types/subgraph/subgraph.h"

namespace qox::types::subgraph::v1 {

using Kind = std::string;
using Version = std::string;
using NamingConvention = std::string;

inline constexpr const char* kVersion = "v1";

// The generator settings did not change between the versions.
using SubgraphGeneratorConfig = types::subgraph::SubgraphGeneratorConfig;

struct SubgraphDefinitionV1 {
  types::SrcInfo<SubgraphGeneratorConfig> Generator;
  types::Opt<std::string> EnvFile;
  types::SrcInfo<types::List<std::string>> IncludePaths;
  types::SrcInfo<std::string> Name;

  template <class R = SubgraphDefinitionV1>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"generator", &R::Generator},
        types::Field{"envFile", &R::EnvFile},
        types::Field{"includePaths", &R::IncludePaths},
        types::Field{"name", &R::Name},
    };
  }
};

struct SubgraphV1 {
  types::SrcInfo<v1::Kind> Kind;
  types::SrcInfo<v1::Version> Version;
  types::SrcInfo<SubgraphDefinitionV1> Definition;

  template <class R = SubgraphV1>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"kind", &R::Kind},
        types::Field{"version", &R::Version},
        types::Field{"definition", &R::Definition},
    };
  }
};

}  // namespace qox::types::subgraph::v1
