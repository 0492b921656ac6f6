// The supergraph document (current form, version "v2"): the list of subgraph
// documents that together make a supergraph.
#pragma once

#include <optional>
#include <string>

#include "pkg/errs/errs.h"
#include "pkg/types/field.h"
#include "pkg/types/srcinfo.h"

namespace qox::types::supergraph {

using Kind = std::string;
using Version = std::string;

inline constexpr const char* kKind = "Supergraph";
inline constexpr const char* kVersion = "v2";
// The name the project scaffold gives the supergraph document.
inline constexpr const char* kFileName = "supergraph.yaml";

struct SupergraphDefinitionV2 {
  // Paths of subgraph documents, relative to the supergraph document's
  // directory, with "/" separators; no path twice.
  types::SrcInfo<types::List<std::string>> Subgraphs;

  template <class R = SupergraphDefinitionV2>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"subgraphs", &R::Subgraphs},
    };
  }
};

struct Supergraph {
  types::SrcInfo<supergraph::Kind> Kind;
  types::SrcInfo<supergraph::Version> Version;
  types::SrcInfo<SupergraphDefinitionV2> Definition;

  template <class R = Supergraph>
  static constexpr auto Fields() {
    return std::tuple{
        types::Field{"kind", &R::Kind},
        types::Field{"version", &R::Version},
        types::Field{"definition", &R::Definition},
    };
  }
};

// A new supergraph document: kind "Supergraph", version "v2" and a subgraphs
// list that is empty or holds the one given path (written with "/").
Supergraph NewSupergraph(std::optional<std::string> firstSubgraph = std::nullopt);

// Writes the document through its outer wrapper to path, atomically (an
// existing file keeps its mode, a new one gets 0644).
Err WriteSupergraph(const std::string& path, const types::SrcInfo<Supergraph>& doc);

}  // namespace qox::types::supergraph

// The codecs of these records are compiled once, in supergraph.cpp (see
// pkg/types/instantiate.h).
#define QOX_TYPES_SUPERGRAPH_RECORDS(X)             \
  X(qox::types::supergraph::SupergraphDefinitionV2) \
  X(qox::types::supergraph::Supergraph)
QOX_TYPES_SUPERGRAPH_RECORDS(QOX_EXTERN_CODEC)
