// The configuration readers: choose the supergraph or subgraph config file
// (the flag's path, else the selected context of the project context file,
// unless --ci forbids it) and read it, refusing document versions the tool no
// longer supports.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "pkg/errs/errs.h"
#include "pkg/log/log.h"
#include "pkg/types/srcinfo.h"
#include "pkg/types/subgraph/subgraph.h"
#include "pkg/types/supergraph/supergraph.h"

namespace qox::configdoc {

using SupergraphDoc = types::SrcInfo<types::supergraph::Supergraph>;
using SubgraphDoc = types::SrcInfo<types::subgraph::Subgraph>;
// A subgraph read: the document may come with an error that does not void it
// (an unsupported version), so callers that tolerate it can still use it.
using SubgraphRead = std::pair<std::optional<SubgraphDoc>, Err>;

// Reads the supergraph config named by flagPath, else the one of the selected
// context (contextName, "" for the current one) of the project found upward
// from workingDir. With ci and no flag: messages::ErrSupergraphConfigNotFound.
Result<SupergraphDoc> ReadSupergraphConfig(const std::string& flagPath, const std::string& workingDir,
                                           const std::string& contextName, bool ci, const log::Logger& logger);

// The same for the subgraph config (messages::ErrSubgraphConfigNotFound).
SubgraphRead ReadSubgraphConfig(const std::string& flagPath, const std::string& workingDir,
                                const std::string& contextName, bool ci, const log::Logger& logger);

// Reads one supergraph document; a "v1" document is refused with the upgrade
// hint. FilePath of the result is path as given.
Result<SupergraphDoc> ReadSupergraph(const std::string& path);

// Reads one subgraph document. A version other than "v2" comes back with the
// document and the unsupported-version error (none while checks are off).
SubgraphRead ReadSubgraph(const std::string& path);

}  // namespace qox::configdoc
