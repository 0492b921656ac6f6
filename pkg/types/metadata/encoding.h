// Metadata records: the pieces every record family shares.
//
// Every metadata record is a field table over pkg/types (see record.h): a
// required member is types::SrcInfo<T>, an optional one types::Opt<T>, a list
// types::SrcInfo<types::List<T>> (types::Opt<types::List<T>> when optional), a
// map types::SrcInfo<types::Map<T>>. Reading is lenient: undeclared keys are
// dropped at every depth, YAML mismatches are collected for the document.
//
// Here: the open text types, the empty switch record LeafConfig, and the
// "source" value SourceUnion with its record Source (built on the JSON union
// helpers of json_union.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "pkg/errs/errs.h"
#include "pkg/json/dom.h"
#include "pkg/types/field.h"
#include "pkg/types/record.h"
#include "pkg/types/srcinfo.h"
#include "pkg/yaml/node.h"

namespace qox::metadata {

// ---- open text types: any text is read and written back unchanged ----

using MetadataVersion = std::string;                        // "v2"
using V2SubgraphObjectKind = std::string;                   // "AuthConfig", "GraphqlConfig", ...
using V2SubgraphObjectVersion = std::string;                // "v1", "v2"
using KavrelSubgraphObjectKind = std::string;               // "DataConnectorLink"
using KavrelSubgraphObjectVersion = std::string;            // "v1"
using DefinitionPre = std::string;
using OrderByDirection1 = std::string;                      // "Asc", "Desc"
using RelationshipType = std::string;
using GraphQlRootFieldKind = std::string;
using DataConnectorLinkKind = std::string;                  // "DataConnectorLink"
using VersionedSchemaAndCapabilitiesVersion = std::string;  // "v0.1"
using RepresentationType = std::string;
using TypeType = std::string;
using ComparisonOperatorDefinitionType = std::string;
using AuthHookMethod = std::string;
using JWTAlgorithm = std::string;
using JWTTokenLocationType = std::string;
using JWTClaimsFormat = std::string;

// The record with no keys: a switch whose presence is its meaning. Written
// as {} when present; keys found inside it are dropped.
struct LeafConfig {
  static constexpr auto Fields() { return std::tuple<>{}; }
};

// ---- the source of a model or command ----

struct DataConnectorCommand {
  types::Opt<std::string> Function;
  types::Opt<std::string> Procedure;

  template <class R = DataConnectorCommand>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"function", &R::Function},
        types::Field{"procedure", &R::Procedure},
    };
  }
};

struct Source {
  types::SrcInfo<std::string> DataConnectorName;
  types::Opt<std::string> Collection;
  types::Opt<types::Map<std::string>> ArgumentMapping;
  types::Opt<metadata::DataConnectorCommand> DataConnectorCommand;

  template <class R = Source>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"dataConnectorName", &R::DataConnectorName},
        types::Field{"collection", &R::Collection},
        types::Field{"argumentMapping", &R::ArgumentMapping},
        types::Field{"dataConnectorCommand", &R::DataConnectorCommand},
    };
  }
};

// The value of a "source" key: a text (a type name) in some kinds of
// definition, a Source mapping in others. After reading at most one member
// is set; when both are, the text is written.
struct SourceUnion {
  std::optional<metadata::Source> Source;
  std::optional<std::string> String;

  // A scalar must be text; any other node is read as a Source.
  void ReadYAML(const yaml::Node& n, types::YAMLReader& r);
  Err WriteYAML(yaml::Node& out) const;
  // A string or an object; numbers, booleans and arrays are refused.
  Err ReadJSON(const json::Dom& d, types::JSONReader& r);
  Err WriteJSON(json::Dom& out) const;
  // Error positions inside the record member.
  void Walk(types::Walker& w) const;
  bool operator==(const SourceUnion& o) const;
};

}  // namespace qox::metadata

// The codecs of these records are compiled once, in encoding.cpp (see
// pkg/types/instantiate.h).
#define QOX_METADATA_ENCODING_RECORDS(X) \
  X(qox::metadata::LeafConfig)           \
  X(qox::metadata::DataConnectorCommand) \
  X(qox::metadata::Source)               \
  X(qox::metadata::SourceUnion)
QOX_METADATA_ENCODING_RECORDS(QOX_EXTERN_CODEC)
