/*
 * Builds and writes supergraph documents. NewSupergraph fills kind, version and the subgraphs
 * list. WriteSupergraph marshals the wrapped document and passes the text to fsutil::WriteOrStage.
 * The last line compiles the codecs of the records listed in the header.
 */
#include "pkg/types/supergraph/supergraph.h"

#include <algorithm>

#include "pkg/fsutil/staged.h"
#include "pkg/messages/messages.h"
#include "pkg/printf/printf.h"
#include "pkg/types/instantiate.h"
#include "pkg/types/yaml.h"

namespace qox::types::supergraph {

namespace {

// Turns every backslash into "/", so "globals\\subgraph.yaml" is stored as
// "globals/subgraph.yaml".
std::string Slashes(std::string p) {
  std::replace(p.begin(), p.end(), '\\', '/');
  return p;
}

}  // namespace

Supergraph NewSupergraph(std::optional<std::string> firstSubgraph) {
  Supergraph s;
  s.Kind = types::SrcInfoVal(supergraph::Kind(kKind));
  s.Version = types::SrcInfoVal(supergraph::Version(kVersion));
  // The scaffold golden shows that this list is written as "subgraphs: []" even when it is empty.
  types::List<std::string> subgraphs = types::List<std::string>::Of({});
  if (firstSubgraph) subgraphs.Add(Slashes(*firstSubgraph));
  s.Definition.Val.Subgraphs = types::SrcInfoVal(std::move(subgraphs));
  return s;
}

Err WriteSupergraph(const std::string& path, const types::SrcInfo<Supergraph>& doc) {
  auto text = types::MarshalYAML(doc);
  // A marshal error is returned before any file is touched.
  if (!text) return text.error();
  return fsutil::WriteOrStage(path, *text, 0644);
}

}  // namespace qox::types::supergraph

QOX_TYPES_SUPERGRAPH_RECORDS(QOX_INSTANTIATE_CODEC)
