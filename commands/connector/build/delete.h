// `connector build delete <connector-build-id>`: deletes a ConnectorBuild,
// without a confirmation.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "pkg/cli/command.h"
#include "pkg/errs/errs.h"

namespace qox::context {
class ExecutionContext;
}
namespace qox::gql {
class Client;
}
namespace qox::log {
class Logger;
}
namespace qox::runctx {
class Context;
}
namespace qox::spinner {
class Spinner;
}

namespace qox::commands::connector::build {

struct DeleteOptions {
  std::string BuildID;  // <connector-build-id>, as typed

  std::string Op;  // the op of the errors
  const log::Logger* Logger = nullptr;
  std::shared_ptr<spinner::Spinner> Spinner;
  const runctx::Context* Context = nullptr;  // the request is bound to it
  std::shared_ptr<const gql::Client> Client;
};

std::unique_ptr<cli::Command> Delete(qox::context::ExecutionContext& ec,
                                     std::function<Err(const DeleteOptions&)> runF = nullptr);
Err runDelete(const DeleteOptions& opts);

}  // namespace qox::commands::connector::build
