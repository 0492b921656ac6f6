// INTERIM: shared basics that encoding.h, permissions.h and the model
// records will provide (LeafConfig, the open text types, ValueExpression,
// ResponseHeaders, DataConnectorArgumentPreset). This file goes away when
// those headers land; nothing else should include it directly.
#pragma once

#include <string>

#include "pkg/types/record.h"

namespace qox::metadata {

using KavrelSubgraphObjectVersion = std::string;
using RelationshipType = std::string;
using OrderByDirection1 = std::string;
using DataConnectorLinkKind = std::string;
using VersionedSchemaAndCapabilitiesVersion = std::string;
using RepresentationType = std::string;
using TypeType = std::string;
using ComparisonOperatorDefinitionType = std::string;
using AuthHookMethod = std::string;
using JWTAlgorithm = std::string;
using JWTTokenLocationType = std::string;
using JWTClaimsFormat = std::string;

// The record has no keys, so its presence alone carries the meaning.
struct LeafConfig {
  static constexpr auto Fields() { return std::tuple{}; }
};

// Both members are optional, and nothing here requires exactly one of them to be set.
struct ValueExpression {
  types::Opt<types::Value> Literal;
  types::Opt<std::string> SessionVariable;

  static constexpr auto Fields() {
    using R = ValueExpression;
    return std::tuple{
        types::Field{"literal", &R::Literal},
        types::Field{"sessionVariable", &R::SessionVariable},
    };
  }
};

// All three keys are required. forwardHeaders is a list of header names.
struct ResponseHeaders {
  types::SrcInfo<std::string> HeadersField;
  types::SrcInfo<std::string> ResultField;
  types::SrcInfo<types::List<std::string>> ForwardHeaders;

  static constexpr auto Fields() {
    using R = ResponseHeaders;
    return std::tuple{
        types::Field{"headersField", &R::HeadersField},
        types::Field{"resultField", &R::ResultField},
        types::Field{"forwardHeaders", &R::ForwardHeaders},
    };
  }
};

// forward lists header names to pass through, and additional maps each header name to a
// ValueExpression.
struct HTTPHeadersPreset {
  types::SrcInfo<types::List<std::string>> Forward;
  types::SrcInfo<types::Map<ValueExpression>> Additional;

  static constexpr auto Fields() {
    using R = HTTPHeadersPreset;
    return std::tuple{
        types::Field{"forward", &R::Forward},
        types::Field{"additional", &R::Additional},
    };
  }
};

// httpHeaders is the only key and it is required.
struct DataConnectorArgumentPresetValue {
  types::SrcInfo<HTTPHeadersPreset> HttpHeaders;

  static constexpr auto Fields() {
    using R = DataConnectorArgumentPresetValue;
    return std::tuple{types::Field{"httpHeaders", &R::HttpHeaders}};
  }
};

// Binds an argument name to a preset value; both keys are required.
struct DataConnectorArgumentPreset {
  types::SrcInfo<std::string> Argument;
  types::SrcInfo<DataConnectorArgumentPresetValue> Value;

  static constexpr auto Fields() {
    using R = DataConnectorArgumentPreset;
    return std::tuple{
        types::Field{"argument", &R::Argument},
        types::Field{"value", &R::Value},
    };
  }
};

}  // namespace qox::metadata
