// The connector document (current form, version "v2"): a connector, the hub
// connector package it was made from, its build context, env file and env
// mapping, and optional per-region deployment settings.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "pkg/errs/errs.h"
#include "pkg/types/field.h"
#include "pkg/types/srcinfo.h"
#include "pkg/types/subgraph/subgraph.h"

namespace qox::types::connector {

using Kind = std::string;
using Version = std::string;
using Mode = std::string;

inline constexpr const char* kKind = "Connector";
inline constexpr const char* kVersion = "v2";
inline constexpr const char* kFileName = "connector.yaml";

// The same record as the subgraph's env source, under the two names the
// connector's own mapping and a region's mapping use.
using EnvSource = subgraph::EnvSource;
using EnvSource1 = subgraph::EnvSource;
using EnvMapping = subgraph::EnvMapping;
using EnvMapping1 = subgraph::EnvMapping;
using subgraph::Mapping;

struct RegionConfigurationV2 {
  types::SrcInfo<std::string> Region;
  types::SrcInfo<connector::Mode> Mode;
  types::Opt<EnvMapping1> EnvMapping;

  template <class R = RegionConfigurationV2>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"region", &R::Region},
        types::Field{"mode", &R::Mode},
        types::Field{"envMapping", &R::EnvMapping},
    };
  }
};

struct ConnectorDefinitionV2 {
  types::SrcInfo<std::string> Name;
  types::Opt<std::string> Subgraph;
  types::SrcInfo<std::string> Source;   // "namespace/name:version" of the hub package
  types::SrcInfo<std::string> Context;  // build context, relative to the document's directory
  types::Opt<std::string> EnvFile;
  types::Opt<connector::EnvMapping> EnvMapping;
  types::Opt<types::List<RegionConfigurationV2>> RegionConfiguration;

  template <class R = ConnectorDefinitionV2>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"name", &R::Name},
        types::Field{"subgraph", &R::Subgraph},
        types::Field{"source", &R::Source},
        types::Field{"context", &R::Context},
        types::Field{"envFile", &R::EnvFile},
        types::Field{"envMapping", &R::EnvMapping},
        types::Field{"regionConfiguration", &R::RegionConfiguration},
    };
  }
};

struct Connector {
  types::SrcInfo<connector::Kind> Kind;
  types::SrcInfo<connector::Version> Version;
  types::SrcInfo<ConnectorDefinitionV2> Definition;

  template <class R = Connector>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"kind", &R::Kind},
        types::Field{"version", &R::Version},
        types::Field{"definition", &R::Definition},
    };
  }
};

// The hub connector package a connector is made from.
struct HubConnector {
  std::string Namespace, Name, Version;

  // "namespace/name:version", the connector document's source.
  std::string String() const;
};

// A new connector document as connector creation writes it: context ".",
// source "namespace/name:version", subgraph only when given, envMapping only
// when at least one variable is mapped (target -> source variable).
Connector NewConnector(const std::string& name, const std::optional<std::string>& subgraphName,
                       const HubConnector& source, const std::map<std::string, std::string>& envMapping);

// Writes the document through its outer wrapper to path, atomically (an
// existing file keeps its mode, a new one gets 0644).
Err WriteConnector(const std::string& path, const types::SrcInfo<Connector>& doc);

}  // namespace qox::types::connector

// The codecs of these records are compiled once, in connector.cpp (see
// pkg/types/instantiate.h).
#define QOX_TYPES_CONNECTOR_RECORDS(X)            \
  X(qox::types::connector::RegionConfigurationV2) \
  X(qox::types::connector::ConnectorDefinitionV2) \
  X(qox::types::connector::Connector)
QOX_TYPES_CONNECTOR_RECORDS(QOX_EXTERN_CODEC)
