// `connector build delete <connector-build-id>`: deletes a ConnectorBuild,
// without a confirmation.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "commands/common/run_parts.h"
#include "pkg/cli/command.h"
#include "pkg/errs/errs.h"

namespace qox::context {
class ExecutionContext;
}

namespace qox::commands::connector::build {

struct DeleteOptions {
  std::string BuildID;  // <connector-build-id>, as typed

  RunParts Run;
};

std::unique_ptr<cli::Command> Delete(qox::context::ExecutionContext& ec,
                                     std::function<Err(const DeleteOptions&)> runF = nullptr);
Err runDelete(const DeleteOptions& opts);

}  // namespace qox::commands::connector::build
