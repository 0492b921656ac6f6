// The old connector document (version "v1"), read only by the upgrade. It has
// no env mappings; regions had env files of their own.
#pragma once

#include <string>

#include "pkg/types/field.h"
#include "pkg/types/srcinfo.h"

namespace qox::types::connector::v1 {

using Kind = std::string;
using Version = std::string;
using Mode = std::string;

inline constexpr const char* kVersion = "v1";

struct RegionConfiguration {
  types::SrcInfo<std::string> Region;
  types::SrcInfo<v1::Mode> Mode;
  types::Opt<std::string> EnvFile;

  template <class R = RegionConfiguration>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"region", &R::Region},
        types::Field{"mode", &R::Mode},
        types::Field{"envFile", &R::EnvFile},
    };
  }
};

struct ConnectorDefinitionV1 {
  types::SrcInfo<std::string> Name;
  types::Opt<std::string> Subgraph;
  types::SrcInfo<std::string> Source;
  types::SrcInfo<std::string> Context;
  types::Opt<std::string> EnvFile;
  types::Opt<types::List<v1::RegionConfiguration>> RegionConfiguration;

  template <class R = ConnectorDefinitionV1>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"name", &R::Name},
        types::Field{"subgraph", &R::Subgraph},
        types::Field{"source", &R::Source},
        types::Field{"context", &R::Context},
        types::Field{"envFile", &R::EnvFile},
        types::Field{"regionConfiguration", &R::RegionConfiguration},
    };
  }
};

struct ConnectorV1 {
  types::SrcInfo<v1::Kind> Kind;
  types::SrcInfo<v1::Version> Version;
  types::SrcInfo<ConnectorDefinitionV1> Definition;

  template <class R = ConnectorV1>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"kind", &R::Kind},
        types::Field{"version", &R::Version},
        types::Field{"definition", &R::Definition},
    };
  }
};

}  // namespace qox::types::connector::v1
