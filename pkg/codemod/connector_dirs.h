// The subgraph configs of a supergraph config as the codemods read them, and
// the connector directories of a subgraph: every directory directly inside
// "connector" under the subgraph's generator root.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "pkg/errs/errs.h"
#include "pkg/types/subgraph/subgraph.h"
#include "pkg/types/supergraph/supergraph.h"

namespace qox::codemod {

// The supergraph config at path; "read Supergraph %q: %w" when it cannot be
// read.
Result<types::SrcInfo<types::supergraph::Supergraph>> ReadSupergraphDoc(const std::string& path);
// The subgraph config at path; "read Subgraph %q: %w" when it cannot be read.
Result<types::SrcInfo<types::subgraph::Subgraph>> ReadSubgraphDoc(const std::string& path);
// The entries of the supergraph config's subgraph list in order, each joined
// to the config's directory (an absolute entry kept as it is).
std::vector<std::string> SubgraphPathsOf(const std::string& supergraphFile, const types::supergraph::Supergraph& doc);

// The subgraph configs read once each into subgraphs (by path), those that the
// supergraph configs include, in order. For every entry of every supergraph
// config, named(supergraph file, subgraph path) is called first; each
// supergraph config read goes to read(file, document) after its entries.
// The first document that cannot be read ends it with its error.
using SubgraphDocs = std::map<std::string, types::SrcInfo<types::subgraph::Subgraph>>;
Err ReadIncludedSubgraphs(
    const std::vector<std::string>& supergraphs, SubgraphDocs& subgraphs,
    const std::function<void(const std::string& supergraph, const std::string& path)>& named,
    const std::function<void(const std::string& supergraph, types::SrcInfo<types::supergraph::Supergraph>&& doc)>&
        read = {});

// "<subgraph config dir>/<rootPath>/connector".
std::string ConnectorRootOf(const std::string& subgraphFile, const types::subgraph::Subgraph& doc);

// The subdirectories of ConnectorRootOf in name order; none when it does not
// exist. A listing failure is returned as the file system gives it.
Result<std::vector<std::string>> ConnectorDirsOf(const std::string& subgraphFile,
                                                 const types::subgraph::Subgraph& doc);

}  // namespace qox::codemod
