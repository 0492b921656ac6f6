// The run that a build error is mapped with, taken from the execution
// context of a `supergraph build` or `subgraph build` command.
//
//   opts->BuildErrors = std::make_shared<qox::supergraph::BuildErrorRun>(BuildErrorRunOf(ec));
#pragma once

#include "pkg/supergraph/build_errors.h"

namespace qox::context {
class ExecutionContext;
}

namespace qox::commands::supergraph::build {

// The run's logger, standard error and crash scope (command, project name,
// version).
qox::supergraph::BuildErrorRun BuildErrorRunOf(qox::context::ExecutionContext& ec);

}  // namespace qox::commands::supergraph::build
